// orvanta-cli schedule, run as a process on a database of its own.
#include <gtest/gtest.h>

#include "app/core/base/json.h"
#include "app/core/base/timeutil.h"
#include "tests/support/test_fiel.h"
#include "tests/support/test_support.h"

namespace orvanta::cli {
namespace {

using test::ProcessResult;

// Each test gets its own temporary directory. It holds the database, the home directory and the
// working directory of every process the test starts, so no test sees another test's
// configurations or RFCs.
struct CliSchedule : ::testing::Test {
  test::TempDir dir;

  // Puts the CLI executable in front of args and starts it as a separate process. DB_PATH and HOME
  // point inside dir, and the environment also carries a master password for stored e.firmas.
  // stdin_text is written to the process's standard input.
  ProcessResult run(std::vector<std::string> args, const std::string& stdin_text = "") {
    args.insert(args.begin(), ORVANTA_CLI);
    return test::run_process(args,
                             {{"DB_PATH", (dir / "orvanta.db").string()},
                              {"HOME", dir.path().string()},
                              {"FIEL_MASTER_PASSWORD", "clave maestra"}},
                             dir.path(), stdin_text);
  }

  // For commands a test expects to succeed: the result goes through test::json_of_success and the
  // parsed JSON comes back. Cases that expect a nonzero exit call run() instead and inspect
  // exit_code and err themselves.
  json::Json ok(std::vector<std::string> args, const std::string& stdin_text = "") {
    return test::json_of_success(run(args, stdin_text));
  }

  // An RFC with its e.firma uploaded as a user would; options.not_after chooses its validity.
  std::string rfc_con_fiel(const std::string& rfc, const test::TestFielOptions& options = {}) {
    // The id in the JSON answer of rfc add is what every later command takes as --rfc-id.
    const std::string id = ok({"rfc", "add", rfc})["id"];
    const auto f = test::make_test_fiel(rfc, options);
    auto [cer, key] = f.write(dir.path(), rfc);
    // The key's password is not passed as an argument; it goes in on standard input, ended by a
    // newline.
    ok({"fiel", "upload", "--rfc-id", id, "--cer", cer.string(), "--key", key.string()}, f.password + "\n");
    return id;
  }
};

// A new schedule is active, with null ultima_ejecucion and ultimo_resultado. Toggle and delete act
// by id and return the changed configuration or the removed id.
TEST_F(CliSchedule, AddListToggleDelete) {
  EXPECT_EQ(ok({"schedule", "list"}), json::Json::array());
  // B is added before A, so A coming first in the list shows that the list is ordered by RFC text,
  // not by creation.
  const std::string b = rfc_con_fiel("BBB010101BBB");
  const std::string a = rfc_con_fiel("AAA010101AAA");

  json::Json added = ok({"schedule", "add", "--rfc-id", b, "--tipo", "emitidos", "--frecuencia", "semanal"});
  EXPECT_EQ(added["rfc_id"], b);
  EXPECT_EQ(added["rfc"], "BBB010101BBB");
  EXPECT_EQ(added["tipo"], "emitidos");
  EXPECT_EQ(added["frecuencia"], "semanal");
  EXPECT_EQ(added["activo"], true);
  EXPECT_EQ(added["ultima_ejecucion"], nullptr);
  EXPECT_EQ(added["ultimo_resultado"], nullptr);
  const std::string id = added["id"];
  ok({"schedule", "add", "--rfc-id", a, "--tipo", "recibidos", "--frecuencia", "diaria"});

  json::Json all = ok({"schedule", "list"});
  ASSERT_EQ(all.size(), 2u);
  EXPECT_EQ(all[0]["rfc"], "AAA010101AAA");
  EXPECT_EQ(all[1]["id"], id);

  // The list read after toggle checks that the change was stored, not only echoed in toggle's
  // answer; index 1 is still the BBB schedule.
  EXPECT_EQ(ok({"schedule", "toggle", id, "off"})["activo"], false);
  EXPECT_EQ(ok({"schedule", "list"})[1]["activo"], false);
  EXPECT_EQ(ok({"schedule", "toggle", id, "on"})["activo"], true);

  EXPECT_EQ(ok({"schedule", "delete", id})["deleted"], id);
  all = ok({"schedule", "list"});
  ASSERT_EQ(all.size(), 1u);
  EXPECT_EQ(all[0]["rfc"], "AAA010101AAA");
}

// Refused requests exit 1 and malformed command lines exit 2. In every case standard output stays
// empty, and the final list shows that nothing was stored.
TEST_F(CliSchedule, ErrorsExitOneAndWrongCallsExitTwo) {
  const std::string a = ok({"rfc", "add", "AAA010101AAA"})["id"];
  test::TestFielOptions vencida;
  vencida.not_before = std::chrono::system_clock::now() - std::chrono::hours(24 * 400);
  vencida.not_after = std::chrono::system_clock::now() - std::chrono::hours(24 * 3);
  const std::string v = rfc_con_fiel("VVV010101VVV", vencida);
  // The date in the expiry message is the first ten characters, YYYY-MM-DD, of not_after formatted
  // in UTC.
  const std::string vencio =
      timeutil::format_utc(*vencida.not_after, timeutil::UtcForm::offset).substr(0, 10);
  struct Case {
    std::vector<std::string> args;
    int exit_code;
    std::string err_starts;
  };
  // The add refusals come in the order the command checks them: an unknown id, then a bad tipo,
  // then a bad frecuencia, then the missing e.firma of a and the expired one of v. A malformed
  // --sat-base or --poll-seconds exits 2, while a missing CA file exits 1.
  const std::vector<Case> cases = {
      {{"schedule", "add", "--rfc-id", "nada", "--tipo", "emitidos", "--frecuencia", "diaria"},
       1,
       "RFC no encontrado.\n"},
      {{"schedule", "add", "--rfc-id", a, "--tipo", "todos", "--frecuencia", "diaria"},
       1,
       "tipo debe ser 'emitidos' o 'recibidos'\n"},
      {{"schedule", "add", "--rfc-id", a, "--tipo", "emitidos", "--frecuencia", "anual"},
       1,
       "frecuencia debe ser diaria, semanal o mensual\n"},
      {{"schedule", "add", "--rfc-id", a, "--tipo", "emitidos", "--frecuencia", "diaria"},
       1,
       "El RFC AAA010101AAA no tiene e.firma; súbela en la vista RFC antes de programar descargas.\n"},
      {{"schedule", "add", "--rfc-id", v, "--tipo", "emitidos", "--frecuencia", "diaria"},
       1,
       "La e.firma del RFC VVV010101VVV venció el " + vencio +
           "; sube una vigente en la vista RFC antes de programar descargas.\n"},
      {{"schedule", "toggle", "nada", "on"}, 1, "Configuración no encontrada.\n"},
      {{"schedule", "add", "--rfc-id", a, "--tipo", "emitidos"}, 2, "Falta la opción --frecuencia."},
      {{"schedule", "toggle", "x", "si"}, 2, "Se espera: schedule toggle ID on|off"},
      {{"schedule", "delete"}, 2, "Se espera el id de la configuración."},
      {{"schedule", "list", "extra"}, 2, "schedule list no recibe argumentos."},
      {{"schedule", "run-once", "--sat-base", "http://127.0.0.1:1"},
       2,
       "--sat-base debe ser una dirección https://"},
      {{"schedule", "run-once", "--poll-seconds", "diez"}, 2, "--poll-seconds espera un número entero"},
      {{"schedule", "run-once", "--ca-file", "no-existe.pem"},
       1,
       "No existe el archivo de autoridades de certificación: no-existe.pem"},
  };
  for (const auto& c : cases) {
    ProcessResult r = run(c.args);
    EXPECT_EQ(r.exit_code, c.exit_code) << c.args[1] << " " << r.err;
    // rfind with position 0 can only match at the start, so this checks that err begins with the
    // expected text and allows more after it.
    EXPECT_EQ(r.err.rfind(c.err_starts, 0), 0u) << r.err;
    EXPECT_EQ(r.out, "");
  }
  EXPECT_EQ(ok({"schedule", "list"}), json::Json::array());
}

// run-once runs one cycle over the stored configurations. The paused one is skipped, and the
// active one fails because its RFC's e.firma was deleted after scheduling.
TEST_F(CliSchedule, RunOnceRecordsEachDueConfiguration) {
  const std::string a = rfc_con_fiel("AAA010101AAA");
  const std::string id =
      ok({"schedule", "add", "--rfc-id", a, "--tipo", "recibidos", "--frecuencia", "diaria"})["id"];
  const std::string pausada =
      ok({"schedule", "add", "--rfc-id", a, "--tipo", "emitidos", "--frecuencia", "diaria"})["id"];
  ok({"schedule", "toggle", pausada, "off"});
  // Removed once scheduled: the configurations stay, and their run reports why it cannot go on.
  ASSERT_EQ(run({"fiel", "delete", "--rfc-id", a}).exit_code, 0);

  // A run that failed fails the command, with the reason in the result and on standard error.
  const ProcessResult r = run({"schedule", "run-once", "--poll-seconds", "0"});
  EXPECT_EQ(r.exit_code, 1) << r.err;
  EXPECT_NE(r.err.find("AAA010101AAA recibidos: Error: No hay FIEL registrada para este RFC."),
            std::string::npos)
      << r.err;
  // The summary is the last line of stdout. Searching back from size() - 2 skips the final
  // newline: for out "x\n{...}\n" it finds the newline after x, and parsing starts just past it.
  // With no earlier newline, the whole output is parsed.
  const json::Json s = json::parse(r.out.substr(r.out.rfind('\n', r.out.size() - 2) == std::string::npos
                                                    ? 0
                                                    : r.out.rfind('\n', r.out.size() - 2) + 1));
  EXPECT_EQ(s["incompletas"], json::Json(std::vector<std::string>{
                                  "AAA010101AAA recibidos: Error: No hay FIEL registrada para este RFC."}));
  EXPECT_EQ(s["running"], false);
  ASSERT_TRUE(s["ultimo_ciclo"].is_string());
  ASSERT_EQ(s["configs"].size(), 2u);
  // The run is stamped with the local calendar date of now, not the UTC date.
  const std::string hoy = timeutil::local_date(timeutil::now());
  for (const auto& c : s["configs"]) {
    // The paused configuration was never run, so it keeps a null last run.
    if (c["id"] == pausada) {
      EXPECT_EQ(c["ultima_ejecucion"], nullptr);
      continue;
    }
    EXPECT_EQ(c["id"], id);
    EXPECT_EQ(c["ultima_ejecucion"], hoy);
    EXPECT_EQ(c["ultimo_resultado"], "Error: No hay FIEL registrada para este RFC.");
  }
}

}  // namespace
}  // namespace orvanta::cli
