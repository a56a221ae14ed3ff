// orvanta-cli download, run as a process against the stand-in for SAT's mass-download services.
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <map>

#include "app/core/base/json.h"
#include "app/core/custody/fiel_service.h"
#include "app/core/custody/rfc_service.h"
#include "app/core/data/db.h"
#include "app/core/data/models.h"
#include "app/core/data/store.h"
#include "tests/support/cfdi_builder.h"
#include "tests/support/fake_sat_download.h"
#include "tests/support/test_fiel.h"
#include "tests/support/test_support.h"
#include "tests/support/uuid.h"

namespace orvanta {
namespace {

// The one RFC used throughout: it is registered, given a FIEL, and written into the generated CFDI
// as issuer or receiver.
constexpr const char* RFC = "AAA010101AAA";

// Members are initialized in declaration order: ca is built inside dir, and fake is built from ca.
// Reordering them would use a member before it exists.
struct CliDownload : ::testing::Test {
  test::TempDatabase database;
  test::TempDir dir;
  test::TestCa ca = test::make_test_ca(dir / "ca");
  test::FakeSatDownload fake{ca};
  std::string rfc_id;

  // SetUp registers the RFC and stores a FIEL for it in the test database. CLI processes pointed
  // at that database by DB_PATH then find both.
  void SetUp() override {
    rfc_service::RfcInput in;
    in.rfc = RFC;
    rfc_id = rfc_service::crear_rfc(in).id;
    auto tf = test::make_test_fiel(RFC);
    auto [cer, key] = tf.write(dir.path());
    fiel_service::guardar_fiel(rfc_id, cer, key, tf.password);
  }

  // cli runs "download <args>". program runs any subcommand of ORVANTA_CLI with the same
  // environment.
  test::ProcessResult cli(std::vector<std::string> args) {
    args.insert(args.begin(), "download");
    return program(std::move(args));
  }
  test::ProcessResult program(std::vector<std::string> args) {
    args.insert(args.begin(), ORVANTA_CLI);
    // The child gets this test's database, a HOME beside it, and this process's
    // FIEL_MASTER_PASSWORD, the environment in which SetUp stored the FIEL.
    return test::run_process(args,
                             {{"DB_PATH", database.file().string()},
                              {"HOME", database.dir().string()},
                              {"FIEL_MASTER_PASSWORD", std::getenv("FIEL_MASTER_PASSWORD")}},
                             database.dir());
  }
};

TEST_F(CliDownload, ARangeIsRequestedPolledFetchedAndImportedAsOneBatchOfTheRfc) {
  std::vector<test::ZipMember> members;
  // Three CFDI with numbered UUIDs and the RFC as issuer are zipped into package P_01.
  for (int i = 1; i <= 3; ++i) {
    test::CfdiFields f;
    f.uuid = test::numbered_uuid(i);
    f.rfc_emisor = RFC;
    members.push_back({f.uuid + ".xml", test::cfdi_xml(f)});
  }
  fake.set_paquete("P_01", test::make_zip(members));
  // The first verification answer carries estado 1; the second lists P_01 with 3 CFDI. The run
  // therefore has to poll twice, as the "Verificación 2/30" log line shows.
  test::Verificacion proceso;
  proceso.estado = "1";
  test::Verificacion lista;
  lista.numero_cfdis = "3";
  lista.paquetes = {"P_01"};
  fake.script_verificaciones({proceso, lista});

  // --poll-seconds 0 removes the wait between polls. --sat-base and --ca-file point the CLI at the
  // local service and its test CA.
  auto r = cli({"--rfc-id", rfc_id, "--tipo", "emitidos", "--desde", "2024-03-01", "--hasta", "2024-03-31",
                "--dir", (dir / "xml").string(), "--poll-seconds", "0", "--sat-base", fake.base_url(),
                "--ca-file", ca.ca_cert.string()});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  // Output ends in a newline, so the search for the previous one starts at size()-2. For
  // "a\n{...}\n" it finds the newline after "a"; with a single line it finds none and the whole
  // text is used.
  const auto last_line = r.out.substr(
      r.out.rfind('\n', r.out.size() - 2) == std::string::npos ? 0 : r.out.rfind('\n', r.out.size() - 2) + 1);
  const auto j = json::parse(last_line);
  EXPECT_EQ(j["rfc"], RFC);
  EXPECT_EQ(j["tipo"], "emitidos");
  EXPECT_EQ(j["estado_final"], "3");
  EXPECT_EQ(j["xml_importados"], 3);
  EXPECT_EQ(j["mensaje"], "Descarga completada: 1 paquetes, 3 XML importados");
  EXPECT_NE(r.err.find("Token SAT obtenido para RFC AAA010101AAA"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("Verificación 2/30: estado=3 cfdis=3"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("Paquete P_01: 3 XMLs guardados"), std::string::npos) << r.err;
  // No token the service issued may appear on standard output or standard error.
  for (const auto& t : fake.tokens()) EXPECT_EQ((r.out + r.err).find(t), std::string::npos);
  EXPECT_EQ(fake.rechazos(), std::vector<std::string>{});
  // Whole days: the last one is asked for up to its last second.
  ASSERT_GE(fake.requests().size(), 2u);
  // The second recorded request carries the range. The first day starts at midnight and the last
  // ends at 23:59:59.
  EXPECT_EQ(fake.requests()[1].atributos.at("FechaInicial"), "2024-03-01T00:00:00");
  EXPECT_EQ(fake.requests()[1].atributos.at("FechaFinal"), "2024-03-31T23:59:59");

  // This process reads the same file the child wrote.
  auto s = db::get_session();
  auto batches = store::select<models::ValidationBatch>(s.db(), "");
  ASSERT_EQ(batches.size(), 1u);
  // The batch name is pinned exactly, including the parenthesized tag after the RFC.
  EXPECT_EQ(batches[0].name, "Descarga SAT AAA010101AAA (4E0B2B1C)");
  auto docs = store::select<models::CfdiDocument>(s.db(), "");
  ASSERT_EQ(docs.size(), 3u);
  // Every imported document is tied to the RFC registered in SetUp.
  for (const auto& d : docs) EXPECT_EQ(d.rfc_owner_id, rfc_id);
}

TEST_F(CliDownload, AScheduledConfigurationRunsAgainstTheServiceAndRecordsItsCounts) {
  std::vector<test::ZipMember> members;
  for (int i = 1; i <= 2; ++i) {
    test::CfdiFields f;
    f.uuid = test::numbered_uuid(40 + i);
    // The CFDI name the RFC as receiver, matching the recibidos configuration added below.
    f.rfc_receptor = RFC;
    members.push_back({f.uuid + ".xml", test::cfdi_xml(f)});
  }
  fake.set_paquete("P_01", test::make_zip(members));
  test::Verificacion lista;
  lista.numero_cfdis = "2";
  lista.paquetes = {"P_01"};
  // A single answer suffices, because the first verification already lists the package.
  fake.script_verificaciones({lista});

  const auto env =
      std::map<std::string, std::string>{{"DB_PATH", database.file().string()},
                                         {"HOME", database.dir().string()},
                                         {"FIEL_MASTER_PASSWORD", std::getenv("FIEL_MASTER_PASSWORD")}};
  // schedule add stores a daily recibidos configuration. run-once then runs it against the service
  // given by --sat-base.
  auto add = test::run_process(
      {ORVANTA_CLI, "schedule", "add", "--rfc-id", rfc_id, "--tipo", "recibidos", "--frecuencia", "diaria"},
      env, database.dir());
  ASSERT_EQ(add.exit_code, 0) << add.err;
  auto run = test::run_process({ORVANTA_CLI, "schedule", "run-once", "--poll-seconds", "0", "--sat-base",
                                fake.base_url(), "--ca-file", ca.ca_cert.string()},
                               env, database.dir());
  ASSERT_EQ(run.exit_code, 0) << run.err;
  const auto j = json::parse(run.out.substr(run.out.rfind('\n', run.out.size() - 2) == std::string::npos
                                                ? 0
                                                : run.out.rfind('\n', run.out.size() - 2) + 1));
  ASSERT_EQ(j["configs"].size(), 1u);
  // The configuration records the import outcome as counts of imported and duplicate documents.
  EXPECT_EQ(j["configs"][0]["ultimo_resultado"], "2 XML importados, 0 duplicados");
  EXPECT_EQ(fake.rechazos(), std::vector<std::string>{});

  auto s = db::get_session();
  auto docs = store::select<models::CfdiDocument>(s.db(), "");
  ASSERT_EQ(docs.size(), 2u);
  for (const auto& d : docs) EXPECT_EQ(d.rfc_owner_id, rfc_id);
}

json::Json last_json_line(const std::string& out) {
  // Starting at size()-2 skips the output's final newline. When no earlier newline exists, the
  // whole output is parsed.
  const auto at = out.rfind('\n', out.size() - 2);
  return json::parse(out.substr(at == std::string::npos ? 0 : at + 1));
}

// SAT finishes only after the run gave up: the stored request shows it, and resume brings it in.
TEST_F(CliDownload, ARequestLeftPendingIsListedAndResumed) {
  // One scripted answer with estado 2 is all the service gives. The run polls 30 times and stops,
  // as the expected message shows.
  test::Verificacion proceso;
  proceso.estado = "2";
  fake.script_verificaciones({proceso});
  const std::vector<std::string> sat{"--sat-base", fake.base_url(), "--ca-file", ca.ca_cert.string()};
  std::vector<std::string> args{"--rfc-id",   rfc_id,    "--tipo",     "emitidos",       "--desde",
                                "2024-03-01", "--hasta", "2024-03-31", "--poll-seconds", "0"};
  args.insert(args.end(), sat.begin(), sat.end());
  auto first = cli(args);
  // Nothing came in: a failure, with the reason in the result and on standard error.
  ASSERT_EQ(first.exit_code, 1) << first.err;
  EXPECT_EQ(last_json_line(first.out)["mensaje"], "Timeout tras 30 verificaciones (estado 2)");
  EXPECT_EQ(last_json_line(first.out)["completa"], false);
  EXPECT_NE(first.err.find("Timeout tras 30 verificaciones (estado 2)"), std::string::npos) << first.err;

  // requests prints the stored requests as a JSON array. intentos matches the 30 verifications
  // made.
  auto listed = cli({"requests"});
  ASSERT_EQ(listed.exit_code, 0) << listed.err;
  auto list = last_json_line(listed.out);
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0]["id_solicitud"], test::FakeSatDownload::ID_SOLICITUD);
  EXPECT_EQ(list[0]["estado"], "pendiente");
  EXPECT_EQ(list[0]["rfc"], RFC);
  EXPECT_EQ(list[0]["fecha_final"], "2024-03-31T23:59:59");
  EXPECT_EQ(list[0]["intentos"], 30);
  // Filtering by descargada finds nothing yet.
  EXPECT_EQ(last_json_line(cli({"requests", "--estado", "descargada"}).out).size(), 0u);

  std::vector<test::ZipMember> members;
  for (int i = 1; i <= 3; ++i) {
    test::CfdiFields f;
    f.uuid = test::numbered_uuid(i);
    f.rfc_emisor = RFC;
    members.push_back({f.uuid + ".xml", test::cfdi_xml(f)});
  }
  fake.set_paquete("P_01", test::make_zip(members));
  test::Verificacion lista;
  lista.numero_cfdis = "3";
  lista.paquetes = {"P_01"};
  // The new script applies to the resumed request, which now finishes with P_01.
  fake.script_verificaciones({lista});
  std::vector<std::string> resume{"resume", "--poll-seconds", "0"};
  resume.insert(resume.end(), sat.begin(), sat.end());
  auto resumed = cli(resume);
  ASSERT_EQ(resumed.exit_code, 0) << resumed.err;
  auto results = last_json_line(resumed.out);
  ASSERT_EQ(results.size(), 1u);
  EXPECT_EQ(results[0]["tipo"], "emitidos");
  EXPECT_EQ(results[0]["xml_importados"], 3);
  EXPECT_EQ(results[0]["mensaje"], "Descarga completada: 1 paquetes, 3 XML importados");
  EXPECT_NE(resumed.err.find(std::string("Reanudando la solicitud ") + test::FakeSatDownload::ID_SOLICITUD),
            std::string::npos)
      << resumed.err;
  EXPECT_NE(resumed.err.find("Paquete P_01: 3 XMLs guardados"), std::string::npos) << resumed.err;
  // Across both runs only one solicitation was sent: resume polls the stored request instead of
  // asking again.
  EXPECT_EQ(fake.count(test::Operacion::solicita_emitidos), 1);
  EXPECT_EQ(fake.rechazos(), std::vector<std::string>{});

  // After resuming, the request is descargada and records P_01 as downloaded.
  auto done = last_json_line(cli({"requests", "--estado", "descargada"}).out);
  ASSERT_EQ(done.size(), 1u);
  EXPECT_EQ(done[0]["descargados"], json::Json(std::vector<std::string>{"P_01"}));
  {
    auto s = db::get_session();
    EXPECT_EQ(store::count<models::CfdiDocument>(s.db()), 3);
  }

  // Nothing left: an empty list; a request that is done, or unknown, by --id: exit 1.
  auto nothing = cli(resume);
  EXPECT_EQ(nothing.exit_code, 0) << nothing.err;
  EXPECT_EQ(last_json_line(nothing.out).size(), 0u);
  std::vector<std::string> by_id{"resume", "--id", test::FakeSatDownload::ID_SOLICITUD};
  by_id.insert(by_id.end(), sat.begin(), sat.end());
  // Naming a finished request by --id is a failure, exit 1, not a usage error.
  auto closed = cli(by_id);
  EXPECT_EQ(closed.exit_code, 1);
  EXPECT_NE(closed.err.find("está descargada y no se puede reanudar."), std::string::npos) << closed.err;
  auto unknown = cli({"resume", "--id", "NO-EXISTE"});
  EXPECT_EQ(unknown.exit_code, 1);
  EXPECT_NE(unknown.err.find("No existe la solicitud NO-EXISTE."), std::string::npos) << unknown.err;
  // An unknown state is a usage error, exit 2.
  auto bad = cli({"requests", "--estado", "otro"});
  EXPECT_EQ(bad.exit_code, 2);
  EXPECT_NE(bad.err.find("--estado debe ser pendiente, lista, descargada, rechazada, vencida o error."),
            std::string::npos)
      << bad.err;
}

// Builds a CFDI with the n-th numbered UUID and the RFC as issuer.
std::string cfdi_de(int n) {
  test::CfdiFields f;
  f.uuid = test::numbered_uuid(n);
  f.rfc_emisor = RFC;
  return test::cfdi_xml(f);
}

// One case: a name for the trace, how to script the service, the expected mensaje, and the state
// the stored request must end in.
struct NotBroughtIn {
  const char* name;
  std::function<void(test::FakeSatDownload&)> arrange;
  std::string mensaje;
  std::string estado;  // of the stored request
};

// download, download resume and schedule run-once fail whenever something was not brought in.
TEST_F(CliDownload, ARunThatDidNotBringEverythingInExitsWithOneAndSaysWhy) {
  // SAT's answer that the request is finished with package P_01 and `cfdis` documents.
  const auto lista = [](const char* cfdis) {
    test::Verificacion v;
    v.numero_cfdis = cfdis;
    v.paquetes = {"P_01"};
    return v;
  };
  // A rejection with estado 5 leaves the request rechazada. A package with fewer XML than
  // announced, or one that is not a ZIP, leaves it lista.
  const std::vector<NotBroughtIn> cases{
      {"state 5",
       [](auto& f) {
         test::Verificacion v;
         v.estado = "5";
         v.mensaje = "Solicitud rechazada";
         f.script_verificaciones({v});
       },
       "Solicitud rechazada", "rechazada"},
      {"short package",
       [&](auto& f) {
         f.script_verificaciones({lista("3")});
         f.set_paquete("P_01", test::make_zip({{"a.xml", cfdi_de(1)}, {"b.xml", cfdi_de(2)}}));
       },
       "Descarga incompleta: 1 paquetes, 2 XML importados; el SAT anunció 3 CFDI y los paquetes traen 2 XML",
       "lista"},
      {"not a ZIP",
       [&](auto& f) {
         f.script_verificaciones({lista("1")});
         f.set_paquete("P_01", "hello world!");
       },
       "Descarga incompleta: 0 paquetes, 0 XML importados; 1 de 1 paquetes no se descargaron", "lista"},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case gets its own request id, so store::get below finds that case's row.
    fake.set_solicitud("REQ-" + std::to_string(++n));
    c.arrange(fake);
    // A month of its own per case, so that each is a new request.
    const std::string mes = std::to_string(n);
    // For n=2 the range is 2024-02-01 to 2024-02-28. Ending on day 28 keeps every month valid,
    // February included.
    auto r = cli({"--rfc-id", rfc_id, "--tipo", "emitidos", "--desde", "2024-0" + mes + "-01", "--hasta",
                  "2024-0" + mes + "-28", "--poll-seconds", "0", "--sat-base", fake.base_url(), "--ca-file",
                  ca.ca_cert.string()});
    EXPECT_EQ(r.exit_code, 1) << r.err;
    const auto j = last_json_line(r.out);
    EXPECT_EQ(j["mensaje"], c.mensaje);
    EXPECT_EQ(j["completa"], false);
    EXPECT_NE(r.err.find(c.mensaje), std::string::npos) << r.err;
    auto s = db::get_session();
    auto fila = store::get<models::SatSolicitud>(s.db(), "REQ-" + std::to_string(n));
    ASSERT_TRUE(fila);
    EXPECT_EQ(fila->estado, c.estado);
    // Without --dir the request's files go beside the database, by absolute path.
    ASSERT_TRUE(fila->directorio);
    // The expected path is absolute: descargas/<RFC>/<request id> next to the database file.
    EXPECT_EQ(*fila->directorio, (database.file().parent_path() / "descargas" / RFC / fila->id).string());
  }

  // A resume of the requests left open (the short one and the failed package) is still incomplete.
  auto resumed = cli({"resume", "--sat-base", fake.base_url(), "--ca-file", ca.ca_cert.string()});
  EXPECT_EQ(resumed.exit_code, 1) << resumed.err;
  // One result for each of the two requests left open.
  EXPECT_EQ(last_json_line(resumed.out).size(), 2u);

  // So is a scheduled run.
  const auto env =
      std::map<std::string, std::string>{{"DB_PATH", database.file().string()},
                                         {"HOME", database.dir().string()},
                                         {"FIEL_MASTER_PASSWORD", std::getenv("FIEL_MASTER_PASSWORD")}};
  // The configuration must be stored before run-once can use it.
  ASSERT_EQ(test::run_process({ORVANTA_CLI, "schedule", "add", "--rfc-id", rfc_id, "--tipo", "emitidos",
                               "--frecuencia", "diaria"},
                              env, database.dir())
                .exit_code,
            0);
  // A fresh request id, rejected on its first verification.
  fake.set_solicitud("REQ-SCHED");
  test::Verificacion rechazo;
  rechazo.estado = "5";
  rechazo.mensaje = "Solicitud rechazada";
  fake.script_verificaciones({rechazo});
  auto run = test::run_process({ORVANTA_CLI, "schedule", "run-once", "--poll-seconds", "0", "--sat-base",
                                fake.base_url(), "--ca-file", ca.ca_cert.string()},
                               env, database.dir());
  EXPECT_EQ(run.exit_code, 1) << run.err;
  const auto j = last_json_line(run.out);
  ASSERT_EQ(j["configs"].size(), 1u);
  // The stored result starts with "Incompleta:", followed by the reason and the counts.
  EXPECT_EQ(j["configs"][0]["ultimo_resultado"],
            "Incompleta: Solicitud rechazada (0 XML importados, 0 duplicados)");
  EXPECT_GE(j["incompletas"].size(), 1u);
  EXPECT_NE(run.err.find("Solicitud rechazada"), std::string::npos) << run.err;
}

// Malformed calls exit with 2; well-formed calls that fail exit with 1.
TEST_F(CliDownload, WrongCallsExitWithTwoAndFailuresWithOne) {
  struct Case {
    std::vector<std::string> args;
    int exit_code;
    std::string message;
  };
  // Cases in order: 2024-02-30 is not a date; --hasta is before --desde; a negative pause; March 1
  // to April 2 spans 33 days, over the 31 allowed; "sin-fiel" has no stored FIEL.
  const std::vector<Case> cases{
      {{"--rfc-id", "x", "--tipo", "todos", "--desde", "2024-01-01", "--hasta", "2024-01-31"},
       2,
       "--tipo debe ser emitidos o recibidos."},
      {{"--rfc-id", "x", "--tipo", "emitidos", "--desde", "2024-02-30", "--hasta", "2024-03-31"},
       2,
       "--desde espera una fecha AAAA-MM-DD, no \"2024-02-30\"."},
      {{"--rfc-id", "x", "--tipo", "emitidos", "--desde", "2024-03-02", "--hasta", "2024-03-01"},
       2,
       "--hasta no puede ser anterior a --desde."},
      {{"--rfc-id", "x", "--tipo", "emitidos", "--desde", "2024-03-01", "--hasta", "2024-03-31",
        "--poll-seconds", "-1"},
       2,
       "--poll-seconds espera un número entero"},
      {{"--rfc-id", "x", "--tipo", "emitidos", "--desde", "2024-03-01", "--hasta", "2024-04-02"},
       1,
       "El rango máximo por solicitud es de 31 días (1 mes). Divide la descarga en periodos mensuales."},
      {{"--rfc-id", "sin-fiel", "--tipo", "emitidos", "--desde", "2024-03-01", "--hasta", "2024-03-31",
        "--sat-base", fake.base_url(), "--ca-file", ca.ca_cert.string()},
       1,
       "No hay FIEL registrada para este RFC."},
  };
  for (const auto& c : cases) {
    auto r = cli(c.args);
    EXPECT_EQ(r.exit_code, c.exit_code) << r.err;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
  }
  // None of these calls reached the service.
  EXPECT_TRUE(fake.requests().empty());
}

// download, download resume and schedule run-once take the trial options alike: a wrong one ends the
// call before anything is asked of SAT, with the same message and exit status in every command.
TEST_F(CliDownload, EveryCommandThatTalksToSatChecksItsTrialOptionsAlike) {
  const std::vector<std::vector<std::string>> commands{
      {"download", "--rfc-id", "x", "--tipo", "emitidos", "--desde", "2024-03-01", "--hasta", "2024-03-31"},
      {"download", "resume"},
      {"schedule", "run-once"},
  };
  struct Case {
    std::vector<std::string> options;
    int exit_code;
    std::string message;
  };
  const std::string ca_missing = (dir / "falta.pem").string();
  // The service address must be https with a host; the pause must be a whole number from 0 to
  // 3600; a missing authorities file fails with 1.
  const std::vector<Case> cases{
      {{"--sat-base", "http://127.0.0.1:1"}, 2, "--sat-base debe ser una dirección https://\n"},
      // The scheme alone names no host.
      {{"--sat-base", "https://"}, 2, "--sat-base debe ser una dirección https://\n"},
      {{"--poll-seconds", "3601"}, 2, "--poll-seconds espera un número entero de 0 a 3600, no \"3601\"."},
      {{"--poll-seconds", "1.5"}, 2, "--poll-seconds espera un número entero de 0 a 3600, no \"1.5\"."},
      {{"--ca-file", ca_missing},
       1,
       "No existe el archivo de autoridades de certificación: " + ca_missing + "\n"},
      // Checked in this order: the address before the authorities and the pause.
      {{"--poll-seconds", "-1", "--ca-file", ca_missing, "--sat-base", "ftp://x"},
       2,
       "--sat-base debe ser una dirección https://\n"},
  };
  // Each of the 3 commands runs all 6 cases, 18 runs in all.
  for (const auto& command : commands) {
    for (const auto& c : cases) {
      auto args = command;
      args.insert(args.end(), c.options.begin(), c.options.end());
      auto r = program(args);
      EXPECT_EQ(r.exit_code, c.exit_code) << command[0] << " " << command[1] << ": " << r.err;
      EXPECT_NE(r.err.find(c.message), std::string::npos) << command[0] << " " << command[1] << ": " << r.err;
    }
  }
  // No run reached the service, so every rejection happened before any request.
  EXPECT_TRUE(fake.requests().empty());
}

TEST_F(CliDownload, StoredRequestsAreFilteredByTheirExactStateText) {
  const std::vector<std::string> estados{"pendiente", "lista", "descargada", "rechazada", "vencida", "error"};
  {
    // Rows are written directly through a write session, one per state.
    auto s = db::get_session(db::Intent::Write);
    for (const auto& estado : estados) {
      models::SatSolicitud fila;
      fila.id = "REQ-" + estado;
      fila.rfc_id = rfc_id;
      fila.rfc = RFC;
      fila.tipo = "emitidos";
      fila.estado = estado;
      fila.created_at = "2024-03-01T00:00:00+00:00";
      fila.updated_at = fila.created_at;
      store::insert(s.db(), fila);
    }
    // The commit makes the rows visible to the CLI process.
    s.commit();
  }
  for (const auto& estado : estados) {
    auto r = cli({"requests", "--estado", estado});
    EXPECT_EQ(r.exit_code, 0) << estado << ": " << r.err;
    // The whole output is parsed as one JSON document.
    const auto j = json::parse(r.out);
    ASSERT_EQ(j.size(), 1u) << estado << ": " << r.out;
    EXPECT_EQ(j[0]["id_solicitud"], "REQ-" + estado);
    EXPECT_EQ(j[0]["estado"], estado);
  }
  // A capital letter, a plural, or a trailing space is each refused with exit 2, so the state must
  // match exactly.
  for (const std::string wrong : {"Pendiente", "descargadas", "pendiente "}) {
    auto r = cli({"requests", "--estado", wrong});
    EXPECT_EQ(r.exit_code, 2) << wrong;
    EXPECT_NE(r.err.find("--estado debe ser pendiente, lista, descargada, rechazada, vencida o error.\n"),
              std::string::npos)
        << r.err;
  }
}

}  // namespace
}  // namespace orvanta
