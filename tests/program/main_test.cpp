// Starts the real program and command line as processes, as a user would.
#include <SQLiteCpp/Database.h>
#include <gtest/gtest.h>

#include <regex>

#include "tests/support/test_support.h"

namespace orvanta {
namespace {

using test::run_process;
using test::TempDir;

// The window draws off screen; the update service is a closed port on this machine unless a test
// starts one.
std::map<std::string, std::string> env_for(const TempDir& dir,
                                           std::map<std::string, std::string> extra = {}) {
  // The master secret is set and HOME points into the test's folder, so each start resolves its
  // paths inside that folder.
  std::map<std::string, std::string> env = {{"FIEL_MASTER_PASSWORD", "clave"},
                                            {"HOME", dir.path().string()},
                                            {"QT_QPA_PLATFORM", "offscreen"},
                                            {"UPDATE_SERVER_URL", "http://127.0.0.1:1"}};
  // An entry of `extra` replaces the default of the same name, so a test can add DB_PATH or
  // db_path and keep the master secret.
  for (auto& [k, v] : extra) env[k] = v;
  return env;
}

// The readiness check for run_until_ready: standard error shows this line once the main window is
// up, and the runner then closes the program.
bool window_open(const std::string& err) {
  return err.find("orvanta: Ventana principal abierta.") != std::string::npos;
}

// The program runs until its window is closed: close it once it has opened.
test::ProcessResult run_desktop(const TempDir& dir, std::map<std::string, std::string> extra = {}) {
  return test::run_until_ready({ORVANTA_BIN}, env_for(dir, std::move(extra)), dir.path(), window_open);
}

// With no DB_PATH the database goes to data/orvanta.db under the working folder, which is the path
// the log line shows.
TEST(Startup, CreatesTheDatabaseAndLogsItsLines) {
  TempDir dir;
  auto r = run_desktop(dir);
  EXPECT_EQ(r.exit_code, 0) << r.err;
  std::regex first(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d,\d{3} \[INFO\] orvanta: Iniciando Orvanta Desktop…\n)");
  EXPECT_TRUE(std::regex_search(r.err, first)) << r.err;
  EXPECT_NE(r.err.find("[INFO] orvanta: BD lista: data/orvanta.db\n"), std::string::npos) << r.err;
  // The connection opened after the first run stays open through the second run, so the same
  // counts can be read again.
  SQLite::Database db((dir / "data/orvanta.db").string());
  EXPECT_NE(r.err.find("[INFO] orvanta: Planificador de descargas automáticas iniciado.\n"),
            std::string::npos)
      << r.err;
  // The scheduler's own table appears with its first cycle, which may or may not have run yet.
  EXPECT_EQ(
      db.execAndGet("SELECT COUNT(*) FROM sqlite_master WHERE type = 'table' AND name != 'download_configs'")
          .getInt(),
      21);
  EXPECT_EQ(db.execAndGet("SELECT COUNT(*) FROM users").getInt(), 1);

  // A second start on the same database must not seed again: there is still one user and one
  // organization.
  auto again = run_desktop(dir);
  EXPECT_EQ(again.exit_code, 0);
  EXPECT_EQ(db.execAndGet("SELECT COUNT(*) FROM users").getInt(), 1);
  EXPECT_EQ(db.execAndGet("SELECT COUNT(*) FROM organization").getInt(), 1);
}

// A DB_PATH that names an existing folder makes the start fail with status 2 before the "BD lista"
// line. The program exits by itself, so plain run_process is enough.
TEST(Startup, DbPathNamingAFolderEndsWithStatusTwo) {
  TempDir dir;
  std::filesystem::create_directories(dir / "carpeta");
  auto r = run_process({ORVANTA_BIN}, env_for(dir, {{"DB_PATH", (dir / "carpeta").string()}}), dir.path());
  EXPECT_EQ(r.exit_code, 2);
  EXPECT_NE(r.err.find("[ERROR] orvanta: No se pudo inicializar la BD local."), std::string::npos) << r.err;
  EXPECT_EQ(r.err.find("BD lista"), std::string::npos);
}

// The lowercase db_path key is read, and its "~" is expanded against HOME, which env_for sets to
// the temp folder. The log line keeps the path as it was written.
TEST(Startup, TildePathLandsInTheHomeFolder) {
  TempDir dir;
  auto r = run_desktop(dir, {{"db_path", "~/despacho/o.db"}});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_TRUE(std::filesystem::exists(dir / "despacho/o.db"));
  EXPECT_NE(r.err.find("BD lista: ~/despacho/o.db"), std::string::npos);
}

// env_for is not used here. The refusal comes before any database work, so no data folder appears,
// and standard error holds exactly one newline, the line that names the variable.
TEST(Startup, WithoutMasterPasswordRefusesWithOneLine) {
  TempDir dir;
  auto r =
      run_process({ORVANTA_BIN},
                  {{"FIEL_MASTER_PASSWORD", "\x01unset"}, {"fiel_master_password", "\x01unset"}}, dir.path());
  EXPECT_EQ(r.exit_code, 3);
  EXPECT_NE(r.err.find("FIEL_MASTER_PASSWORD"), std::string::npos);
  EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1);
  EXPECT_FALSE(std::filesystem::exists(dir / "data"));
}

// The .env values stand in for the environment. At warning level no INFO line is logged, so the
// check waits for the database file instead.
TEST(Startup, DotenvInTheWorkingFolderIsRead) {
  TempDir dir;
  test::write_file(dir / ".env",
                   "FIEL_MASTER_PASSWORD=desde-archivo\nDB_PATH=otra/base.db\nLOG_LEVEL=warning\n");
  // With warnings only there is no line to wait for: close it once its database exists.
  auto r = test::run_until_ready(
      {ORVANTA_BIN},
      {{"FIEL_MASTER_PASSWORD", "\x01unset"},
       {"QT_QPA_PLATFORM", "offscreen"},
       {"UPDATE_SERVER_URL", "http://127.0.0.1:1"}},
      dir.path(), [&](const std::string&) { return std::filesystem::exists(dir / "otra/base.db"); });
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_TRUE(std::filesystem::exists(dir / "otra/base.db"));
  EXPECT_EQ(r.err.find("[INFO]"), std::string::npos) << r.err;
}

TEST(Cli, InitPrintsTheResolvedPathAndVersion) {
  TempDir dir;
  auto r = run_process({ORVANTA_CLI, "init"}, env_for(dir), dir.path());
  EXPECT_EQ(r.exit_code, 0) << r.err;
  // The expected path goes through canonical, so it matches the resolved absolute path that init
  // prints even when the temp folder lies behind a symlink.
  std::string expected =
      "{\"db_path\": \"" + (std::filesystem::canonical(dir.path()) / "data/orvanta.db").string() + "\"}\n";
  EXPECT_EQ(r.out, expected);
  auto v = run_process({ORVANTA_CLI, "version"}, env_for(dir), dir.path());
  EXPECT_EQ(v.exit_code, 0);
  EXPECT_NE(v.out.find("\"version\": \"1.0.0.2\""), std::string::npos) << v.out;
  auto bad = run_process({ORVANTA_CLI, "nonsense"}, env_for(dir), dir.path());
  EXPECT_EQ(bad.exit_code, 2);
}

}  // namespace
}  // namespace orvanta
