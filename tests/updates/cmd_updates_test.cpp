// orvanta-cli updates: the update client on the command line, against a local service.
#include <gtest/gtest.h>
#include <httplib.h>

#include "tests/support/local_server.h"
#include "tests/support/test_support.h"

namespace orvanta {
namespace {

using test::run_process;
using test::TempDir;

// The CLI runs as a child process with HOME and TMPDIR inside a temporary folder, so its update
// folder is dir/tmp/orvanta_updates and the run touches nothing outside the test's folder.
TEST(CliUpdates, CheckAndDownloadAgainstALocalService) {
  TempDir dir;
  std::filesystem::create_directories(dir / "tmp");
  auto server = test::LocalServer::http();
  // The answer gives update_available as 1 and has only two other fields; the expected output
  // shows 1 read as true, each missing field printed as null, and current_version taken from the
  // program rather than the service.
  server->server().Post("/v1/app/version/check", [](const httplib::Request&, httplib::Response& res) {
    res.set_content(R"({"update_available": 1, "latest_version": "1.0.1.0", "is_forced": false})",
                    "application/json");
  });
  server->server().Get("/r/Setup.exe", [](const httplib::Request&, httplib::Response& res) {
    res.set_content("instalador de prueba", "application/octet-stream");
  });
  server->start();
  std::map<std::string, std::string> env = {
      {"FIEL_MASTER_PASSWORD", "clave"}, {"HOME", dir.path().string()}, {"TMPDIR", (dir / "tmp").string()}};

  // The output is compared byte for byte: key order, spacing and the trailing newline included.
  auto check = run_process({ORVANTA_CLI, "updates", "check", "--url", server->base_url()}, env, dir.path());
  EXPECT_EQ(check.exit_code, 0) << check.err;
  EXPECT_EQ(
      check.out,
      "{\"update_available\": true, \"current_version\": \"1.0.0.2\", \"latest_version\": \"1.0.1.0\", "
      "\"download_url\": null, \"checksum_sha256\": null, \"file_size_bytes\": null, \"changelog\": null, "
      "\"is_forced\": false, \"message\": null}\n");

  const std::string url = server->base_url() + "/r/Setup.exe";
  // The checksum is passed in upper case and the download is still accepted, so the comparison
  // ignores case.
  auto good = run_process({ORVANTA_CLI, "updates", "download", "--url", url, "--sha256",
                           "662FEEABC5DA1A89940380B1D87127FDEAD764AA90F6F22E75C25A700BE65E17"},
                          env, dir.path());
  EXPECT_EQ(good.exit_code, 0) << good.err;
  EXPECT_EQ(good.out, "{\"path\": \"" + (dir / "tmp" / "orvanta_updates" / "Setup.exe").string() + "\"}\n");

  // The checksum does not match the served bytes; the error quotes only the first twelve
  // characters of the expected value, followed by an ellipsis.
  auto bad = run_process({ORVANTA_CLI, "updates", "download", "--url", url, "--sha256", std::string(64, 'a')},
                         env, dir.path());
  EXPECT_EQ(bad.exit_code, 1);
  EXPECT_NE(bad.err.find("Checksum del update no coincide. Esperado aaaaaaaaaaaa..."), std::string::npos)
      << bad.err;
  // The installer of the good download before it stays as it was, and nothing else is left.
  EXPECT_EQ(test::read_file(dir / "tmp" / "orvanta_updates" / "Setup.exe"), "instalador de prueba");
  // Counting the entries shows that the failed download left no partial or temporary file beside
  // the earlier installer.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir / "tmp" / "orvanta_updates"),
                          std::filesystem::directory_iterator{}),
            1);

  // A missing subcommand, or a download without --url, exits with 2, which is distinct from the 1
  // of a failed download.
  EXPECT_EQ(run_process({ORVANTA_CLI, "updates"}, env, dir.path()).exit_code, 2);
  EXPECT_EQ(run_process({ORVANTA_CLI, "updates", "download"}, env, dir.path()).exit_code, 2);
}

}  // namespace
}  // namespace orvanta
