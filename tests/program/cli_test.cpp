// orvanta-cli as a whole: the command table, help at every level, and what each command needs before it
// runs (the master secret only for the e.firma commands, the database only where it is used).
#include <gtest/gtest.h>
#include <httplib.h>

#include <sstream>

#include "app/core/base/config.h"
#include "app/core/base/json.h"
#include "tests/support/cfdi_builder.h"
#include "tests/support/local_server.h"
#include "tests/support/test_support.h"

namespace orvanta::cli {
namespace {

namespace fs = std::filesystem;
using test::ProcessResult;

constexpr const char* kUnset = "\x01unset";

struct CliMain : ::testing::Test {
  test::TempDir dir;
  // Deeper than the database file itself, so that making its folder shows.
  fs::path db_file() const { return dir / "datos" / "firma" / "orvanta.db"; }

  ProcessResult run(std::vector<std::string> args, bool with_secret = false) {
    args.insert(args.begin(), ORVANTA_CLI);
    return test::run_process(args,
                             {{"DB_PATH", db_file().string()},
                              {"FIEL_MASTER_PASSWORD", with_secret ? "clave" : kUnset},
                              {"fiel_master_password", kUnset},
                              {"HOME", dir.path().string()},
                              {"TMPDIR", dir.path().string()}},
                             dir.path());
  }
};

std::string call_text(const std::vector<std::string>& args) {
  std::string s;
  for (const auto& a : args) s += a + " ";
  return s;
}

// Every command that never touches an e.firma runs without the master secret, one after the other on
// the same database, as a firm's script would.
TEST_F(CliMain, CommandsWithoutAnEfirmaRunWithoutTheMasterSecret) {
  auto server = test::LocalServer::http();
  server->server().Post("/v1/app/version/check", [](const httplib::Request&, httplib::Response& res) {
    res.set_content(R"({"update_available": false})", "application/json");
  });
  server->start();
  test::write_file(dir / "a.xml", test::cfdi_xml(test::CfdiFields{}));

  const std::vector<std::vector<std::string>> calls = {
      {"version"},
      {"parse", "a.xml"},
      {"init"},
      {"rfc", "add", "EKU9003173C9"},
      {"rfc", "count"},
      {"import", "a.xml"},
      {"validate", "--pending", "--endpoint", "https://127.0.0.1:1/ConsultaCFDIService.svc"},
      {"updates", "check", "--url", server->base_url()},
  };
  for (const auto& args : calls) {
    ProcessResult r = run(args);
    // Nothing listens at the validation's address: the run says SAT was not reached and fails, but
    // it got that far without the master secret.
    const bool sin_sat = args[0] == "validate";
    EXPECT_EQ(r.exit_code, sin_sat ? 1 : 0) << call_text(args) << r.err;
    if (sin_sat) {
      EXPECT_NE(r.err.find("No se pudo contactar al SAT"), std::string::npos) << r.err;
    }
    EXPECT_EQ(r.err.find("FIEL_MASTER_PASSWORD"), std::string::npos) << call_text(args) << r.err;
    EXPECT_NO_THROW(json::parse(r.out.substr(0, r.out.find('\n')))) << call_text(args) << r.out;
  }
}

// The e.firma commands still refuse to start without it, with the program's message, before reading
// the password or touching the database.
TEST_F(CliMain, EfirmaCommandsRefuseWithoutTheMasterSecret) {
  const std::vector<std::vector<std::string>> calls = {
      {"fiel", "upload", "--rfc-id", "x", "--cer", "a.cer", "--key", "a.key"},
      {"fiel", "info", "--cer", "a.cer", "--key", "a.key"},
      {"fiel", "show", "--rfc-id", "x"},
      {"fiel", "delete", "--rfc-id", "x"},
  };
  for (const auto& args : calls) {
    ProcessResult r = run(args);
    EXPECT_EQ(r.exit_code, 1) << call_text(args);
    EXPECT_EQ(r.err, std::string(config::MISSING_MASTER_PASSWORD) + "\n") << call_text(args);
    EXPECT_EQ(r.out, "");
  }
  EXPECT_FALSE(fs::exists(dir / "datos"));
  // With it, the same call gets as far as the command itself.
  ProcessResult with = run({"fiel", "show", "--rfc-id", "x"}, true);
  EXPECT_EQ(with.exit_code, 1);
  EXPECT_EQ(with.err, "Ese RFC no tiene FIEL registrada.\n");
}

// --help or -h at the top, on a group and on a command prints that level's usage to standard output
// and ends with status 0, needing neither the secret nor a database.
TEST_F(CliMain, HelpAtEveryLevelGoesToStandardOutputWithStatusZero) {
  struct Case {
    std::vector<std::string> args;
    std::string first_line;
    std::vector<std::string> shows;
    std::vector<std::string> hides;
  };
  const std::vector<Case> cases = {
      {{"--help"},
       "Uso: orvanta-cli COMANDO [ARGUMENTOS]",
       {"  version\n", "  parse RUTA...", "  rfc toggle ID on|off\n", "  fiel info --cer", "  updates check",
        "  validate (--batch ID"},
       {}},
      {{"-h"}, "Uso: orvanta-cli COMANDO [ARGUMENTOS]", {"  import RUTA..."}, {}},
      {{"rfc", "--help"},
       "Uso: orvanta-cli rfc ACCIÓN [ARGUMENTOS]",
       {"  rfc add RFC", "  rfc list [--activos]\n", "  rfc count\n"},
       {"fiel", "parse"}},
      {{"fiel", "-h"},
       "Uso: orvanta-cli fiel ACCIÓN [ARGUMENTOS]",
       {"  fiel upload", "  fiel delete"},
       {"rfc add"}},
      {{"updates", "--help"},
       "Uso: orvanta-cli updates ACCIÓN [ARGUMENTOS]",
       {"  updates check [--url BASE]\n", "  updates download --url URL"},
       {}},
      {{"rfc", "add", "--help"},
       "Uso: orvanta-cli rfc add RFC [--razon-social TEXTO] [--tipo emisor|receptor|ambos] [--regimenes "
       "601,612]",
       {},
       {"rfc list"}},
      {{"fiel", "upload", "-h"},
       "Uso: orvanta-cli fiel upload --rfc-id ID --cer ARCHIVO --key ARCHIVO",
       {},
       {}},
      {{"updates", "download", "--url", "http://127.0.0.1:1/x", "--help"},
       "Uso: orvanta-cli updates download --url URL [--sha256 HEX] [--out PATH]",
       {},
       {}},
      {{"parse", "-h"}, "Uso: orvanta-cli parse RUTA...", {}, {}},
      {{"import", "--help"}, "Uso: orvanta-cli import RUTA...", {}, {}},
      {{"validate", "--help"}, "Uso: orvanta-cli validate (--batch ID", {}, {}},
      {{"init", "-h"}, "Uso: orvanta-cli init\n", {}, {}},
  };
  for (const auto& c : cases) {
    ProcessResult r = run(c.args);
    const std::string call = call_text(c.args);
    EXPECT_EQ(r.exit_code, 0) << call << r.err;
    EXPECT_EQ(r.err, "") << call;
    EXPECT_EQ(r.out.rfind(c.first_line, 0), 0u) << call << r.out;
    for (const auto& s : c.shows)
      EXPECT_NE(r.out.find(s), std::string::npos) << call << "lacks " << s << r.out;
    for (const auto& s : c.hides) EXPECT_EQ(r.out.find(s), std::string::npos) << call << "has " << s << r.out;
  }
  EXPECT_FALSE(fs::exists(dir / "datos")) << "help made the database";
  EXPECT_FALSE(fs::exists(dir / "orvanta_updates")) << "help downloaded";
}

// A wrong call still ends with status 2 and the usage of its level on standard error.
TEST_F(CliMain, WrongCallsPrintTheUsageOnStandardErrorWithStatusTwo) {
  struct Case {
    std::vector<std::string> args;
    std::string err_starts;
    std::string usage_line;
  };
  const std::vector<Case> cases = {
      {{}, "Uso: orvanta-cli COMANDO [ARGUMENTOS]\n", "  rfc add RFC"},
      {{"borrar"}, "Comando desconocido: borrar\nUso: orvanta-cli COMANDO", "  parse RUTA..."},
      {{"rfc"}, "Falta la acción de rfc.\nUso: orvanta-cli rfc ACCIÓN", "  rfc delete ID\n"},
      {{"fiel", "borrar"}, "Acción desconocida de fiel: borrar\nUso: orvanta-cli fiel ACCIÓN", "  fiel show"},
      {{"updates"}, "Falta la acción de updates.\n", "  updates download"},
      {{"rfc", "toggle", "x", "quizá"},
       "Se espera: rfc toggle ID on|off\nUso: orvanta-cli rfc toggle ID on|off\n",
       ""},
      {{"updates", "check", "--help-me"},
       "Opción desconocida: --help-me\nUso: orvanta-cli updates check",
       ""},
  };
  for (const auto& c : cases) {
    ProcessResult r = run(c.args);
    const std::string call = call_text(c.args);
    EXPECT_EQ(r.exit_code, 2) << call << r.err;
    EXPECT_EQ(r.out, "") << call;
    EXPECT_EQ(r.err.rfind(c.err_starts, 0), 0u) << call << r.err;
    EXPECT_NE(r.err.find(c.usage_line), std::string::npos) << call << r.err;
  }
}

// Commands that use no database do not make its folder; those that use it do.
TEST_F(CliMain, CommandsWithoutADatabaseLeaveNoDatabaseFolder) {
  test::write_file(dir / "a.xml", test::cfdi_xml(test::CfdiFields{}));
  for (const auto& args :
       std::vector<std::vector<std::string>>{{"version"}, {"parse", "a.xml"}, {"parse", "x.xml"}}) {
    run(args);
    EXPECT_FALSE(fs::exists(dir / "datos")) << call_text(args);
  }
  ASSERT_EQ(run({"init"}).exit_code, 0);
  EXPECT_TRUE(fs::exists(db_file()));
}

}  // namespace
}  // namespace orvanta::cli
