// The desktop program as a user starts it: the update check at start-up, then the window.
#include <gtest/gtest.h>
#include <httplib.h>

#include "tests/support/local_server.h"
#include "tests/support/test_support.h"

namespace orvanta {
namespace {

using test::LocalServer;
using test::TempDir;


// Starts the program against `update_url`, closes its window once open, returns what it wrote.
test::ProcessResult start(const TempDir& dir, const std::string& update_url) {
  return test::run_until_ready(
      {ORVANTA_BIN},
      {{"FIEL_MASTER_PASSWORD", "clave"},
       {"HOME", dir.path().string()},
       {"QT_QPA_PLATFORM", "offscreen"},
       {"UPDATE_SERVER_URL", update_url}},
      dir.path(), [](const std::string& err) { return err.find("Ventana principal abierta.") != std::string::npos; });
}

size_t occurrences(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

TEST(StartupUpdateCheck, UnreachableServiceStillOpensTheWindow) {
  TempDir dir;
  auto r = start(dir, "http://127.0.0.1:1");
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_NE(r.err.find("[INFO] orvanta: Versión local: 1.0.0.2\n"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("[WARNING] app.core.services.update_client: No se pudo consultar updates: "), std::string::npos);
  EXPECT_EQ(r.err.find("Update disponible"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("[INFO] orvanta: Ventana principal abierta."), std::string::npos) << r.err;
}

TEST(StartupUpdateCheck, AnnouncedUpdateIsLoggedWithItsFlag) {
  struct Case {
    std::string body;
    std::string line;
  };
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
    server->server().Post("/v1/app/version/check", [&](const httplib::Request& req, httplib::Response& res) {
      seen = req.body;
      res.set_content(c.body, "application/json");
    });
    server->start();
    auto r = start(dir, server->base_url() + "/");
    EXPECT_EQ(r.exit_code, 0) << r.err;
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
  EXPECT_EQ(occurrences(r.err, "[ERROR] orvanta: Error comprobando versiones.\n"), 1u) << r.err;
  EXPECT_EQ(r.err.find("Update disponible"), std::string::npos);
  EXPECT_NE(r.err.find("Ventana principal abierta."), std::string::npos) << r.err;
}

}  // namespace
}  // namespace orvanta
