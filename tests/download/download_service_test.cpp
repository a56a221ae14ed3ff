// One download run against the strict stand-in for SAT: stored e.firma, real database, packages of
// generated CFDIs, imported as one batch.
#include "app/core/download/download_service.h"

#include <gtest/gtest.h>
#include <spdlog/sinks/ostream_sink.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <mutex>
#include <sstream>
#include <thread>

#include "app/core/base/codec.h"
#include "app/core/base/errors.h"
#include "app/core/base/log.h"
#include "app/core/base/timeutil.h"
#include "app/core/custody/fiel_service.h"
#include "app/core/custody/rfc_service.h"
#include "app/core/data/db.h"
#include "app/core/data/models.h"
#include "app/core/data/store.h"
#include "app/core/download/download_scheduler.h"
#include "tests/support/cfdi_builder.h"
#include "tests/support/fake_sat_download.h"
#include "tests/support/test_fiel.h"
#include "tests/support/test_support.h"
#include "tests/support/uuid.h"

namespace orvanta::download_service {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono;
using test::Operacion;
using test::Verificacion;

// Drives whole download runs of descargar_cfdi, and resumes through reanudar_solicitud,
// reanudar_solicitudes and the scheduler, against FakeSatDownload. The fake answers
// authentication, request, verification and package calls from a script, and records each call it
// receives and each signature or token it refuses. The DownloadRun fixture gives every test a
// temporary database and folder, a test CA the fake is built on, and an RFC with a stored e.firma.
// Its Conexion records waits and progress lines instead of sleeping or printing. Tests arrange the
// fake, run, then check the DownloadResult, the stored SatSolicitud row, the import batches and
// documents, and the files on disk. Some tests install a clock that both the service and the fake
// read, so the test can move time forward.
constexpr const char* RFC = "AAA010101AAA";

// Midnight of the given calendar day, built from local_days; dia(2024, 3, 31) reaches SAT as
// FechaFinal 2024-03-31T00:00:00, as the first test checks.
FechaHora dia(int y, unsigned m, unsigned d) { return local_days{year{y} / month{m} / day{d}}; }

// The CFDI numbered n, issued by the RFC.
std::string paquete_xml(int n) {
  // Each n gives its own UUID and folio n, so CFDIs with different numbers never collide in the
  // database, while the same n imported twice is a duplicate.
  test::CfdiFields f;
  f.uuid = test::numbered_uuid(n);
  f.rfc_emisor = RFC;
  f.folio = std::to_string(n);
  return test::cfdi_xml(f);
}

// A package of CFDIs numbered from `first`.
std::string paquete(int first, int count) {
  // Members are named after each CFDI's UUID; paquete(3, 2) holds CFDIs 3 and 4, so ranges that do
  // not overlap give packages that share no document.
  std::vector<test::ZipMember> members;
  for (int i = first; i < first + count; ++i)
    members.push_back({test::numbered_uuid(i) + ".xml", paquete_xml(i)});
  return test::make_zip(members);
}

// Base64 of the raw package bytes, so a test can hand the fake a body cut short by dropping its
// last two characters.
std::string codec_b64(const std::string& bytes) { return codec::b64encode(bytes); }

// State 3 is the answer these tests treat as finished with packages listed. numero is the
// announced CFDI count as text; it is compared with the XML files actually found, so a count above
// the packages' contents makes the run incomplete.
Verificacion terminada(std::vector<std::string> paquetes, std::string numero = "2") {
  Verificacion v;
  v.estado = "3";
  v.numero_cfdis = numero;
  v.paquetes = std::move(paquetes);
  return v;
}

// State 2: the request is still being prepared, so the service waits and verifies again, up to 30
// times in one run.
Verificacion en_proceso() {
  Verificacion v;
  v.estado = "2";
  v.mensaje = "En proceso";
  return v;
}

// Members are built in declaration order, and fake is constructed from ca, so ca must stay
// declared before it. pausas and avisos collect what the Conexion callbacks receive.
struct DownloadRun : ::testing::Test {
  test::TempDatabase tdb;
  test::TempDir dir;
  test::TestCa ca = test::make_test_ca(dir / "ca");
  test::FakeSatDownload fake{ca};
  std::string rfc_id;
  std::vector<std::chrono::seconds> pausas;
  std::vector<std::string> avisos;

  // Creates the RFC and stores a generated e.firma for it, so every run can sign its calls; rfc_id
  // keeps the created row's id, which runs and the stored request refer to.
  void SetUp() override {
    rfc_service::RfcInput in;
    in.rfc = RFC;
    rfc_id = rfc_service::crear_rfc(in).id;
    auto tf = test::make_test_fiel(RFC);
    auto [cer, key] = tf.write(dir.path());
    fiel_service::guardar_fiel(rfc_id, cer, key, tf.password);
  }

  // Points the service at the fake and hands it the test CA's certificate file. pausa only records
  // the requested wait, so thirty verifications finish at once, and progreso keeps each progress
  // line for exact comparison.
  Conexion conexion() {
    Conexion c;
    c.sat_base = fake.base_url();
    c.ca_file = ca.ca_cert;
    c.pausa = [this](std::chrono::seconds s) { pausas.push_back(s); };
    c.progreso = [this](std::string_view line) { avisos.emplace_back(line); };
    return c;
  }

  // Asks for all of March 2024 into dir/descarga, the folder carpeta() expects. The range matters:
  // later tests rely on a repeat of the same range and tipo finding the stored request.
  DownloadResult run(const std::string& tipo = "emitidos") {
    return descargar_cfdi(rfc_id, tipo, dia(2024, 3, 1), dia(2024, 3, 31), (dir / "descarga").string(),
                          rfc_id, conexion());
  }

  // Where a run with --dir keeps the request's files.
  fs::path carpeta(const std::string& id = test::FakeSatDownload::ID_SOLICITUD) {
    // A request's files land under the chosen folder, then the RFC, then the request identifier.
    return dir / "descarga" / RFC / id;
  }

  // An empty condition reads every row, so these counts cover every batch and document in the test
  // database.
  std::vector<models::ValidationBatch> batches() {
    auto s = db::get_session();
    return store::select<models::ValidationBatch>(s.db(), "");
  }
  std::vector<models::CfdiDocument> documents() {
    auto s = db::get_session();
    return store::select<models::CfdiDocument>(s.db(), "");
  }
  // Looks up the stored request by its SAT identifier; empty when no request was kept.
  std::optional<models::SatSolicitud> solicitud_guardada(
      const std::string& id = test::FakeSatDownload::ID_SOLICITUD) {
    auto s = db::get_session();
    return store::get<models::SatSolicitud>(s.db(), id);
  }
  // Writes a stored request as a run cut short would have left it.
  void guardar(models::SatSolicitud fila) {
    // A write session committed at once, so the service's next call reads the edited state,
    // descargados list and hold.
    auto s = db::get_session(db::Intent::Write);
    store::update(s.db(), fila);
    s.commit();
  }
  // The package identifiers of the package requests the fake received, in order.
  std::vector<std::string> paquetes_pedidos() {
    // Repeats are kept, which lets tests see a package fetched by a first run and again by a
    // resume.
    std::vector<std::string> out;
    for (const auto& r : fake.requests())
      if (r.operacion == Operacion::descarga) out.push_back(r.atributos.at("IdPaquete"));
    return out;
  }
};

TEST_F(DownloadRun, AFinishedRequestIsFetchedUnpackedAndImportedAsOneBatchOfTheRfc) {
  // One state 2 answer, then state 3 listing two packages of 2 and 1 CFDIs: the run verifies
  // twice, fetches both packages and imports 3 documents.
  fake.script_verificaciones({en_proceso(), terminada({"P_01", "P_02"}, "3")});
  fake.set_paquete("P_01", paquete(1, 2));
  fake.set_paquete("P_02", paquete(3, 1));
  auto r = run();
  EXPECT_EQ(r.rfc, RFC);
  EXPECT_EQ(r.tipo, "emitidos");
  EXPECT_EQ(r.id_solicitud, test::FakeSatDownload::ID_SOLICITUD);
  EXPECT_EQ(r.estado_final, "3");
  EXPECT_EQ(r.numero_cfdis, 3);
  EXPECT_EQ(r.paquetes_descargados, 2);
  EXPECT_EQ(r.xml_importados, 3);
  EXPECT_EQ(r.duplicados, 0);
  EXPECT_EQ(r.errores, 0);
  EXPECT_EQ(r.mensaje, "Descarga completada: 2 paquetes, 3 XML importados");
  EXPECT_EQ(r.paquetes_ids, (std::vector<std::string>{"P_01", "P_02"}));
  // Only the state 2 answer is followed by a wait; the finishing verification is not, so there is
  // exactly one 10 second pause.
  EXPECT_EQ(pausas, std::vector<std::chrono::seconds>{seconds(10)});

  auto b = batches();
  ASSERT_EQ(b.size(), 1u);
  // The batch name carries the RFC and the first eight characters of the request identifier.
  EXPECT_EQ(b[0].name, "Descarga SAT AAA010101AAA (4E0B2B1C)");
  auto docs = documents();
  ASSERT_EQ(docs.size(), 3u);
  for (const auto& d : docs) {
    EXPECT_EQ(d.rfc_owner_id, rfc_id);
    EXPECT_EQ(d.batch_id, b[0].id);
    ASSERT_TRUE(d.file_path);
    EXPECT_EQ(fs::path(*d.file_path).parent_path(), carpeta());
  }
  EXPECT_TRUE(r.completa);
  // The fake accepted every signature and token; the request asked for what the RFC issued.
  EXPECT_EQ(fake.rechazos(), std::vector<std::string>{});
  EXPECT_EQ(fake.count(Operacion::autentica), 1);
  EXPECT_EQ(fake.count(Operacion::verifica), 2);
  EXPECT_EQ(fake.count(Operacion::descarga), 2);
  // Call 0 is the authentication, call 1 the download request.
  auto solicitud = fake.requests()[1];
  EXPECT_EQ(solicitud.operacion, Operacion::solicita_emitidos);
  EXPECT_EQ(solicitud.atributos.at("RfcEmisor"), RFC);
  EXPECT_EQ(solicitud.atributos.at("FechaFinal"), "2024-03-31T00:00:00");

  // 30 is the verification limit of a run; the cfdis field stays blank while SAT gives no count.
  const std::vector<std::string> expected_progress{
      "Token SAT obtenido para RFC AAA010101AAA",
      std::string("Solicitud de descarga creada: ") + test::FakeSatDownload::ID_SOLICITUD +
          " (Solicitud Aceptada)",
      "Verificación 1/30: estado=2 cfdis=",
      "Verificación 2/30: estado=3 cfdis=3",
      "Descargando paquete P_01 ...",
      "Paquete P_01: 2 XMLs guardados",
      "Descargando paquete P_02 ...",
      "Paquete P_02: 1 XMLs guardados",
  };
  EXPECT_EQ(avisos, expected_progress);
}

TEST_F(DownloadRun, RecibidosAsksForWhatTheCertificatesRfcReceived) {
  // No packages listed; only the request that was sent matters here.
  fake.script_verificaciones({terminada({})});
  run("recibidos");
  auto solicitud = fake.requests()[1];
  EXPECT_EQ(solicitud.operacion, Operacion::solicita_recibidos);
  EXPECT_EQ(solicitud.atributos.at("RfcReceptor"), RFC);
  // Only the receiver is filtered on; no emitter attribute is sent at all.
  EXPECT_EQ(solicitud.atributos.count("RfcEmisor"), 0u);
  EXPECT_EQ(fake.rechazos(), std::vector<std::string>{});
}

struct PollingCase {
  // One polling script and what it must end in: the number of verifications sent, the final SAT
  // state and the message kept.
  const char* name;
  std::vector<Verificacion> script;
  int verificaciones;
  std::string estado;
  std::string mensaje;
};

struct DownloadPolling : DownloadRun, ::testing::WithParamInterface<PollingCase> {};

TEST_P(DownloadPolling, EndsOnRefusalOrAfterEveryAttemptAndFetchesNothing) {
  const PollingCase& c = GetParam();
  fake.script_verificaciones(c.script);
  auto r = run();
  EXPECT_EQ(fake.count(Operacion::verifica), c.verificaciones);
  EXPECT_EQ(r.estado_final, c.estado);
  EXPECT_EQ(r.mensaje, c.mensaje);
  // A wait follows every verification that did not end the polling, the last one included.
  EXPECT_EQ(pausas.size(), static_cast<std::size_t>(c.estado == "2" ? 30 : c.verificaciones - 1));
  EXPECT_EQ(fake.count(Operacion::descarga), 0);
  EXPECT_TRUE(batches().empty());
  EXPECT_FALSE(r.completa);
  EXPECT_EQ(fake.rechazos(), std::vector<std::string>{});
  // The request is kept: closed as SAT closed it, or still pending after a time-out.
  const std::string guardado = c.estado == "4"   ? "error"
                               : c.estado == "5" ? "rechazada"
                               : c.estado == "6" ? "vencida"
                                                 : "pendiente";
  // The mapping above gives state 4 error, 5 rechazada, 6 vencida; anything else, here only the
  // timeout, stays pendiente.
  auto fila = solicitud_guardada();
  ASSERT_TRUE(fila);
  EXPECT_EQ(fila->estado, guardado);
  EXPECT_EQ(fila->estado_sat, c.estado);
  EXPECT_EQ(fila->mensaje, c.mensaje);
  // intentos counts this run's verifications; an empty reservada_hasta shows the run released its
  // hold on the request when it ended.
  EXPECT_EQ(fila->intentos, c.verificaciones);
  EXPECT_FALSE(fila->reservada_hasta);
}

// estado is optional, so a script can also give an answer carrying no state.
Verificacion con_estado(std::optional<std::string> estado, std::string mensaje) {
  Verificacion v;
  v.estado = std::move(estado);
  v.mensaje = std::move(mensaje);
  return v;
}

// A single state 2 entry yields thirty verifications, so the fake keeps giving the last scripted
// answer once the script runs out. A state 6 with an empty message gets a message naming the
// state.
INSTANTIATE_TEST_SUITE_P(
    States, DownloadPolling,
    ::testing::Values(
        PollingCase{"state 5 on the second verification",
                    {en_proceso(), con_estado("5", "Solicitud rechazada por el SAT")},
                    2,
                    "5",
                    "Solicitud rechazada por el SAT"},
        PollingCase{
            "state 6 without a message", {con_estado("6", "")}, 1, "6", "Solicitud terminó en estado 6"},
        PollingCase{
            "30 times state 2", {en_proceso()}, 30, "2", "Timeout tras 30 verificaciones (estado 2)"}),
    [](const auto& info) { return std::to_string(info.index); });

TEST_F(DownloadRun, APackageThatFailsIsCountedAndTheOthersAreImported) {
  // Two packages are listed, and the first package call receives a raw body that is not XML. So
  // P_01 fails while P_02 imports its two CFDIs.
  fake.script_verificaciones({terminada({"P_01", "P_02"})});
  fake.set_paquete("P_01", paquete(1, 2));
  fake.responder_crudo(Operacion::descarga, {200, "<s:Envelope"});  // for P_01: not XML
  fake.set_paquete("P_02", paquete(3, 2));
  auto r = run();
  EXPECT_EQ(r.paquetes_descargados, 1);
  EXPECT_EQ(r.errores, 1);
  EXPECT_EQ(r.xml_importados, 2);
  // The tail counts the packages not fetched against those listed: 1 of 2.
  EXPECT_EQ(r.mensaje,
            "Descarga incompleta: 1 paquetes, 2 XML importados; 1 de 2 paquetes no se descargaron");
  EXPECT_FALSE(r.completa);
}

TEST_F(DownloadRun, BrokenPackagesFailOnlyThemselvesAndTheImportCountsItsOwnErrors) {
  // Four packages with four outcomes. P_01's base64 is truncated and fails, P_02 is a ZIP with one
  // CFDI and one text member, and P_03 is a lone XML. P_04 has no body in the fake.
  fake.script_verificaciones({terminada({"P_01", "P_02", "P_03", "P_04"})});
  std::string truncado = codec_b64(paquete(1, 2));
  fake.set_paquete_b64("P_01", truncado.substr(0, truncado.size() - 2));
  fake.set_paquete("P_02", test::make_zip({{"nota.txt", "no es un CFDI"},
                                           {test::numbered_uuid(9) + ".xml", paquete_xml(9)}}));
  fake.set_paquete("P_03", paquete_xml(10));  // plain XML: saved as cfdi.xml
  // P_04 is unknown to the fake: an empty package, not counted and left to fetch again.
  auto r = run();
  EXPECT_EQ(r.paquetes_descargados, 2);
  EXPECT_EQ(r.xml_importados, 2);
  EXPECT_EQ(r.errores, 1);  // the truncated package; the text file is not written at all
  EXPECT_TRUE(fs::exists(carpeta() / "cfdi.xml"));
  EXPECT_FALSE(fs::exists(carpeta() / "nota.txt"));
  EXPECT_EQ(r.mensaje,
            "Descarga incompleta: 2 paquetes, 2 XML importados; 2 de 4 paquetes no se descargaron");
  // P_01 failed and P_04 came back empty, so neither is recorded, and a resume would fetch both
  // again.
  EXPECT_EQ(solicitud_guardada()->descargados(), (std::vector<std::string>{"P_02", "P_03"}));
  EXPECT_EQ(fake.rechazos(), std::vector<std::string>{});
}

TEST_F(DownloadRun, NoPackagesStartsNoImport) {
  // State 3 with no packages and 0 CFDIs counts as complete; no batch is created because nothing
  // is imported.
  fake.script_verificaciones({terminada({}, "0")});
  auto r = run();
  EXPECT_EQ(r.estado_final, "3");
  EXPECT_EQ(r.mensaje, "Descarga completada: 0 paquetes, 0 XML importados");
  EXPECT_EQ(r.paquetes_descargados + r.xml_importados + r.duplicados + r.errores, 0);
  EXPECT_TRUE(r.completa);
  EXPECT_TRUE(batches().empty());
}

TEST_F(DownloadRun, DocumentsAlreadyStoredAreDuplicatesNotErrors) {
  // The second run of the same range gets the same package. Both CFDIs are already stored, so they
  // count as duplicates, the run stays complete and no document is added.
  fake.script_verificaciones({terminada({"P_01"})});
  fake.set_paquete("P_01", paquete(1, 2));
  run();
  auto again = run();
  EXPECT_EQ(again.xml_importados, 0);
  EXPECT_EQ(again.duplicados, 2);
  EXPECT_EQ(again.errores, 0);
  EXPECT_TRUE(again.completa);
  EXPECT_EQ(documents().size(), 2u);
}

TEST_F(DownloadRun, TheBatchNameShowsAtMostEightCharactersOfTheRequest) {
  // An identifier shorter than eight characters appears whole.
  fake.set_solicitud("ABC");
  fake.script_verificaciones({terminada({"P_01"})});
  fake.set_paquete("P_01", paquete(1, 1));
  run();
  ASSERT_EQ(batches().size(), 1u);
  EXPECT_EQ(batches()[0].name, "Descarga SAT AAA010101AAA (ABC)");
}

struct FailureCase {
  // arrange sets up the fake for one failure; failure is the expected start of the error text,
  // type name included.
  const char* name;
  std::function<void(test::FakeSatDownload&)> arrange;
  std::string tipo;
  std::string failure;
};

struct DownloadFailure : DownloadRun, ::testing::WithParamInterface<FailureCase> {};

TEST_P(DownloadFailure, EndsTheRunWithItsMessageAndStoresNothing) {
  const FailureCase& c = GetParam();
  c.arrange(fake);
  const std::string failure = test::failure_of([&] { run(c.tipo); });
  // Only the prefix is compared, as some messages go on with parser detail or SAT's body; the full
  // text is printed on a mismatch.
  EXPECT_EQ(failure.substr(0, c.failure.size()), c.failure) << failure;
  // A wrong tipo still costs a token.
  EXPECT_EQ(fake.count(Operacion::autentica), 1);
  EXPECT_EQ(fake.count(Operacion::descarga), 0);
  EXPECT_TRUE(batches().empty());
  // The request's folder is never created, so nothing reaches disk before the failure.
  EXPECT_FALSE(fs::exists(carpeta()));
}

// A SOAP fault; the service passes its faultstring on in the SatError.
const char* const FAULT =
    "<s:Envelope "
    "xmlns:s=\"http://schemas.xmlsoap.org/soap/envelope/\"><s:Body><s:Fault><faultcode>x</faultcode>"
    "<faultstring>Falla</faultstring></s:Fault></s:Body></s:Envelope>";

// Each case ends a run at a different step. Either the request comes back without an identifier or
// the tipo check fails. Otherwise a SAT answer is a fault, declares a DOCTYPE, lacks the result
// element, is not XML, or carries an HTTP error status.
INSTANTIATE_TEST_SUITE_P(
    Cases, DownloadFailure,
    ::testing::Values(
        FailureCase{
            "no request id",
            [](auto& f) { f.set_solicitud(std::nullopt, "5002", "Se agotó las solicitudes de por vida"); },
            "emitidos",
            "RuntimeError: El SAT no devolvió IdSolicitud. CodEstatus=5002 Mensaje=Se agotó las "
            "solicitudes de por vida"},
        FailureCase{"wrong tipo", [](auto&) {}, "todos",
                    "ValueError: tipo debe ser 'emitidos' o 'recibidos'"},
        FailureCase{"fault while verifying",
                    [](auto& f) {
                      // The first verification gets the fault, so the run ends before any package
                      // is asked for.
                      f.responder_crudo(Operacion::verifica, {200, FAULT});
                    },
                    "emitidos", "SatError: SAT Fault: Falla"},
        FailureCase{
            "doctype",
            [](auto& f) {
              // A body declaring an entity is refused for its DOCTYPE before anything in it is
              // used.
              f.responder_crudo(Operacion::solicita_emitidos, {200, "<!DOCTYPE x [<!ENTITY a \"b\">]><x/>"});
            },
            "emitidos",
            "SatError: Error parsing SAT response: El XML contiene una declaración DOCTYPE; no se procesa\n"},
        FailureCase{"no result",
                    [](auto& f) {
                      // Well-formed XML without the expected result; the message names the path
                      // searched and quotes the body.
                      f.responder_crudo(Operacion::solicita_emitidos, {200, "<a/>"});
                    },
                    "emitidos",
                    "SatError: Result not found at "
                    "s:Body/SolicitaDescargaEmitidosResponse/SolicitaDescargaEmitidosResult\n<a/>"},
        FailureCase{"not XML",
                    [](auto& f) {
                      // Plain text fails parsing; the parser's own words follow the prefix, so
                      // only the prefix is fixed.
                      f.responder_crudo(Operacion::verifica, {200, "Servicio no disponible"});
                    },
                    "emitidos", "SatError: Error parsing SAT response: "},
        FailureCase{"http error",
                    [](auto& f) {
                      // A non-200 status ends the run with its code and body.
                      f.responder_crudo(Operacion::verifica, {502, "Bad Gateway"});
                    },
                    "emitidos", "SatError: SAT HTTP error 502: Bad Gateway"}),
    [](const auto& info) { return std::to_string(info.index); });

TEST_F(DownloadRun, AnRfcWithoutEfirmaFailsBeforeAnyRequest) {
  // A second RFC, created without storing any e.firma for it.
  rfc_service::RfcInput in;
  in.rfc = "BBB010101BBB";
  const std::string sin_fiel = rfc_service::crear_rfc(in).id;
  EXPECT_EQ(test::failure_of([&] {
              descargar_cfdi(sin_fiel, "emitidos", dia(2024, 1, 1), dia(2024, 1, 31), std::nullopt, sin_fiel,
                             conexion());
            }),
            "ValueError: No hay FIEL registrada para este RFC.");
  // The e.firma is looked up before authentication, so the fake received no call at all.
  EXPECT_TRUE(fake.requests().empty());
}

// SAT's token lives five minutes; the polling can last longer. The fake refuses an expired token, so
// without renewal the packages would come back empty and be lost.
TEST_F(DownloadRun, ATokenOlderThanFourAndAHalfMinutesIsRenewedBeforeTheNextRequest) {
  // One mutex guards now, which the clock lambda reads and pausa advances, possibly from different
  // threads.
  std::mutex m;
  // A fixed starting instant makes token ages exact.
  system_clock::time_point now = sys_days{year{2024} / 4 / 1} + hours(12);
  auto reloj = [&] {
    std::lock_guard lock(m);
    return now;
  };
  // ScopedClock makes the service read reloj; the fake reads the same function, so token age and
  // expiry agree on both sides.
  timeutil::ScopedClock clock(reloj);
  fake.set_clock(reloj);
  // Three state 2 answers put the fourth verification 300 s after authentication, past the 270 s
  // renewal limit.
  fake.script_verificaciones({en_proceso(), en_proceso(), en_proceso(), terminada({"P_01"})});
  fake.set_paquete("P_01", paquete(1, 2));
  Conexion c = conexion();
  c.pausa = [&](std::chrono::seconds s) {
    std::lock_guard lock(m);
    now += s * 10;  // each wait lasts 100 s on both clocks
  };

  std::ostringstream captured;
  // The log goes to a string for this run only, so the renewal line can be found and token values
  // searched for.
  log::set_sink_for_tests(std::make_shared<spdlog::sinks::ostream_sink_mt>(captured));
  auto r =
      descargar_cfdi(rfc_id, "emitidos", dia(2024, 3, 1), dia(2024, 3, 31), (dir / "d").string(), rfc_id, c);
  // Reset while captured still lives, so later logging never reaches this local stream.
  log::set_sink_for_tests(nullptr);

  EXPECT_EQ(r.xml_importados, 2);
  EXPECT_EQ(fake.rechazos(), std::vector<std::string>{});
  // Verifications at 0, 100, 200 s with the first token; at 300 s a new one; the package with it too.
  ASSERT_EQ(fake.tokens().size(), 2u);
  std::vector<std::string> sequence;
  for (const auto& req : fake.requests()) {
    if (req.operacion == Operacion::autentica) {
      sequence.push_back("auth");
    } else {
      // A request belongs to the first token when its Authorization header is that token in WRAP
      // form; anything else counts as the second.
      sequence.push_back(req.authorization == "WRAP access_token=\"" + fake.tokens()[0] + "\"" ? "t1" : "t2");
    }
  }
  // Authentication, then the request and the verifications at 0, 100 and 200 s on the first token.
  // Renewal comes at 300 s, and the last verification and the package use the second token.
  EXPECT_EQ(sequence, (std::vector<std::string>{"auth", "t1", "t1", "t1", "t1", "auth", "t2", "t2"}));
  const std::string log_text = captured.str();
  EXPECT_NE(log_text.find("Token SAT renovado para RFC AAA010101AAA"), std::string::npos) << log_text;
  // No token value may appear anywhere in the log.
  for (const auto& t : fake.tokens()) EXPECT_EQ(log_text.find(t), std::string::npos);
}

// Pauses only record here and the clock is not moved, so the single token stays young for the
// whole run.
TEST_F(DownloadRun, AFreshTokenServesTheWholeRun) {
  fake.script_verificaciones({en_proceso(), terminada({"P_01"})});
  fake.set_paquete("P_01", paquete(1, 1));
  run();
  EXPECT_EQ(fake.tokens().size(), 1u);
}

// --- Requests kept between runs ---

TEST_F(DownloadRun, TheRequestIsKeptFromItsIdentifierToItsImport) {
  fake.script_verificaciones({en_proceso(), terminada({"P_01", "P_02"}, "3")});
  fake.set_paquete("P_01", paquete(1, 2));
  fake.set_paquete("P_02", paquete(3, 1));
  // The stored row follows the request from the identifier SAT returned through to the import.
  run();
  auto fila = solicitud_guardada();
  ASSERT_TRUE(fila);
  EXPECT_EQ(fila->rfc_id, rfc_id);
  EXPECT_EQ(fila->rfc, RFC);
  EXPECT_EQ(fila->tipo, "emitidos");
  EXPECT_EQ(fila->fecha_inicial, "2024-03-01T00:00:00");
  EXPECT_EQ(fila->fecha_final, "2024-03-31T00:00:00");
  EXPECT_EQ(fila->estado, "descargada");
  EXPECT_EQ(fila->estado_sat, "3");
  EXPECT_EQ(fila->numero_cfdis, 3);
  EXPECT_EQ(fila->paquetes(), (std::vector<std::string>{"P_01", "P_02"}));
  EXPECT_EQ(fila->descargados(), (std::vector<std::string>{"P_01", "P_02"}));
  // directorio keeps the request's folder under the chosen folder, the same one the documents
  // point into.
  EXPECT_EQ(fila->directorio, carpeta().string());
  ASSERT_EQ(batches().size(), 1u);
  EXPECT_EQ(fila->batch_id, batches()[0].id);
  EXPECT_EQ(batches()[0].total_documents, 3);
  EXPECT_EQ(batches()[0].success_count, 3);
  EXPECT_EQ(fila->mensaje, "Descarga completada: 2 paquetes, 3 XML importados");
  // Two verifications: one in state 2, one finished.
  EXPECT_EQ(fila->intentos, 2);
  // lista_at is filled once packages are listed, and the hold is released when the run ends.
  EXPECT_TRUE(fila->lista_at);
  EXPECT_FALSE(fila->reservada_hasta);
  // Nothing is left to resume.
  EXPECT_TRUE(reanudar_solicitudes(conexion()).empty());
  // A downloaded request is refused by id with its state named; an unknown id gets a message of
  // its own.
  EXPECT_EQ(test::failure_of([&] { reanudar_solicitud(test::FakeSatDownload::ID_SOLICITUD, conexion()); }),
            std::string("ValueError: La solicitud ") + test::FakeSatDownload::ID_SOLICITUD +
                " está descargada y no se puede reanudar.");
  EXPECT_EQ(test::failure_of([&] { reanudar_solicitud("NO-EXISTE", conexion()); }),
            "ValueError: No existe la solicitud NO-EXISTE.");
}

// SAT finishes the request only after the run gave up: the scheduler's next cycle brings it in.
TEST_F(DownloadRun, ARequestStillInProgressAfterThePollingIsResumedByTheNextCycle) {
  // The first run uses its 30 verifications in state 2 and leaves the request pendiente.
  fake.script_verificaciones({en_proceso()});
  auto primera = run();
  EXPECT_EQ(primera.mensaje, "Timeout tras 30 verificaciones (estado 2)");
  EXPECT_EQ(solicitud_guardada()->estado, "pendiente");
  EXPECT_TRUE(documents().empty());

  fake.script_verificaciones({terminada({"P_01", "P_02"}, "3")});
  fake.set_paquete("P_01", paquete(1, 2));
  fake.set_paquete("P_02", paquete(3, 1));
  // The scheduler receives the same run function and Conexion; one cycle resumes the pending
  // request.
  download_scheduler::DownloadScheduler planificador(std::chrono::seconds(60), descargar_cfdi, conexion());
  planificador.ejecutar_ciclo();

  auto fila = solicitud_guardada();
  EXPECT_EQ(fila->estado, "descargada");
  EXPECT_EQ(fila->descargados(), (std::vector<std::string>{"P_01", "P_02"}));
  ASSERT_EQ(documents().size(), 3u);
  ASSERT_EQ(batches().size(), 1u);
  EXPECT_EQ(batches()[0].name, "Descarga SAT AAA010101AAA (4E0B2B1C)");
  for (const auto& d : documents()) {
    EXPECT_EQ(d.rfc_owner_id, rfc_id);
    EXPECT_EQ(d.batch_id, batches()[0].id);
    EXPECT_EQ(fs::path(*d.file_path).parent_path(), carpeta());
  }
  // One request to SAT in all; the resume verified once and did not wait.
  EXPECT_EQ(fake.count(Operacion::solicita_emitidos), 1);
  // 31 verifications: 30 by the first run and one by the resume, which found state 3 at once; all
  // 30 pauses belong to the first run.
  EXPECT_EQ(fake.count(Operacion::verifica), 31);
  EXPECT_EQ(pausas.size(), 30u);
  EXPECT_EQ(fake.rechazos(), std::vector<std::string>{});
}

TEST_F(DownloadRun, AResumeFetchesOnlyThePackagesNotSavedBefore) {
  // Number 4 matches the contents of two packages of 2, so only the failed P_02 makes the first
  // run incomplete.
  fake.script_verificaciones({terminada({"P_01", "P_02"}, "4")});
  fake.set_paquete("P_01", paquete(1, 2));
  std::string truncado = codec_b64(paquete(3, 2));
  fake.set_paquete_b64("P_02", truncado.substr(0, truncado.size() - 2));
  auto r = run();
  EXPECT_EQ(r.paquetes_descargados, 1);
  EXPECT_EQ(r.errores, 1);
  auto fila = solicitud_guardada();
  // Packages were listed and one failed, so the request stays lista with only P_01 recorded.
  EXPECT_EQ(fila->estado, "lista");
  EXPECT_EQ(fila->descargados(), std::vector<std::string>{"P_01"});

  fake.set_paquete("P_02", paquete(3, 2));
  auto reanudadas = reanudar_solicitudes(conexion());
  ASSERT_EQ(reanudadas.size(), 1u);
  EXPECT_EQ(reanudadas[0].tipo, "emitidos");
  EXPECT_EQ(reanudadas[0].paquetes_descargados, 1);
  EXPECT_EQ(reanudadas[0].xml_importados, 2);
  EXPECT_EQ(reanudadas[0].duplicados, 0);
  EXPECT_EQ(reanudadas[0].mensaje, "Descarga completada: 1 paquetes, 2 XML importados");
  // The first run asked for both packages, the resume for P_02 alone.
  EXPECT_EQ(paquetes_pedidos(), (std::vector<std::string>{"P_01", "P_02", "P_02"}));

  fila = solicitud_guardada();
  EXPECT_EQ(fila->estado, "descargada");
  EXPECT_EQ(fila->descargados(), (std::vector<std::string>{"P_01", "P_02"}));
  // The second package went into the request's batch.
  ASSERT_EQ(batches().size(), 1u);
  // Four documents in the first run's batch: 2 from the run and 2 from the resume.
  EXPECT_EQ(batches()[0].total_documents, 4);
  EXPECT_EQ(batches()[0].success_count, 4);
  EXPECT_EQ(documents().size(), 4u);
  for (const auto& d : documents()) EXPECT_EQ(d.batch_id, batches()[0].id);
}

TEST_F(DownloadRun, TheSameRangeAgainResumesTheStoredRequestInsteadOfAskingSat) {
  // The first run times out and leaves the request pending for this range and tipo.
  fake.script_verificaciones({en_proceso()});
  run();
  fake.script_verificaciones({terminada({"P_01"}, "2")});
  fake.set_paquete("P_01", paquete(1, 2));
  auto r = run();
  // Same range and tipo: the stored request is resumed and no second download request goes to SAT.
  EXPECT_EQ(fake.count(Operacion::solicita_emitidos), 1);
  EXPECT_EQ(r.id_solicitud, test::FakeSatDownload::ID_SOLICITUD);
  EXPECT_EQ(r.tipo, "emitidos");
  EXPECT_EQ(r.xml_importados, 2);
  EXPECT_EQ(solicitud_guardada()->estado, "descargada");
  EXPECT_NE(std::find(avisos.begin(), avisos.end(),
                      std::string("Se reanuda la solicitud guardada ") + test::FakeSatDownload::ID_SOLICITUD),
            avisos.end());
  // Another range, or the other tipo, is a request of its own.
  descargar_cfdi(rfc_id, "recibidos", dia(2024, 3, 1), dia(2024, 3, 31), std::nullopt, rfc_id, conexion());
  // recibidos over the same dates sends a request of its own.
  EXPECT_EQ(fake.count(Operacion::solicita_recibidos), 1);
  EXPECT_EQ(fake.rechazos(), std::vector<std::string>{});
}

TEST_F(DownloadRun, SatRefusingAPeriodAskedForBeforePointsToTheStoredRequest) {
  // The first run completes, so the request is stored as descargada.
  fake.script_verificaciones({terminada({"P_01"}, "1")});
  fake.set_paquete("P_01", paquete(1, 1));
  run();
  // For codes 5002 and 5005 on a range already requested, the message adds the stored request's id
  // and state.
  for (const char* cod : {"5002", "5005"}) {
    fake.set_solicitud(std::nullopt, cod, "Se agotó el número de solicitudes");
    EXPECT_EQ(test::failure_of([&] { run(); }),
              std::string("RuntimeError: El SAT no devolvió IdSolicitud. CodEstatus=") + cod +
                  " Mensaje=Se agotó el número de solicitudes. Este periodo ya se pidió en la solicitud " +
                  test::FakeSatDownload::ID_SOLICITUD +
                  " (estado descargada); consúltala en las solicitudes guardadas de Descargas.")
        << cod;
  }
  // Any other refusal, or a range never asked for, keeps SAT's message alone.
  fake.set_solicitud(std::nullopt, "5004", "No se encontró la información");
  EXPECT_EQ(
      test::failure_of([&] { run(); }),
      "RuntimeError: El SAT no devolvió IdSolicitud. CodEstatus=5004 Mensaje=No se encontró la información");
  // 5002 on April, which no stored request covers, keeps SAT's message alone.
  fake.set_solicitud(std::nullopt, "5002", "Se agotó");
  EXPECT_EQ(test::failure_of([&] {
              descargar_cfdi(rfc_id, "emitidos", dia(2024, 4, 1), dia(2024, 4, 30), std::nullopt, rfc_id,
                             conexion());
            }),
            "RuntimeError: El SAT no devolvió IdSolicitud. CodEstatus=5002 Mensaje=Se agotó");
}

struct ExpiryCase {
  // listada picks the limit: listed packages expire 72 h after listing, a request never listed 7
  // days after it was made. despues is how far the clock moves before the resume, and vence says
  // whether the request must be closed.
  const char* name;
  bool listada;  // SAT listed the packages in the first run (one of them failed)
  std::chrono::seconds despues;
  bool vence;
};

struct DownloadExpiry : DownloadRun, ::testing::WithParamInterface<ExpiryCase> {};

// SAT keeps packages 72 hours and a request is not waited for beyond 7 days: past either, the request
// is closed without asking SAT; just before, it is resumed.
TEST_P(DownloadExpiry, ARequestPastItsTimeIsClosedWithoutAskingSat) {
  const ExpiryCase& c = GetParam();
  std::mutex m;
  system_clock::time_point now = sys_days{year{2024} / 4 / 1} + hours(12);
  auto reloj = [&] {
    std::lock_guard lock(m);
    return now;
  };
  timeutil::ScopedClock clock(reloj);
  fake.set_clock(reloj);  // the fake checks the signed timestamps and tokens by the same clock
  // If listed, P_02 is truncated, so the request stays lista with P_01 imported; otherwise state 2
  // leaves it pendiente.
  fake.script_verificaciones({c.listada ? terminada({"P_01", "P_02"}) : en_proceso()});
  fake.set_paquete("P_01", paquete(1, 1));
  const std::string truncado = codec_b64(paquete(2, 1));
  fake.set_paquete_b64("P_02", truncado.substr(0, truncado.size() - 2));
  Conexion cx = conexion();
  cx.pausa = [](std::chrono::seconds) {};  // no time passes while polling
  descargar_cfdi(rfc_id, "emitidos", dia(2024, 3, 1), dia(2024, 3, 31), std::nullopt, rfc_id, cx);
  ASSERT_EQ(solicitud_guardada()->estado, c.listada ? "lista" : "pendiente");
  // Calls made so far; an expired request must add none.
  const auto pedidas = fake.requests().size();

  {
    std::lock_guard lock(m);
    now += c.despues;
  }
  // If the resume does ask SAT, it finishes with both packages and a P_02 that now decodes.
  fake.script_verificaciones({terminada({"P_01", "P_02"})});
  fake.set_paquete("P_02", paquete(2, 1));
  auto r = reanudar_solicitudes(cx);
  ASSERT_EQ(r.size(), 1u);
  auto fila = solicitud_guardada();
  if (c.vence) {
    EXPECT_EQ(fila->estado, "vencida");
    // The closing message is both the result's message and the stored one.
    EXPECT_EQ(r[0].mensaje, fila->mensaje);
    EXPECT_EQ(fake.requests().size(), pedidas);
    EXPECT_EQ(documents().size(), c.listada ? 1u : 0u);  // what was imported stays
    // A closed request is no longer offered: a new download of the range asks SAT again.
    EXPECT_TRUE(reanudar_solicitudes(cx).empty());
  } else {
    EXPECT_EQ(fila->estado, "descargada");
    // Two documents either way: P_01 from the first run and P_02 from the resume, or both from the
    // resume.
    EXPECT_EQ(documents().size(), 2u);
  }
}

// One second either side of each limit: 72 h ± 1 s after listing, 7 days ± 1 s after the request.
INSTANTIATE_TEST_SUITE_P(
    Limits, DownloadExpiry,
    ::testing::Values(ExpiryCase{"packages 72 h after listing", true, hours(72) + seconds(1), true},
                      ExpiryCase{"packages just before 72 h", true, hours(72) - seconds(1), false},
                      ExpiryCase{"pending 7 days after the request", false, hours(7 * 24) + seconds(1), true},
                      ExpiryCase{"pending just before 7 days", false, hours(7 * 24) - seconds(1), false}),
    [](const auto& info) { return std::to_string(info.index); });

// Two resumes of the same request at once (the scheduler and a click): one takes it, the other leaves
// it; no package is fetched twice and nothing is imported twice.
TEST_F(DownloadRun, TwoConcurrentResumesFetchEachPackageOnce) {
  // A first run times out, so the request is pending and resumable.
  fake.script_verificaciones({en_proceso()});
  run();
  fake.script_verificaciones({terminada({"P_01", "P_02", "P_03"}, "6")});
  fake.set_paquete("P_01", paquete(1, 2));
  fake.set_paquete("P_02", paquete(3, 2));
  fake.set_paquete("P_03", paquete(5, 2));
  // A Conexion with only address and CA set, shared by both threads.
  Conexion cx;
  cx.sat_base = fake.base_url();
  cx.ca_file = ca.ca_cert;
  std::vector<DownloadResult> a, b;
  std::thread t1([&] { a = reanudar_solicitudes(cx); });
  std::thread t2([&] { b = reanudar_solicitudes(cx); });
  t1.join();
  t2.join();
  // One thread resumes the request; the other finds it held and gets nothing back.
  EXPECT_EQ(a.size() + b.size(), 1u);
  auto pedidos = paquetes_pedidos();
  // Sorted so the comparison does not depend on the order packages were fetched in.
  std::sort(pedidos.begin(), pedidos.end());
  EXPECT_EQ(pedidos, (std::vector<std::string>{"P_01", "P_02", "P_03"}));
  // Three packages of 2 CFDIs each, imported once into a single batch.
  EXPECT_EQ(documents().size(), 6u);
  EXPECT_EQ(batches().size(), 1u);
  EXPECT_EQ(solicitud_guardada()->estado, "descargada");
}

// A process that died after saving and importing a package but before recording it: the package is
// fetched again once the dead run's hold has expired, and its documents count as duplicates.
TEST_F(DownloadRun, APackageSavedButNotRecordedIsFetchedAgainAndNeverLost) {
  std::mutex m;
  // The clock starts at the real time and moves only when the test advances it.
  system_clock::time_point now = system_clock::now();
  timeutil::ScopedClock clock([&] {
    std::lock_guard lock(m);
    return now;
  });
  fake.script_verificaciones({terminada({"P_01", "P_02"})});
  fake.set_paquete("P_01", paquete(1, 2));
  fake.set_paquete("P_02", paquete(3, 2));
  run();
  // The finished row is edited to look like a run that saved P_02 but died before recording it:
  // lista, only P_01 in descargados, held for ten more minutes.
  auto fila = *solicitud_guardada();
  fila.estado = "lista";
  fila.descargados_json = R"(["P_01"])";
  fila.reservada_hasta = timeutil::format_utc(now + minutes(10), timeutil::UtcForm::offset);
  guardar(fila);

  // The dead run still holds it: nobody takes it.
  EXPECT_TRUE(reanudar_solicitudes(conexion()).empty());
  EXPECT_EQ(test::failure_of([&] { reanudar_solicitud(fila.id, conexion()); }),
            "ValueError: La solicitud " + fila.id + " ya se está descargando en otro proceso.");
  // A new run of the same range finds the held request and refuses, instead of asking SAT for
  // another.
  EXPECT_EQ(test::failure_of([&] { run(); }),
            "ValueError: La solicitud " + fila.id +
                " de este periodo ya se está descargando en otro proceso; espera a que termine.");
  EXPECT_EQ(fake.count(Operacion::solicita_emitidos), 1);

  {
    std::lock_guard lock(m);
    // One second past the hold.
    now += minutes(10) + seconds(1);
  }
  auto r = reanudar_solicitud(fila.id, conexion());
  EXPECT_EQ(r.paquetes_descargados, 1);
  // The first run already imported P_02's two CFDIs, so they return as duplicates, neither new
  // documents nor errors.
  EXPECT_EQ(r.xml_importados, 0);
  EXPECT_EQ(r.duplicados, 2);
  EXPECT_EQ(r.errores, 0);
  // P_01 and P_02 by the first run, then P_02 again by the resume.
  EXPECT_EQ(paquetes_pedidos(), (std::vector<std::string>{"P_01", "P_02", "P_02"}));
  EXPECT_EQ(documents().size(), 4u);
  EXPECT_EQ(solicitud_guardada()->estado, "descargada");
}

// A download killed a moment ago: its hold names a process that has ended, so the next run takes the
// request at once instead of waiting ten minutes.
TEST_F(DownloadRun, AHoldOfAnEndedProcessIsVoidAtOnce) {
  fake.script_verificaciones({terminada({"P_01", "P_02"})});
  fake.set_paquete("P_01", paquete(1, 2));
  fake.set_paquete("P_02", paquete(3, 2));
  run();
  // The child exits at once and is reaped, so its pid names a process that no longer runs.
  const pid_t child = ::fork();
  if (child == 0) ::_exit(0);
  ASSERT_GT(child, 0);
  ::waitpid(child, nullptr, 0);

  auto fila = *solicitud_guardada();
  fila.estado = "lista";
  fila.descargados_json = R"(["P_01"])";
  fila.reservada_hasta = timeutil::format_utc(system_clock::now() + minutes(10), timeutil::UtcForm::offset);
  // The hold still has ten minutes left, but it names the ended child.
  fila.reservada_por = child;
  guardar(fila);

  auto r = reanudar_solicitud(fila.id, conexion());
  EXPECT_EQ(r.paquetes_descargados, 1);
  EXPECT_EQ(r.duplicados, 2);
  EXPECT_EQ(solicitud_guardada()->estado, "descargada");
  // Taking the request clears the holder once the run is done.
  EXPECT_FALSE(solicitud_guardada()->reservada_por);

  // A hold of a live process (this one, as another thread's would be) still stands.
  fila = *solicitud_guardada();
  fila.estado = "lista";
  fila.reservada_hasta = timeutil::format_utc(system_clock::now() + minutes(10), timeutil::UtcForm::offset);
  // This process's own pid: the hold stands and nothing is resumed.
  fila.reservada_por = ::getpid();
  guardar(fila);
  EXPECT_TRUE(reanudar_solicitudes(conexion()).empty());
}

// SAT's packages hold thousands of CFDIs; the import takes 500 files a call.
TEST_F(DownloadRun, EveryFileOfAPackageOfThousandsIsImportedIntoTheOneBatch) {
  // 1201 CFDIs: 1200 in P_01, which the import takes in calls of 500, 500 and 200, and 1 in P_02.
  fake.script_verificaciones({terminada({"P_01", "P_02"}, "1201")});
  fake.set_paquete("P_01", paquete(1, 1200));
  fake.set_paquete("P_02", paquete(1201, 1));
  auto r = run();
  EXPECT_EQ(r.numero_cfdis, 1201);
  EXPECT_EQ(r.xml_importados, 1201);
  // Every announced CFDI is accounted for as imported, duplicate or error.
  EXPECT_EQ(r.xml_importados + r.duplicados + r.errores, r.numero_cfdis);
  EXPECT_TRUE(r.completa);
  EXPECT_EQ(r.mensaje, "Descarga completada: 2 paquetes, 1201 XML importados");
  auto b = batches();
  ASSERT_EQ(b.size(), 1u);
  EXPECT_EQ(b[0].total_documents, 1201);
  EXPECT_EQ(b[0].success_count, 1201);
  EXPECT_EQ(documents().size(), 1201u);
  EXPECT_EQ(solicitud_guardada()->estado, "descargada");
  EXPECT_EQ(solicitud_guardada()->batch_id, b[0].id);
}

struct IncompleteCase {
  // arrange scripts one incomplete run; mensaje and estado are what the result and stored row must
  // show, descargados the packages recorded.
  const char* name;
  std::function<void(test::FakeSatDownload&)> arrange;
  std::string mensaje;
  std::string estado;  // of the stored request afterwards
  std::vector<std::string> descargados;
};

struct DownloadIncomplete : DownloadRun, ::testing::WithParamInterface<IncompleteCase> {};

// A run that did not bring in what SAT announced says so, and the request stays open for a resume
// wherever fetching again can help.
TEST_P(DownloadIncomplete, IsNeverReportedAsComplete) {
  const IncompleteCase& c = GetParam();
  c.arrange(fake);
  auto r = run();
  EXPECT_FALSE(r.completa);
  EXPECT_EQ(r.mensaje, c.mensaje);
  auto fila = solicitud_guardada();
  ASSERT_TRUE(fila);
  EXPECT_EQ(fila->estado, c.estado);
  EXPECT_EQ(fila->mensaje, c.mensaje);
  EXPECT_EQ(fila->descargados(), c.descargados);
  // Only lista and pendiente are offered for a resume; the closed states are not.
  EXPECT_EQ(reanudable(*fila), c.estado == "lista" || c.estado == "pendiente");
  // Nothing but XML is ever written.
  if (fs::exists(carpeta())) {
    // Any non-XML file anywhere under the request's folder fails the test.
    for (const auto& e : fs::recursive_directory_iterator(carpeta())) {
      EXPECT_EQ(e.path().extension(), ".xml");
    }
  }
}

// A failed or short package leaves the request lista for a resume, and a short package stays
// unrecorded so it is fetched whole again. A refused file leaves it descargada, since fetching
// again brings the same file. Refusal maps to rechazada and timeout to pendiente.
INSTANTIATE_TEST_SUITE_P(
    Cases, DownloadIncomplete,
    ::testing::Values(
        IncompleteCase{
            "short package",
            [](auto& f) {
              // Announces 3 CFDIs and delivers a package of 2.
              f.script_verificaciones({terminada({"P_01"}, "3")});
              f.set_paquete("P_01", paquete(1, 2));
            },
            "Descarga incompleta: 1 paquetes, 2 XML importados; el SAT anunció 3 CFDI y los paquetes "
            "traen 2 XML",
            "lista",
            {}},
        IncompleteCase{"a Paquete that is neither ZIP nor XML",
                       [](auto& f) {
                         f.script_verificaciones({terminada({"P_01", "P_02"}, "3")});
                         f.set_paquete("P_01", paquete(1, 2));
                         // A body that is neither ZIP nor XML fails on its own while P_01 is
                         // imported.
                         f.set_paquete("P_02", "hello world!");
                       },
                       "Descarga incompleta: 1 paquetes, 2 XML importados; 1 de 2 paquetes no se descargaron",
                       "lista",
                       {"P_01"}},
        IncompleteCase{"every package failing",
                       [](auto& f) {
                         f.script_verificaciones({terminada({"P_01", "P_02"})});
                         f.set_paquete("P_01", "hello world!");
                         // Both packages fail, so nothing is recorded or imported.
                         f.set_paquete_b64("P_02", "QUJD");
                       },
                       "Descarga incompleta: 0 paquetes, 0 XML importados; 2 de 2 paquetes no se descargaron",
                       "lista",
                       {}},
        IncompleteCase{
            "a file the import refuses",
            [](auto& f) {
              f.script_verificaciones({terminada({"P_01"}, "2")});
              // b.xml is XML by name but not a CFDI; the import refuses it and counts one file in
              // error.
              f.set_paquete("P_01", test::make_zip({{"a.xml", paquete_xml(1)}, {"b.xml", "<no-cfdi/>"}}));
            },
            "Descarga incompleta: 1 paquetes, 1 XML importados; 1 archivos con error",
            "descargada",
            {"P_01"}},
        IncompleteCase{"state 5",
                       [](auto& f) { f.script_verificaciones({con_estado("5", "Rechazada")}); },
                       "Rechazada",
                       "rechazada",
                       {}},
        IncompleteCase{"verification timeout",
                       [](auto& f) { f.script_verificaciones({en_proceso()}); },
                       "Timeout tras 30 verificaciones (estado 2)",
                       "pendiente",
                       {}}),
    [](const auto& info) { return std::to_string(info.index); });

// A short request is fetched whole once more; short again, SAT has nothing more to give, and the
// request is closed instead of being fetched every minute until its packages expire.
TEST_F(DownloadRun, AShortRequestIsFetchedAgainOnceThenClosed) {
  // Both verifications announce 3 CFDIs and list one package of 2.
  fake.script_verificaciones({terminada({"P_01"}, "3"), terminada({"P_01"}, "3")});
  fake.set_paquete("P_01", paquete(1, 2));
  EXPECT_FALSE(run().completa);
  ASSERT_EQ(solicitud_guardada()->estado, "lista");
  // The resume fetches P_01 whole again; its 2 CFDIs are duplicates and the count is still short,
  // so the request is closed as error.
  const auto r = reanudar_solicitud(test::FakeSatDownload::ID_SOLICITUD, conexion());
  EXPECT_FALSE(r.completa);
  EXPECT_EQ(r.duplicados, 2);
  const auto fila = solicitud_guardada();
  EXPECT_EQ(fila->estado, "error");
  EXPECT_EQ(fila->mensaje,
            "Descarga incompleta: 1 paquetes, 0 XML importados; el SAT anunció 3 CFDI y los "
            "paquetes traen 2 XML también al descargarlos de nuevo; la solicitud se cierra");
  EXPECT_FALSE(reanudable(*fila));
}

// Members that are not CFDI files never reach the chosen folder, and nothing there is replaced.
TEST_F(DownloadRun, MembersThatAreNotXmlOrRepeatedOrTakenAreNotWritten) {
  // The user's own files: .env and notes.txt above the request's folder, and inside it a .env and
  // an XML under a name a member will use.
  fs::create_directories(carpeta());
  test::write_file(dir / "descarga" / ".env", "DB_PATH=/tmp/mia.db");
  test::write_file(dir / "descarga" / "notes.txt", "mis notas");
  test::write_file(carpeta() / ".env", "DB_PATH=/tmp/mia.db");
  test::write_file(carpeta() / (test::numbered_uuid(3) + ".xml"), "<mio/>");
  fake.script_verificaciones({terminada({"P_01"}, "3")});
  // Three members are not XML, and uuid 1 appears twice, once behind ./. uuid 3 comes once with an
  // upper-case extension and once under the name already taken.
  fake.set_paquete("P_01", test::make_zip({{".env", "DB_PATH=/tmp/ajena.db"},
                                           {"notes.txt", "otras"},
                                           {".bashrc", "rm -rf ~"},
                                           {test::numbered_uuid(1) + ".xml", paquete_xml(1)},
                                           {"./" + test::numbered_uuid(1) + ".xml", paquete_xml(2)},
                                           {test::numbered_uuid(3) + ".XML", paquete_xml(3)},
                                           {test::numbered_uuid(3) + ".xml", paquete_xml(3)}}));
  auto r = run();
  EXPECT_EQ(r.xml_importados, 2);  // the first of the repeated name, and the .XML one
  EXPECT_EQ(r.errores, 2);         // the repeated name, and the name taken by the user's file
  EXPECT_FALSE(r.completa);
  // Every file of the user is left as it was.
  EXPECT_EQ(test::read_file(dir / "descarga" / ".env"), "DB_PATH=/tmp/mia.db");
  EXPECT_EQ(test::read_file(dir / "descarga" / "notes.txt"), "mis notas");
  EXPECT_EQ(test::read_file(carpeta() / ".env"), "DB_PATH=/tmp/mia.db");
  EXPECT_EQ(test::read_file(carpeta() / (test::numbered_uuid(3) + ".xml")), "<mio/>");
  EXPECT_FALSE(fs::exists(carpeta() / "notes.txt"));
  EXPECT_FALSE(fs::exists(carpeta() / ".bashrc"));
  EXPECT_FALSE(fs::exists(dir / "descarga" / ".bashrc"));
}

// Without a chosen folder the files are kept beside the database, one private folder per RFC and
// request, and the documents point at them by absolute path.
TEST_F(DownloadRun, WithoutAFolderThePackagesAreKeptBesideTheDatabase) {
  fake.script_verificaciones({terminada({"P_01"})});
  fake.set_paquete("P_01", paquete(1, 2));
  // No folder given.
  auto r =
      descargar_cfdi(rfc_id, "emitidos", dia(2024, 3, 1), dia(2024, 3, 31), std::nullopt, rfc_id, conexion());
  EXPECT_TRUE(r.completa);
  // The default folder sits in the database's directory.
  const fs::path base = db::DB_PATH().parent_path() / "descargas";
  EXPECT_EQ(carpeta_descargas(), base);
  const fs::path esperada = base / RFC / test::FakeSatDownload::ID_SOLICITUD;
  EXPECT_EQ(solicitud_guardada()->directorio, esperada.string());
  ASSERT_EQ(documents().size(), 2u);
  for (const auto& d : documents()) {
    ASSERT_TRUE(d.file_path);
    EXPECT_TRUE(fs::path(*d.file_path).is_absolute());
    EXPECT_EQ(fs::path(*d.file_path).parent_path(), esperada);
  }
  // The folder is not a temporary one, so the files stay after the run.
  EXPECT_FALSE(esperada.string().starts_with(fs::temp_directory_path().string() + "/cfdi_download_"));
  // Each level is private: owner read, write and search, with no group or other bits.
  for (const fs::path& p : {base, base / RFC, esperada})
    EXPECT_EQ(fs::status(p).permissions() & fs::perms::all, fs::perms::owner_all) << p;
}

TEST(DownloadResultJson, FieldsInOrder) {
  // Fields come out in a fixed order, with estado_final and mensaje null while unset and every
  // counter at zero.
  DownloadResult r;
  r.rfc = RFC;
  r.tipo = "emitidos";
  r.id_solicitud = "X";
  r.paquetes_ids = {"X_01"};
  EXPECT_EQ(
      json::dump(to_json(r)),
      "{\"rfc\": \"AAA010101AAA\", \"tipo\": \"emitidos\", \"id_solicitud\": \"X\", \"estado_final\": null, "
      "\"numero_cfdis\": 0, \"paquetes_descargados\": 0, \"xml_importados\": 0, \"duplicados\": 0, "
      "\"errores\": 0, \"mensaje\": null, \"paquetes_ids\": [\"X_01\"], \"cancelada\": false, \"completa\": "
      "false, \"contenido\": \"CFDI\", \"metadatos_registros\": 0, \"metadatos_cancelaciones\": 0, "
      "\"semaforos_actualizados\": 0, \"avisos\": []}");
}

}  // namespace
}  // namespace orvanta::download_service
