// The desktop program as a user starts it: the update check at start-up, then the window.
#include <gtest/gtest.h>
#include <httplib.h>

#include <chrono>
#include <cstdlib>
#include <map>

#include "app/ui/main_window.h"
#include "tests/support/local_server.h"
#include "tests/support/test_support.h"

namespace orvanta {
namespace {

using test::LocalServer;
using test::TempDir;

// Starts the program against `update_url`, closes its window once open, returns what it wrote.
test::ProcessResult start(const TempDir& dir, const std::string& update_url) {
  // Runs the binary with only these variables, with its working directory inside the temporary
  // folder, and stops it once the predicate sees the given text on standard error. HOME points
  // into that folder as well. The offscreen platform means no display is needed.
  return test::run_until_ready({ORVANTA_BIN},
                               {{"FIEL_MASTER_PASSWORD", "clave"},
                                {"HOME", dir.path().string()},
                                {"QT_QPA_PLATFORM", "offscreen"},
                                {"UPDATE_SERVER_URL", update_url}},
                               dir.path(), [](const std::string& err) {
                                 return err.find("Ventana principal abierta.") != std::string::npos;
                               });
}

// Counts overlapping matches, because each search resumes one character after the last hit. For
// example, "aa" occurs 3 times in "aaaa".
size_t occurrences(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

TEST(StartupUpdateCheck, UnreachableServiceStillOpensTheWindow) {
  TempDir dir;
  // Nothing is expected to listen on port 1, so the check fails, yet the program must still open
  // its window and exit with 0.
  auto r = start(dir, "http://127.0.0.1:1");
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_NE(r.err.find("[INFO] orvanta: Versión local: 1.0.0.2\n"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("[WARNING] app.core.services.update_client: No se pudo consultar updates: "),
            std::string::npos);
  EXPECT_EQ(r.err.find("Update disponible"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("[INFO] orvanta: Ventana principal abierta."), std::string::npos) << r.err;
}

TEST(StartupUpdateCheck, AnnouncedUpdateIsLoggedWithItsFlag) {
  struct Case {
    std::string body;
    std::string line;
  };
  // The second case sends a string and a number instead of booleans. The expected log line shows
  // an update announced and forced=False.
  const Case cases[] = {
      {R"({"update_available": true, "latest_version": "1.0.1.0", "is_forced": true})",
       "[INFO] orvanta: Update disponible: v1.0.1.0 (forced=True)\n"},
      {R"({"update_available": "sí", "latest_version": "2.0.0.0", "is_forced": 0})",
       "[INFO] orvanta: Update disponible: v2.0.0.0 (forced=False)\n"},
  };
  for (const auto& c : cases) {
    TempDir dir;
    auto server = LocalServer::http();
    std::string seen;
    // The handler keeps the request body in seen, captured by reference. The server is rebuilt for
    // each case, so seen only ever holds that case's request.
    server->server().Post("/v1/app/version/check", [&](const httplib::Request& req, httplib::Response& res) {
      seen = req.body;
      res.set_content(c.body, "application/json");
    });
    server->start();
    // A base URL ending in "/" must still reach /v1/app/version/check. The test at 271 gives it
    // without the slash.
    auto r = start(dir, server->base_url() + "/");
    EXPECT_EQ(r.exit_code, 0) << r.err;
    // The exact request body, spacing included.
    EXPECT_EQ(seen, R"({"app_name": "Orvanta Desktop", "current_version": "1.0.0.2"})");
    EXPECT_NE(r.err.find(c.line), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("Ventana principal abierta."), std::string::npos) << r.err;
  }
}

TEST(StartupUpdateCheck, JsonThatIsNoObjectIsLoggedOnceAndTheWindowOpens) {
  TempDir dir;
  auto server = LocalServer::http();
  server->server().Post("/v1/app/version/check", [](const httplib::Request&, httplib::Response& res) {
    res.set_content(R"([{"update_available": true}])", "application/json");
  });
  server->start();
  auto r = start(dir, server->base_url());
  EXPECT_EQ(r.exit_code, 0) << r.err;
  // A top-level array must produce exactly one error line, not one per failed step.
  EXPECT_EQ(occurrences(r.err, "[ERROR] orvanta: Error comprobando versiones.\n"), 1u) << r.err;
  EXPECT_EQ(r.err.find("Update disponible"), std::string::npos);
  EXPECT_NE(r.err.find("Ventana principal abierta."), std::string::npos) << r.err;
}

// --- a start that fails: the line on standard error, and a window when there is a display ---

TEST(StartupDisplay, OnlyARealDisplayCounts) {
  struct Case {
    std::map<std::string, std::string> env;
    bool expected;
  };
  // Each case gives the environment as hay_pantalla would see it. A display counts only when the
  // platform is unset or is one that uses the variable present: xcb with DISPLAY, or a wayland
  // platform with WAYLAND_DISPLAY. offscreen, minimal and eglfs never count, and neither does an
  // empty DISPLAY.
  const Case cases[] = {
      {{}, false},
      {{{"DISPLAY", ":0"}}, true},
      {{{"WAYLAND_DISPLAY", "wayland-0"}}, true},
      {{{"DISPLAY", ":0"}, {"QT_QPA_PLATFORM", "offscreen"}}, false},
      {{{"DISPLAY", ":0"}, {"QT_QPA_PLATFORM", "minimal"}}, false},
      {{{"DISPLAY", ":0"}, {"QT_QPA_PLATFORM", "offscreen:size=800x600"}}, false},
      {{{"DISPLAY", ":0"}, {"QT_QPA_PLATFORM", "xcb"}}, true},
      {{{"QT_QPA_PLATFORM", "xcb"}}, false},
      {{{"DISPLAY", ":0"}, {"QT_QPA_PLATFORM", "wayland"}}, false},
      {{{"WAYLAND_DISPLAY", "wayland-0"}, {"QT_QPA_PLATFORM", "wayland-egl"}}, true},
      {{{"DISPLAY", ":0"}, {"QT_QPA_PLATFORM", "eglfs"}}, false},
      {{{"DISPLAY", ""}}, false},
  };
  for (const auto& c : cases) {
    // Unset variables read as empty strings, so hay_pantalla cannot tell an unset variable from an
    // empty one.
    auto get = [&](const char* name) {
      auto it = c.env.find(name);
      return it == c.env.end() ? std::string() : it->second;
    };
    std::string shown;
    // Lists the case's variables so a failing expectation shows which environment caused it.
    for (const auto& [k, v] : c.env) shown += k + "=" + v + " ";
    EXPECT_EQ(main_window::hay_pantalla(get), c.expected) << shown;
  }
}

// One start that is expected to fail: its exit status and the text it must print.
struct FailedStart {
  const char* name;
  int status;
  const char* line;  // on standard error, and in the window
};

// No master secret; a database path under a regular file.
std::vector<FailedStart> failed_starts() {
  // Exit status 3 is expected without the master secret. Exit status 2 is expected when the
  // database folder cannot be prepared.
  return {{"sin clave maestra", 3, "Falta FIEL_MASTER_PASSWORD"},
          {"ruta de BD inservible", 2, "No se pudo preparar la carpeta de la base de datos"}};
}

std::map<std::string, std::string> env_for(const FailedStart& c, const TempDir& dir) {
  // The regular file is written in every case. The DB_PATH below puts the database under it.
  test::write_file(dir.path() / "archivo", "no soy una carpeta");
  std::map<std::string, std::string> env = {{"HOME", dir.path().string()},
                                            {"UPDATE_SERVER_URL", "http://127.0.0.1:1"}};
  // The branch is chosen by status, so any case whose status is not 3 gets the unusable DB_PATH.
  if (c.status == 3)
    env["FIEL_MASTER_PASSWORD"] = "\x01unset";
  else
    env["DB_PATH"] = (dir.path() / "archivo" / "orvanta.db").string();
  return env;
}

TEST(StartupFailure, WithoutADisplayOnlyTheLineAndTheStatus) {
  for (const auto& c : failed_starts()) {
    TempDir dir;
    auto env = env_for(c, dir);
    env["QT_QPA_PLATFORM"] = "offscreen";
    // hay_pantalla is false for this pair, so the program must only print its line and exit.
    env["DISPLAY"] = ":0";  // a display named, but the platform draws nowhere
    auto started = std::chrono::steady_clock::now();
    // Should a window open after all, the program is stopped after 30 s and the status tells.
    auto r = test::run_until_ready(
        {ORVANTA_BIN}, env, dir.path(), [](const std::string&) { return false; }, std::chrono::seconds(30));
    EXPECT_EQ(r.exit_code, c.status) << c.name << "\n" << r.err;
    EXPECT_NE(r.err.find(c.line), std::string::npos) << c.name << "\n" << r.err;
    EXPECT_EQ(r.err.find("Error de arranque mostrado"), std::string::npos) << c.name;
    // Finishing in under 30 s shows the program ended on its own and was not stopped by the limit.
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(30)) << c.name;
  }
}

// On a real (virtual) X display: ctest runs it under xvfb-run; elsewhere it is skipped.
TEST(StartupFailureDialog, ShowsTheMessageAndEndsWithTheSameStatus) {
  const char* display = std::getenv("DISPLAY");
  // Without a DISPLAY the test is skipped.
  if (display == nullptr || *display == '\0') GTEST_SKIP() << "sin pantalla: se prueba bajo xvfb-run";
  for (const auto& c : failed_starts()) {
    TempDir dir;
    auto env = env_for(c, dir);
    env["QT_QPA_PLATFORM"] = "xcb";
    env["DISPLAY"] = display;
    // XAUTHORITY is passed on so the child process is allowed to connect to the X server.
    if (const char* xauth = std::getenv("XAUTHORITY")) env["XAUTHORITY"] = xauth;
    // The X display's GL driver keeps blocks until exit that no suppression can name.
    env["ASAN_OPTIONS"] = "detect_leaks=0:abort_on_error=1";
    // The window is up once the program says so; then it is closed as the session would (SIGTERM).
    auto r = test::run_until_ready(
        {ORVANTA_BIN}, env, dir.path(),
        [](const std::string& err) {
          return err.find("Error de arranque mostrado en una ventana.") != std::string::npos;
        },
        std::chrono::seconds(60));
    // The status must be the same as without a display, even though the run ends through the close
    // described above.
    EXPECT_EQ(r.exit_code, c.status) << c.name << "\n" << r.err;
    EXPECT_NE(r.err.find(c.line), std::string::npos) << c.name << "\n" << r.err;
    EXPECT_NE(r.err.find("Error de arranque mostrado en una ventana."), std::string::npos) << c.name << "\n"
                                                                                           << r.err;
  }
}

}  // namespace
}  // namespace orvanta
