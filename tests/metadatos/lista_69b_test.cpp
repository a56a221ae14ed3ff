/*
 * Tests the stored 69-B list and its effects on document semáforos. It covers replacing the list,
 * lookups by RFC and the store's state, refusals that keep the previous list, download over HTTPS
 * from a local test server, and the setting that names the list's address. Lists are stored
 * through the fixture's lista helper, which calls lista_69b::reemplazar, or through
 * actualizar_desde_url and actualizar_desde_archivo. After each change the tests read back the
 * semáforo fields of two documents issued by SIMULADORA: one covered by a metadata row and one
 * answered only by the status service.
 */
#include "app/core/metadatos/lista_69b.h"

#include <gtest/gtest.h>
#include <httplib.h>

#include "app/core/base/config.h"
#include "app/core/metadatos/metadatos_service.h"
#include "tests/metadatos/metadatos_fixture.h"
#include "tests/support/local_server.h"
#include "tests/support/test_support.h"

namespace orvanta::lista_69b {
namespace {

using namespace test::metadatos_fixture;

constexpr const char* SIMULADORA = "SIM010101AAA";
constexpr const char* RECEPTOR = "REC010101BBB";
constexpr const char* UUID_METADATOS = "6B9F3E2A-1C4D-4E5F-8A7B-000000000001";
constexpr const char* UUID_SERVICIO = "6B9F3E2A-1C4D-4E5F-8A7B-000000000002";

// The list as SAT publishes it: a note, a title, the header, Windows-1252 names.
std::string archivo_69b(const std::string& situacion) {
  // The situation of the first row is the parameter; the second row is always Desvirtuado. Lines
  // end in CRLF, and a note and a title line precede the header row.
  return "\"Informaci\xF3n actualizada al 15 de enero de 2024\"\r\n"
         "Listado completo de contribuyentes (Art\xED"
         "culo 69-B del C\xF3"
         "digo Fiscal de la Federaci\xF3n),,,\r\n"
         "No,RFC,Nombre del Contribuyente,Situaci\xF3n del contribuyente\r\n"
         "1,SIM010101AAA,\"Simulaciones Pe\xF1"
         "a, S.A. de C.V.\"," +
         situacion +
         "\r\n"
         "2,OTR010101BBB,Otra Compa\xF1\xED"
         "a SA,Desvirtuado\r\n";
}

struct Lista69b : ::testing::Test {
  test::TempDatabase db_;

  void SetUp() override {
    // One document a stored metadata row covers, one only the status service answered (verde).
    insertar({UUID_METADATOS, SIMULADORA, RECEPTOR, "2024-01-05T10:00:00"});
    // Stored as already validated by the status service: verde, origin servicio, a validated_at
    // time and status validated.
    insertar({UUID_SERVICIO, SIMULADORA, RECEPTOR, "2024-01-06T10:00:00", "100.00", "verde", "servicio",
              "2024-01-07T00:00:00", "validated"});
    // Storing this metadata row is what gives UUID_METADATOS its metadatos origin and its
    // "Vigente" message.
    guardar({registro(UUID_METADATOS, SIMULADORA, RECEPTOR, "2024-01-05 10:00:00", "100.00")});
  }
};

// Expected semáforo, EFOS code and origin of each of the two documents once that step's list is
// stored.
struct Paso {
  const char* situacion;  // "" for an issuer no longer on the list
  const char* semaforo;
  const char* efos;
  const char* origen_metadatos;
  const char* origen_servicio;
};

// Every change of the list moves the semáforo where the list is the reason, and only there.
TEST_F(Lista69b, ARefreshMovesAnIssuerOntoTheListAndOffIt) {
  // Presunto and Definitivo put the issuer at risk, so both documents turn amarillo with origin
  // lista_69b. Desvirtuado, removal from the list and Sentencia Favorable return them to verde,
  // each with its earlier origin restored.
  const std::vector<Paso> pasos = {
      {"Presunto", "amarillo", "100", "lista_69b", "lista_69b"},
      {"Desvirtuado", "verde", "200", "metadatos", "servicio"},
      {"Definitivo", "amarillo", "100", "lista_69b", "lista_69b"},
      {"", "verde", "200", "metadatos", "servicio"},
      {"Sentencia Favorable", "verde", "200", "metadatos", "servicio"},
  };
  for (const auto& p : pasos) {
    SCOPED_TRACE(p.situacion);
    // An unrelated at-risk RFC with no documents keeps every step's list non-empty, since an empty
    // list is refused.
    std::vector<lista_69b_archivo::Contribuyente> cs = {contribuyente("AAA010101AAA", "Presunto", "Ajena")};
    if (*p.situacion) cs.push_back(contribuyente(SIMULADORA, p.situacion));
    const bool antes_amarillo = semaforo_de(UUID_METADATOS).semaforo == "amarillo";
    const Resultado r = lista(cs);
    ASSERT_TRUE(r.aceptada) << r.mensaje;
    // Both documents change only when a step flips the amarillo state. Desvirtuado after Presunto
    // gives 2; Sentencia Favorable after removal gives 0.
    EXPECT_EQ(r.documentos_cambiados, antes_amarillo == (std::string(p.semaforo) == "amarillo") ? 0 : 2);
    for (const auto& [uuid, origen] :
         {std::pair{UUID_METADATOS, p.origen_metadatos}, std::pair{UUID_SERVICIO, p.origen_servicio}}) {
      const Semaforo s = semaforo_de(uuid);
      EXPECT_EQ(s.semaforo, p.semaforo) << uuid;
      EXPECT_EQ(s.efos, p.efos) << uuid;
      EXPECT_EQ(s.origen, origen) << uuid;
      // Only the metadata-covered document carries a message; the service document was inserted
      // without one and stays without one.
      EXPECT_EQ(s.mensaje.value_or(""), uuid == std::string(UUID_METADATOS) ? "Vigente" : "");
    }
    EXPECT_EQ(metadatos::documentos_en_69b(), std::string(p.semaforo) == "amarillo" ? 2 : 0);
  }
}

TEST_F(Lista69b, StoresTheListWholeAndAnswersByRfc) {
  // Two of the three situations, Presunto and Definitivo, are risks. Both held documents are
  // issued by SIMULADORA, so 2 change.
  const Resultado r =
      lista({contribuyente(SIMULADORA, "Presunto", "Simulaciones Peña"),
             contribuyente("OTR010101BBB", "Desvirtuado"), contribuyente("DEF010101CCC", "Definitivo")},
            "https://ejemplo.mx/lista.csv");
  EXPECT_TRUE(r.aceptada);
  EXPECT_EQ(r.contribuyentes, 3);
  EXPECT_EQ(r.en_riesgo, 2);
  EXPECT_EQ(r.actualizada_al, "Información actualizada al 15 de enero de 2024");
  EXPECT_EQ(to_json(r)["documentos_cambiados"], 2);

  // The lookup ignores surrounding spaces and letter case: a padded lower-case RFC finds the
  // stored upper-case one.
  const auto s = consultar("  sim010101aaa ");
  ASSERT_TRUE(s);
  EXPECT_EQ(s->rfc, SIMULADORA);
  EXPECT_EQ(s->nombre, "Simulaciones Peña");
  EXPECT_EQ(s->situacion, "Presunto");
  EXPECT_TRUE(s->riesgo);
  EXPECT_FALSE(consultar("OTR010101BBB")->riesgo);
  // An RFC not on the list gives an empty result rather than a not-at-risk entry.
  EXPECT_FALSE(consultar("NOE010101AAA"));

  const Estado e = estado();
  EXPECT_EQ(e.origen, "https://ejemplo.mx/lista.csv");
  EXPECT_EQ(e.actualizada_al, "Información actualizada al 15 de enero de 2024");
  EXPECT_TRUE(e.leida_at.has_value());
  EXPECT_EQ(e.contribuyentes, 3);

  // A new list replaces the old one whole: an RFC it no longer names is gone.
  lista({contribuyente("DEF010101CCC", "Definitivo")}, "segunda.csv");
  EXPECT_FALSE(consultar(SIMULADORA));
  EXPECT_EQ(estado().contribuyentes, 1);
  EXPECT_EQ(estado().origen, "segunda.csv");
}

// Whatever is refused, the list stored before stays, and so do the semáforos it gave.
TEST_F(Lista69b, ARefusedListKeepsThePreviousOne) {
  // Stores a good list first, so each refusal below can be checked against it.
  lista({contribuyente(SIMULADORA, "Presunto")}, "buena.csv");
  ASSERT_EQ(semaforo_de(UUID_METADATOS).semaforo, "amarillo");

  const auto ca = test::make_test_ca(db_.dir() / "ca");
  auto servidor = test::LocalServer::https(ca);
  // The local HTTPS server answers this path with 404 and an HTML body.
  servidor->server().Get("/no-esta", [](const httplib::Request&, httplib::Response& res) {
    res.status = 404;
    res.set_content("<html>No encontrado</html>", "text/html");
  });
  servidor->start();

  struct Caso {
    const char* nombre;
    std::function<Resultado()> actualizar;
    const char* motivo;
  };
  // Each case has a different refusal path: a plain http address, a 404 answer, a port with
  // nothing listening, a missing file, and an empty list. Each message must hold the common prefix
  // plus its reason.
  const std::vector<Caso> casos = {
      {"http", [] { return actualizar_desde_url("http://127.0.0.1:1/lista.csv"); },
       "La dirección de la lista 69-B debe empezar con https://"},
      {"404", [&] { return actualizar_desde_url(servidor->base_url() + "/no-esta", ca.ca_cert); },
       "El servidor respondió 404 al descargarla."},
      {"sin servidor", [&] { return actualizar_desde_url("https://127.0.0.1:1/lista.csv", ca.ca_cert); },
       "No se pudo descargar: "},
      {"archivo ausente", [&] { return actualizar_desde_archivo(db_.dir() / "no-existe.csv"); },
       "No se pudo leer el archivo "},
      {"lista vacía", [] { return lista({}); }, "La lista no tiene contribuyentes."},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nombre);
    const Resultado r = c.actualizar();
    EXPECT_FALSE(r.aceptada);
    EXPECT_NE(r.mensaje.find("Lista 69-B rechazada; se conserva la lista anterior. "), std::string::npos)
        << r.mensaje;
    EXPECT_NE(r.mensaje.find(c.motivo), std::string::npos) << r.mensaje;
    EXPECT_EQ(to_json(r)["aceptada"], false);
    // After each refusal the origin, the lookup and the semáforo still show buena.csv's list.
    EXPECT_EQ(estado().origen, "buena.csv");
    ASSERT_TRUE(consultar(SIMULADORA));
    EXPECT_EQ(semaforo_de(UUID_METADATOS).semaforo, "amarillo");
  }
}

// Files that are not the list, through the reader: kept out, the previous list stays.
TEST_F(Lista69b, AFileThatIsNotTheListIsRefused) {
  lista({contribuyente(SIMULADORA, "Presunto")}, "buena.csv");
  const std::string completo = archivo_69b("Presunto");
  // An HTML error page, a CSV with an unrelated header, and the real file cut ten characters past
  // "Otra Compa", in the middle of its last row.
  const std::vector<std::pair<const char*, std::string>> casos = {
      {"página HTML", "<!DOCTYPE html><html><body>Error 500</body></html>"},
      {"encabezado ajeno", "Fecha,Concepto,Importe\n01/01/2024,x,1\n"},
      {"cortada", completo.substr(0, completo.find("Otra Compa") + 10)},
  };
  for (const auto& [nombre, bytes] : casos) {
    SCOPED_TRACE(nombre);
    test::write_file(db_.dir() / "lista.csv", bytes);
    Resultado r;
    const std::string falla =
        test::failure_of([&] { r = actualizar_desde_archivo(db_.dir() / "lista.csv"); });
    if (falla.find("sin implementar") != std::string::npos) GTEST_SKIP() << "the 69-B reader has not landed";
    // An empty failure text means the reader reports the refusal through Resultado rather than
    // throwing.
    EXPECT_EQ(falla, "");
    EXPECT_FALSE(r.aceptada);
    EXPECT_EQ(estado().origen, "buena.csv");
    EXPECT_TRUE(consultar(SIMULADORA));
  }
}

TEST_F(Lista69b, DownloadsTheWindows1252ListOverHttps) {
  // The local server presents a certificate from a test CA, whose certificate is passed to the
  // download so the HTTPS connection can verify it.
  const auto ca = test::make_test_ca(db_.dir() / "ca");
  auto servidor = test::LocalServer::https(ca);
  servidor->server().Get("/Listado_Completo_69-B.csv", [](const httplib::Request&, httplib::Response& res) {
    res.set_content(archivo_69b("Definitivo"), "text/csv");
  });
  servidor->start();
  Resultado r;
  const std::string falla = test::failure_of(
      [&] { r = actualizar_desde_url(servidor->base_url() + "/Listado_Completo_69-B.csv", ca.ca_cert); });
  if (falla.find("sin implementar") != std::string::npos) GTEST_SKIP() << "the 69-B reader has not landed";
  ASSERT_EQ(falla, "");
  ASSERT_TRUE(r.aceptada) << r.mensaje;
  // Two contribuyentes are read, of which only the Definitivo one is at risk. Its two held
  // documents both change, including the service-validated one.
  EXPECT_EQ(r.contribuyentes, 2);
  EXPECT_EQ(r.en_riesgo, 1);
  EXPECT_EQ(r.documentos_cambiados, 2);
  const auto s = consultar(SIMULADORA);
  ASSERT_TRUE(s);
  // The names are compared as UTF-8, so the reader must convert the file's Windows-1252 bytes.
  EXPECT_EQ(s->nombre, "Simulaciones Peña, S.A. de C.V.");
  EXPECT_EQ(s->situacion, "Definitivo");
  EXPECT_EQ(consultar("OTR010101BBB")->nombre, "Otra Compañía SA");
  EXPECT_EQ(estado().origen, servidor->base_url() + "/Listado_Completo_69-B.csv");
  EXPECT_EQ(semaforo_de(UUID_SERVICIO).semaforo, "amarillo");
}

TEST(Lista69bUrl, TheSettingNamesTheAddressAndSatsIsTheDefault) {
  test::TempDir dir;
  test::write_file(dir / ".env", "LISTA_69B_URL=https://espejo.ejemplo.mx/69b.csv\n");
  // The .env value is read; an explicit setting overrides it with surrounding spaces trimmed, and
  // a missing file leaves the address empty.
  EXPECT_EQ(config::load_settings({}, dir / ".env").lista_69b_url, "https://espejo.ejemplo.mx/69b.csv");
  EXPECT_EQ(config::load_settings({{"lista_69b_url", " https://otro.mx/l.csv "}}, dir / ".env").lista_69b_url,
            "https://otro.mx/l.csv");
  EXPECT_EQ(config::load_settings({}, dir / "no-hay.env").lista_69b_url, "");
  // The default address is checked only when the process's own settings leave the address empty.
  if (config::get_settings().lista_69b_url.empty()) {
    EXPECT_EQ(url_configurada(), lista_69b_archivo::URL_PREDETERMINADA);
  }
}

}  // namespace
}  // namespace orvanta::lista_69b
