/*
 * Tests how metadatos::Guardado stores SAT metadata records in sat_metadatos, and the bulk
 * semáforo it sets on the documents in cfdi_documents. It covers upper-casing of UUIDs, a UUID
 * listed twice within and across packages, and cancellations recorded in sat_metadatos_cambios and
 * the log. It also covers rows refused with warnings and a package that is not a zip. Tests read
 * stored rows back through fila and the fixture's semaforo_de. LogCapturado redirects the log sink
 * for as long as it lives, so it must be constructed before the calls whose messages are checked.
 */
#include "app/core/metadatos/metadatos_service.h"

#include <gtest/gtest.h>
#include <spdlog/sinks/ostream_sink.h>

#include <sstream>

#include "app/core/base/json.h"
#include "app/core/base/log.h"
#include "app/core/base/text.h"
#include "app/core/sat/sat_validator.h"
#include "tests/metadatos/metadatos_fixture.h"
#include "tests/support/test_support.h"

namespace orvanta::metadatos {
namespace {

using namespace test::metadatos_fixture;

constexpr const char* EMISOR = "EMI010101AAA";
constexpr const char* RECEPTOR = "REC010101BBB";

// Zero-pads n to twelve digits, so uuid(1) ends in 000000000001; the result is upper case, and
// tests lowercase it with text::lower to exercise normalisation.
std::string uuid(int n) {
  char buf[40];
  std::snprintf(buf, sizeof buf, "6B9F3E2A-1C4D-4E5F-8A7B-%012d", n);
  return buf;
}

struct Fila {
  std::string estatus, fecha_cancelacion, monto, primera_vez, ultima_vez, id_solicitud;
};

// Gives an empty Fila when the UUID is not stored; COALESCE makes a NULL cancellation date read as
// "".
Fila fila(const std::string& u) {
  auto s = db::get_session();
  SQLite::Statement st(
      s.db(),
      "SELECT estatus, COALESCE(fecha_cancelacion, ''), monto, primera_vez, ultima_vez, id_solicitud "
      "FROM sat_metadatos WHERE uuid = ?");
  st.bind(1, u);
  if (!st.executeStep()) return {};
  return {st.getColumn(0).getString(), st.getColumn(1).getString(), st.getColumn(2).getString(),
          st.getColumn(3).getString(), st.getColumn(4).getString(), st.getColumn(5).getString()};
}

// Captures what the store logs for the length of a test.
struct LogCapturado {
  std::ostringstream texto;
  // The destructor resets the sink to nullptr, so messages after the test are not written into a
  // destroyed stream.
  LogCapturado() { log::set_sink_for_tests(std::make_shared<spdlog::sinks::ostream_sink_mt>(texto)); }
  ~LogCapturado() { log::set_sink_for_tests(nullptr); }
};

struct Guardando : ::testing::Test {
  test::TempDatabase db_;
};

TEST_F(Guardando, KeepsEveryFieldUnderTheUpperCaseUuid) {
  // Both the UUID and the issuer RFC are given in lower case. The checks below expect the RFC
  // upper-cased, while the name keeps the text the helper built from the lower-case input.
  auto r = registro(text::lower(uuid(1)), "emi010101aaa", RECEPTOR, "2024-01-05 10:00:00", "1160.00");
  r.rfc_a_cuenta_terceros = "TER010101CCC";
  r.nombre_a_cuenta_terceros = "Tercero SA";
  r.extra = {{"Columna nueva", "x"}, {"Otra", "y"}};
  const auto res = guardar({r});
  EXPECT_EQ(res.registros, 1);
  EXPECT_EQ(res.nuevos, 1);

  {
    auto s = db::get_session();
    SQLite::Statement st(
        s.db(),
        "SELECT rfc_emisor, nombre_emisor, rfc_pac, fecha_certificacion, efecto, rfc_a_cuenta_terceros, "
        "nombre_a_cuenta_terceros, extra_json, id_solicitud, primera_vez = ultima_vez "
        "FROM sat_metadatos WHERE uuid = ?");
    st.bind(1, uuid(1));
    ASSERT_TRUE(st.executeStep()) << "the row is keyed by the upper-case UUID";
    EXPECT_EQ(st.getColumn(0).getString(), EMISOR);
    EXPECT_EQ(st.getColumn(1).getString(), "Emisor emi010101aaa");
    EXPECT_EQ(st.getColumn(2).getString(), "SAT970701NN3");
    EXPECT_EQ(st.getColumn(3).getString(), "2024-01-05 10:00:00");
    EXPECT_EQ(st.getColumn(4).getString(), "I");
    EXPECT_EQ(st.getColumn(5).getString(), "TER010101CCC");
    EXPECT_EQ(st.getColumn(6).getString(), "Tercero SA");
    const auto extra = json::parse(st.getColumn(7).getString());
    EXPECT_EQ(extra["Columna nueva"], "x");
    EXPECT_EQ(extra["Otra"], "y");
    EXPECT_EQ(st.getColumn(8).getString(), "sol-1");
    // A freshly inserted row has equal first-seen and last-seen times.
    EXPECT_EQ(st.getColumn(9).getInt(), 1);
  }

  guardar({registro(uuid(2), EMISOR, RECEPTOR, "2024-01-05 10:00:00", "1")});
  // Only the second record lacks extra columns, so exactly one row has a NULL extra_json.
  EXPECT_EQ(contar("SELECT COUNT(*) FROM sat_metadatos WHERE extra_json IS NULL"), 1)
      << "no extra columns: NULL";
}

// The second listing may come in the same batch or thousands of rows later, in another transaction.
TEST_F(Guardando, AUuidListedTwiceInOnePackageCountsOnceAndItsLaterRowWins) {
  // uuid(0) appears in upper case, in lower case, and again after 6000 other rows. registros
  // counts distinct UUIDs (1 + 6000 = 6001), and the final amount, 30.00, is the one kept.
  std::vector<paquete_metadatos::Registro> rs;
  rs.push_back(registro(uuid(0), EMISOR, RECEPTOR, "2024-01-05 10:00:00", "10.00"));
  rs.push_back(registro(text::lower(uuid(0)), EMISOR, RECEPTOR, "2024-01-05 10:00:00", "20.00"));
  for (int i = 1; i <= 6000; ++i)
    rs.push_back(registro(uuid(i), EMISOR, RECEPTOR, "2024-01-05 10:00:00", "1"));
  rs.push_back(registro(uuid(0), EMISOR, RECEPTOR, "2024-01-05 10:00:00", "30.00"));
  const auto res = guardar(rs);
  EXPECT_EQ(res.registros, 6001);
  EXPECT_EQ(res.nuevos, 6001);
  EXPECT_EQ(fila(uuid(0)).monto, "30.00");

  // Another request listing the same UUID counts it as a record but not as new.
  const auto otra = guardar({registro(uuid(0), EMISOR, RECEPTOR, "2024-01-05 10:00:00", "30.00")}, "sol-2");
  EXPECT_EQ(otra.registros, 1) << "another package counts it again";
  EXPECT_EQ(otra.nuevos, 0);
}

TEST_F(Guardando, ALaterPackageCancelsAStoredDocumentAndNothingIsDeleted) {
  // A held document, so the first package turns its semáforo verde.
  insertar({uuid(1), EMISOR, RECEPTOR, "2024-01-05T10:00:00"});
  guardar({registro(uuid(1), EMISOR, RECEPTOR, "2024-01-05 10:00:00", "100.00"),
           registro(uuid(2), EMISOR, RECEPTOR, "2024-01-06 10:00:00", "50.00")},
          "sol-1");
  const Fila antes = fila(uuid(1));
  EXPECT_EQ(semaforo_de(uuid(1)).semaforo, "verde");

  // Capture starts after the first package, so the checks see only the cancellation and later
  // messages.
  LogCapturado log;
  const auto res = guardar(
      {registro(uuid(1), EMISOR, RECEPTOR, "2024-01-05 10:00:00", "100.00", "0", "2024-02-01 09:00:00")},
      "sol-2");
  EXPECT_EQ(res.registros, 1);
  EXPECT_EQ(res.nuevos, 0);
  EXPECT_EQ(res.cancelaciones, 1);
  EXPECT_EQ(res.semaforos, 1);

  const Fila despues = fila(uuid(1));
  EXPECT_EQ(despues.estatus, "0");
  EXPECT_EQ(despues.fecha_cancelacion, "2024-02-01 09:00:00");
  // The cancellation keeps the first-seen time, advances the last-seen time and moves id_solicitud
  // to the cancelling request.
  EXPECT_EQ(despues.primera_vez, antes.primera_vez);
  EXPECT_GT(despues.ultima_vez, antes.ultima_vez);
  EXPECT_EQ(despues.id_solicitud, "sol-2");
  EXPECT_EQ(fila(uuid(2)).estatus, "1") << "a row the later package does not list stays";
  EXPECT_EQ(contar("SELECT COUNT(*) FROM sat_metadatos"), 2);
  // Exactly one change row records the move from "1" to "0" with its date and request.
  EXPECT_EQ(contar("SELECT COUNT(*) FROM sat_metadatos_cambios WHERE uuid = '" + uuid(1) +
                   "' AND estatus_anterior = '1' AND estatus_nuevo = '0' AND fecha_cancelacion = "
                   "'2024-02-01 09:00:00' AND id_solicitud = 'sol-2'"),
            1);
  EXPECT_NE(log.texto.str().find("CFDI " + uuid(1) + " cancelado"), std::string::npos) << log.texto.str();
  EXPECT_EQ(semaforo_de(uuid(1)).semaforo, "rojo");

  // SAT never un-cancels: a later file that says vigente is logged and the cancellation is kept.
  const auto vuelta =
      guardar({registro(uuid(1), EMISOR, RECEPTOR, "2024-01-05 10:00:00", "100.00", "1")}, "sol-3");
  EXPECT_EQ(vuelta.cancelaciones, 0);
  EXPECT_EQ(fila(uuid(1)).estatus, "0");
  EXPECT_EQ(fila(uuid(1)).fecha_cancelacion, "2024-02-01 09:00:00");
  // The refused un-cancelling adds no change row.
  EXPECT_EQ(contar("SELECT COUNT(*) FROM sat_metadatos_cambios"), 1);
  EXPECT_NE(log.texto.str().find("se conserva la cancelación"), std::string::npos) << log.texto.str();
  EXPECT_EQ(semaforo_de(uuid(1)).semaforo, "rojo");
}

TEST_F(Guardando, ReportsRowsItCannotStoreInsteadOfDroppingThem) {
  // A UUID of only spaces counts as missing, and estatus "2" is unknown. Both rows are skipped and
  // reported with their line numbers, so only uuid(2) is stored.
  auto sin_uuid = registro("  ", EMISOR, RECEPTOR, "2024-01-05 10:00:00", "1");
  sin_uuid.linea = 7;
  auto raro = registro(uuid(1), EMISOR, RECEPTOR, "2024-01-05 10:00:00", "1", "2");
  raro.linea = 9;
  const auto res = guardar({sin_uuid, raro, registro(uuid(2), EMISOR, RECEPTOR, "2024-01-05 10:00:00", "1")});
  EXPECT_EQ(res.registros, 1);
  ASSERT_EQ(res.avisos.size(), 2u);
  EXPECT_EQ(res.avisos[0].linea, 7);
  EXPECT_EQ(res.avisos[0].mensaje, "Registro sin UUID: no se guardó");
  EXPECT_EQ(res.avisos[1].linea, 9);
  EXPECT_EQ(res.avisos[1].mensaje, "Registro con estatus desconocido \"2\": no se guardó");
  // The warning's archivo comes from the record's archivo field, which the registro helper sets to
  // metadatos.txt.
  EXPECT_EQ(to_json(res)["avisos"][1]["archivo"], "metadatos.txt");
}

TEST_F(Guardando, APackageThatIsNotAZipFailsWithTheReadersMessage) {
  test::write_file(db_.dir() / "p.zip", "no es zip");
  const std::string f = test::failure_of([&] { guardar_paquete(db_.dir() / "p.zip", "sol-1"); });
  if (f.find("sin implementar") != std::string::npos) GTEST_SKIP() << "the package reader has not landed";
  // The failure text must begin with "ValueError: ", and nothing may be stored.
  EXPECT_EQ(f.rfind("ValueError: ", 0), 0u) << f;
  EXPECT_EQ(contar("SELECT COUNT(*) FROM sat_metadatos"), 0);
}

// --- the semáforo in bulk, against what the status service gives for the same facts ---

struct Hecho {
  const char* estatus;
  const char* situacion;  // on the 69-B list; "" when the issuer is not on it
  // The origin the bulk semáforo is expected to record for this combination of estatus and list
  // situation.
  const char* origen;
};

TEST_F(Guardando, TheBulkSemaforoMatchesTheStatusServiceForTheSameFacts) {
  // Vigente issuers that are Presunto or Definitivo take origin lista_69b. Desvirtuado, Sentencia
  // Favorable and absence from the list keep origin metadatos, and so does a cancelled document,
  // even with a Presunto issuer.
  const std::vector<Hecho> casos = {
      {"1", "", ORIGEN_METADATOS},
      {"1", "Presunto", ORIGEN_LISTA_69B},
      {"1", "Definitivo", ORIGEN_LISTA_69B},
      {"1", "Desvirtuado", ORIGEN_METADATOS},
      {"1", "Sentencia Favorable", ORIGEN_METADATOS},
      {"0", "", ORIGEN_METADATOS},
      {"0", "Presunto", ORIGEN_METADATOS},
  };
  std::vector<lista_69b_archivo::Contribuyente> en_lista;
  std::vector<paquete_metadatos::Registro> registros;
  for (std::size_t i = 0; i < casos.size(); ++i) {
    // The index makes a distinct twelve-character issuer RFC for each case, such as EMI010100AAA
    // for case 0.
    const std::string emisor = "EMI01010" + std::to_string(i) + "AAA";
    if (*casos[i].situacion) en_lista.push_back(contribuyente(emisor, casos[i].situacion));
    insertar({uuid(static_cast<int>(i)), emisor, RECEPTOR, "2024-01-05T10:00:00"});
    registros.push_back(registro(uuid(static_cast<int>(i)), emisor, RECEPTOR, "2024-01-05 10:00:00", "100",
                                 casos[i].estatus, *casos[i].estatus == '0' ? "2024-01-09 10:00:00" : ""));
  }
  lista(en_lista);
  const auto res = guardar(registros);
  EXPECT_EQ(res.semaforos, static_cast<std::int64_t>(casos.size()));

  // Builds the answer the status service would give for the same facts. The stored semáforo must
  // equal calcular_semaforo's result, and the stored message, code and EFOS fields must mirror the
  // answer.
  for (std::size_t i = 0; i < casos.size(); ++i) {
    SCOPED_TRACE(std::string(casos[i].estatus) + " / " + casos[i].situacion);
    sat_validator::Acuse acuse;
    acuse.codigo_estatus = "S - Comprobante obtenido satisfactoriamente.";
    acuse.estado = *casos[i].estatus == '1' ? "Vigente" : "Cancelado";
    acuse.validacion_efos = lista_69b_archivo::es_riesgo(casos[i].situacion) ? "100" : "200";
    const Semaforo s = semaforo_de(uuid(static_cast<int>(i)));
    EXPECT_EQ(s.semaforo, sat_validator::calcular_semaforo(acuse));
    EXPECT_EQ(s.mensaje, acuse.estado);
    EXPECT_EQ(s.codigo, acuse.codigo_estatus);
    EXPECT_EQ(s.efos, acuse.validacion_efos);
    EXPECT_EQ(s.status, "validated");
    EXPECT_TRUE(s.validated_at.has_value());
    EXPECT_EQ(s.origen, casos[i].origen);
  }
  // aplicar_semaforo returns how many documents it changed; with the facts unchanged, the count is
  // 0.
  EXPECT_EQ(aplicar_semaforo(), 0) << "a second run changes nothing";
}

TEST_F(Guardando, TheBulkSemaforoLeavesWhatItMustNotTouch) {
  // The status service answered after the metadata row was seen: its answer stands.
  insertar({uuid(1), EMISOR, RECEPTOR, "2024-01-05T10:00:00", "1", "verde", "servicio", "2999-01-01T00:00:00",
            "validated"});
  // Cancelled by an earlier answer: never vigente again.
  insertar({uuid(2), EMISOR, RECEPTOR, "2024-01-05T10:00:00", "1", "rojo", "servicio", "2000-01-01T00:00:00",
            "validated"});
  // No row covers it.
  insertar({uuid(3), EMISOR, RECEPTOR, "2024-01-05T10:00:00"});
  // The XML gave its UUID in lower case.
  insertar({text::lower(uuid(4)), EMISOR, RECEPTOR, "2024-01-05T10:00:00"});
  // Only uuid(4) changes, giving 1. uuid(1)'s later service answer stands despite the record's
  // cancellation, uuid(2) stays rojo, uuid(3) has no record, and lower-case uuid(4) matches its
  // upper-case record.
  const auto res =
      guardar({registro(uuid(1), EMISOR, RECEPTOR, "2024-01-05 10:00:00", "1", "0", "2024-01-09"),
               registro(uuid(2), EMISOR, RECEPTOR, "2024-01-05 10:00:00", "1"),
               registro(uuid(4), EMISOR, RECEPTOR, "2024-01-05 10:00:00", "1")});
  EXPECT_EQ(res.semaforos, 1);
  EXPECT_EQ(semaforo_de(uuid(1)).semaforo, "verde");
  EXPECT_EQ(semaforo_de(uuid(1)).origen, "servicio");
  EXPECT_EQ(semaforo_de(uuid(2)).semaforo, "rojo");
  EXPECT_EQ(semaforo_de(uuid(3)).semaforo, "pendiente");
  EXPECT_FALSE(semaforo_de(uuid(3)).origen.has_value());
  EXPECT_EQ(semaforo_de(text::lower(uuid(4))).semaforo, "verde");
}

}  // namespace
}  // namespace orvanta::metadatos
