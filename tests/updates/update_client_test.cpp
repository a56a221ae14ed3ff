/*
 * Tests the update client against a local HTTP server built for each test. check_for_updates posts
 * the app name and local version to CHECK_PATH and turns the reply into an UpdateInfo.
 * download_update fetches an installer into a folder under TMPDIR, or to a given path, and
 * compares its SHA-256 with the announced one. The UpdateService fixture points TMPDIR into the
 * test's temporary folder and routes the log into a string so that messages can be matched
 * exactly. Download adds routes for a good installer, a redirect, a 404, a 503 and a transfer that
 * breaks off, and starts the server before each test body.
 */
#include "app/core/updates/update_client.h"

#include <gtest/gtest.h>
#include <httplib.h>
#include <spdlog/sinks/ostream_sink.h>
#include <sys/stat.h>

#include <atomic>
#include <sstream>

#include "app/core/base/errors.h"
#include "app/core/base/log.h"
#include "tests/support/local_server.h"
#include "tests/support/test_support.h"

namespace fs = std::filesystem;

namespace orvanta::update_client {
namespace {

using test::LocalServer;
using test::TempDir;

std::string installer_bytes() { return std::string("instalador de prueba"); }
// The checksum the download tests expect for installer_bytes(), in lower case; a test passes it,
// or an upper-case copy, whenever a download should verify.
const std::string kInstallerSha = "662feeabc5da1a89940380b1d87127fdead764aa90f6f22e75c25a700be65e17";

class UpdateService : public ::testing::Test {
 protected:
  void SetUp() override {
    // Installers land under the system temporary directory: point it into this test's folder.
    fs::create_directories(dir_ / "tmp");
    // The earlier TMPDIR is kept so that TearDown can restore it, or unset it when the process had
    // none, leaving the next test the environment it started with.
    if (const char* old = std::getenv("TMPDIR")) old_tmpdir_ = old;
    setenv("TMPDIR", (dir_ / "tmp").c_str(), 1);
    // Log lines go into log_, so a test can search for the exact level, logger name and message
    // that the client writes.
    log::set_sink_for_tests(std::make_shared<spdlog::sinks::ostream_sink_mt>(log_));
    server_ = LocalServer::http();
  }
  void TearDown() override {
    // The sink that writes into log_ is dropped here, before log_ itself is destroyed along with
    // the fixture.
    log::set_sink_for_tests(nullptr);
    if (old_tmpdir_)
      setenv("TMPDIR", old_tmpdir_->c_str(), 1);
    else
      unsetenv("TMPDIR");
  }

  void answer(int status, std::string body, std::string type = "application/json") {
    // The handler copies status, body and type by value and records the request body, its
    // Content-Type and a call count in the fixture, so a test can check what the client sent once
    // the call returns.
    server_->server().Post(CHECK_PATH, [=, this](const httplib::Request& req, httplib::Response& res) {
      last_body_ = req.body;
      last_type_ = req.get_header_value("Content-Type");
      ++check_calls_;
      res.status = status;
      res.set_content(body, type);
    });
  }

  // This is where download_update puts an installer when no destination is given, as the tests
  // below expect.
  fs::path updates() const { return dir_ / "tmp" / "orvanta_updates"; }

  TempDir dir_;
  std::optional<std::string> old_tmpdir_;
  std::ostringstream log_;
  std::unique_ptr<LocalServer> server_;
  std::string last_body_;
  std::string last_type_;
  std::atomic<int> check_calls_{0};
};

TEST_F(UpdateService, SendsNameAndLocalVersionAndReadsTheAnswer) {
  answer(200, R"({"update_available": true, "current_version": "9.9.9.9", "latest_version": "1.0.1.0",
      "download_url": "http://h/Setup.exe", "checksum_sha256": "ABC", "file_size_bytes": 1234,
      "changelog": "Mejoras", "is_forced": 1, "message": "hola"})");
  server_->start();
  // Even with trailing slashes on the base URL, the request still reaches the handler on
  // CHECK_PATH, which records last_body_.
  UpdateInfo info = check_for_updates(server_->base_url() + "//");
  // The body is compared as exact text, key order and spacing included.
  EXPECT_EQ(last_body_, R"({"app_name": "Orvanta Desktop", "current_version": "1.0.0.2"})");
  EXPECT_EQ(last_type_, "application/json");
  EXPECT_TRUE(info.update_available);
  // is_forced was sent as 1 and is read as true.
  EXPECT_TRUE(info.is_forced);
  EXPECT_EQ(info.current_version, "1.0.0.2");  // the local one, whatever the service says
  EXPECT_EQ(info.latest_version, "1.0.1.0");
  EXPECT_EQ(info.download_url, "http://h/Setup.exe");
  EXPECT_EQ(info.checksum_sha256, "ABC");
  EXPECT_EQ(info.file_size_bytes, 1234);
  EXPECT_EQ(info.changelog, "Mejoras");
  EXPECT_EQ(info.message, "hola");
}

TEST_F(UpdateService, FlagsFollowTheTruthinessRule) {
  struct Case {
    const char* value;
    bool expected;
  };
  // These cases follow the truthiness rule: null, false, zero numbers, the empty string and empty
  // arrays or objects are false; anything else is true, even the string "false" or an array
  // holding 0.
  const Case cases[] = {
      {"null", false}, {"false", false}, {"0", false},        {"0.0", false}, {"\"\"", false},
      {"[]", false},   {"{}", false},    {"true", true},      {"1", true},    {"-1", true},
      {"0.5", true},   {"\"no\"", true}, {"\"false\"", true}, {"[0]", true},  {"{\"a\": 0}", true},
  };
  std::string body;
  // body is captured by reference, so each loop pass changes what the same handler sends without
  // registering it again.
  server_->server().Post(CHECK_PATH, [&](const httplib::Request&, httplib::Response& res) {
    res.set_content(body, "application/json");
  });
  server_->start();
  for (const auto& c : cases) {
    // Both flags get the same value; for "[0]", for example, the body is {"update_available": [0],
    // "is_forced": [0]} and both flags are expected to be true.
    body = std::string(R"({"update_available": )") + c.value + R"(, "is_forced": )" + c.value + "}";
    UpdateInfo info = check_for_updates(server_->base_url());
    EXPECT_EQ(info.update_available, c.expected) << c.value;
    EXPECT_EQ(info.is_forced, c.expected) << c.value;
  }
  // An empty object leaves both flags false and the optional fields empty, and the call does not
  // fail.
  body = "{}";
  UpdateInfo absent = check_for_updates(server_->base_url());
  EXPECT_FALSE(absent.update_available);
  EXPECT_FALSE(absent.is_forced);
  EXPECT_FALSE(absent.latest_version.has_value());
  EXPECT_FALSE(absent.message.has_value());
}

TEST_F(UpdateService, ErrorStatusesAreReadAsJsonOrFallBack) {
  struct Case {
    int status;
    std::string body;
    std::string type;
    std::string message;
    bool warned;
  };
  // An HTML error page, text that is not JSON and an empty body all give FALLBACK_MESSAGE and a
  // warning, whatever the status. A JSON body with a message is used as it stands, with no
  // warning, even under a 404.
  const Case cases[] = {
      {500, "<html><body>Internal Server Error</body></html>", "text/html", FALLBACK_MESSAGE, true},
      {404, R"({"message": "x"})", "application/json", "x", false},
      {200, "no es json", "text/plain", FALLBACK_MESSAGE, true},
      {200, "", "application/json", FALLBACK_MESSAGE, true},
  };
  // The handler reads cases[i] through its reference to i, so the loop counter also chooses the
  // answer the server gives.
  int i = 0;
  server_->server().Post(CHECK_PATH, [&](const httplib::Request&, httplib::Response& res) {
    res.status = cases[i].status;
    res.set_content(cases[i].body, cases[i].type);
  });
  server_->start();
  for (; i < static_cast<int>(std::size(cases)); ++i) {
    // The log is emptied before each case so that the warning check sees only this call.
    log_.str("");
    UpdateInfo info = check_for_updates(server_->base_url());
    EXPECT_FALSE(info.update_available) << cases[i].body;
    EXPECT_EQ(info.current_version, "1.0.0.2");
    EXPECT_EQ(info.message, cases[i].message) << cases[i].body;
    EXPECT_EQ(log_.str().find("[WARNING] app.core.services.update_client: No se pudo consultar updates: ") !=
                  std::string::npos,
              cases[i].warned)
        << log_.str();
  }
}

TEST_F(UpdateService, UnreachableServiceGivesTheFallback) {
  // Port 1 on the loopback address gives a refused connection; the client logs a warning and
  // returns the fallback instead of throwing.
  UpdateInfo info = check_for_updates("http://127.0.0.1:1");
  EXPECT_FALSE(info.update_available);
  EXPECT_EQ(info.message, FALLBACK_MESSAGE);
  EXPECT_NE(log_.str().find("No se pudo consultar updates: "), std::string::npos) << log_.str();
}

TEST_F(UpdateService, RedirectsAreNotFollowed) {
  std::atomic<int> elsewhere{0};
  // The 307 to /otro is not followed: elsewhere staying 0 shows that /otro was never asked, and
  // the redirect itself is read as no update.
  server_->server().Post(
      CHECK_PATH, [](const httplib::Request&, httplib::Response& res) { res.set_redirect("/otro", 307); });
  server_->server().Post("/otro", [&](const httplib::Request&, httplib::Response& res) {
    ++elsewhere;
    res.set_content(R"({"update_available": true})", "application/json");
  });
  server_->start();
  UpdateInfo info = check_for_updates(server_->base_url());
  EXPECT_FALSE(info.update_available);
  EXPECT_EQ(elsewhere, 0);
}

TEST_F(UpdateService, JsonThatIsNoObjectIsLeftToTheCaller) {
  // Valid JSON that is an array rather than an object is not turned into the fallback;
  // check_for_updates throws RuntimeError and leaves the case to its caller.
  answer(200, R"(["update_available", true])");
  server_->start();
  EXPECT_THROW(check_for_updates(server_->base_url()), RuntimeError);
}

class Download : public UpdateService {
 protected:
  void SetUp() override {
    UpdateService::SetUp();
    // The same handler serves the release path and the root, so each of them returns
    // installer_bytes().
    auto serve = [](const httplib::Request&, httplib::Response& res) {
      res.set_content(installer_bytes(), "application/octet-stream");
    };
    server_->server().Get("/releases/Setup-1.0.1.0.exe", serve);
    server_->server().Get("/", serve);
    server_->server().Get("/latest", [](const httplib::Request&, httplib::Response& res) {
      res.set_redirect("/releases/Setup-1.0.1.0.exe");
    });
    server_->server().Get("/missing.exe", [](const httplib::Request&, httplib::Response& res) {
      res.status = 404;
      res.set_content("not here", "text/plain");
    });
    server_->server().Get("/caido/Setup-1.0.1.0.exe", [](const httplib::Request&, httplib::Response& res) {
      res.status = 503;
      res.set_content("<html>mantenimiento</html>", "text/html");
    });
    // Announces the whole installer, sends half of it and hangs up.
    server_->server().Get("/cortado/Setup-1.0.1.0.exe", [](const httplib::Request&, httplib::Response& res) {
      // The provider announces 1 << 20 bytes but returns false once the offset reaches 1 << 19.
      // That happens after eight blocks of 1 << 16, so the client sees the connection close short
      // of the declared length.
      res.set_content_provider(1 << 20, "application/octet-stream",
                               [](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                                 if (offset >= (1 << 19)) return false;
                                 const std::string block(1 << 16, 'x');
                                 return sink.write(block.data(), block.size());
                               });
    });
    server_->start();
  }

  // Builds an UpdateInfo that points at a path on this server, with or without an announced
  // checksum.
  UpdateInfo info(const std::string& path, std::optional<std::string> sha = std::nullopt) {
    UpdateInfo i;
    i.update_available = true;
    i.latest_version = "1.0.1.0";
    i.download_url = server_->base_url() + path;
    i.checksum_sha256 = std::move(sha);
    return i;
  }

  std::string sha() { return kInstallerSha; }
};

TEST_F(Download, SavesUnderTheUrlNameAndAcceptsAnUpperCaseChecksum) {
  std::string expected = sha();
  std::string upper = expected;
  // Upper-casing the expected hex shows that the checksum comparison ignores case.
  std::transform(upper.begin(), upper.end(), upper.begin(), ::toupper);
  fs::path got = download_update(info("/releases/Setup-1.0.1.0.exe", upper));
  // With no destination given, the file is named after the last segment of the URL and placed in
  // the update folder.
  EXPECT_EQ(got, updates() / "Setup-1.0.1.0.exe");
  EXPECT_EQ(test::read_file(got), installer_bytes());
  // The success log quotes the first 16 characters of the lower-case checksum, even though the
  // announced one was upper case.
  EXPECT_NE(
      log_.str().find("[INFO] app.core.services.update_client: Checksum SHA-256 verificado correctamente: " +
                      expected.substr(0, 16) + "\n"),
      std::string::npos)
      << log_.str();
  struct stat st {};
  ASSERT_EQ(::stat(updates().c_str(), &st), 0);
  // The update folder the download creates has mode 0700: owner only.
  EXPECT_EQ(st.st_mode & 0777, 0700u);
}

TEST_F(Download, MismatchDeletesTheFileAndSaysWhatWasExpected) {
  // This is a 64-character wrong checksum. The message quotes its first 12 characters as given,
  // ABCDEF012345, and the first 12 of the real one, each followed by an ellipsis.
  std::string wrong = "ABCDEF0123456789" + std::string(48, '0');
  try {
    download_update(info("/releases/Setup-1.0.1.0.exe", wrong));
    FAIL() << "a mismatching file was accepted";
  } catch (const RuntimeError& e) {
    EXPECT_EQ(std::string(e.what()), "Checksum del update no coincide. Esperado ABCDEF012345..., obtenido " +
                                         sha().substr(0, 12) + "... El archivo pudo estar corrupto.");
  }
  EXPECT_FALSE(fs::exists(updates() / "Setup-1.0.1.0.exe"));
  // After a mismatch, no temporary file is left either, not just no target file.
  EXPECT_TRUE(fs::is_empty(updates()));
}

TEST_F(Download, FollowsRedirectsAndWritesToAGivenDestination) {
  fs::path dest = dir_ / "elegido.bin";
  // /latest redirects to the release path; downloads follow the redirect, unlike the check
  // request.
  fs::path got = download_update(info("/latest", sha()), dest);
  EXPECT_EQ(got, dest);
  EXPECT_EQ(test::read_file(dest), installer_bytes());
  EXPECT_TRUE(fs::is_directory(updates()));  // made even when a destination is given
  // Without an announced checksum the file is returned as it came.
  EXPECT_EQ(test::read_file(download_update(info("/latest"))), installer_bytes());
  // Without a given destination, the name comes from the URL as requested (/latest), not from the
  // one it was redirected to.
  EXPECT_TRUE(fs::exists(updates() / "latest"));
}

TEST_F(Download, FailuresCarryTheUsersMessage) {
  // A default UpdateInfo has no download_url and is refused with the user's message; an empty
  // string is refused the same way.
  UpdateInfo no_url;
  EXPECT_THROW(
      {
        try {
          download_update(no_url);
        } catch (const RuntimeError& e) {
          EXPECT_STREQ(e.what(), "El update no tiene URL de descarga.");
          throw;
        }
      },
      RuntimeError);
  no_url.download_url = "";
  EXPECT_THROW(download_update(no_url), RuntimeError);

  try {
    download_update(info("/missing.exe"));
    FAIL();
  } catch (const RuntimeError& e) {
    // A 404 becomes a RuntimeError that carries the status number, and the error page is not saved
    // under the URL's name.
    EXPECT_STREQ(e.what(), "Error descargando update: HTTP 404");
  }
  EXPECT_FALSE(fs::exists(updates() / "missing.exe"));  // the error page is no installer

  UpdateInfo refused = info("/x.exe");
  // Port 1 on the loopback address gives a refused connection.
  refused.download_url = "http://127.0.0.1:1/x.exe";
  try {
    download_update(refused);
    FAIL();
  } catch (const RuntimeError& e) {
    // A refused connection's message starts with the same prefix, and the rest comes from the
    // transport, so only the prefix is checked.
    EXPECT_EQ(std::string(e.what()).rfind("Error descargando update: ", 0), 0u) << e.what();
  }
}

// An installer downloaded earlier under the same name survives every kind of failed download, and the
// failed one leaves nothing of its own in the folder.
TEST_F(Download, AFailedDownloadLeavesAnEarlierInstallerAsItWas) {
  struct Case {
    const char* what;
    std::string url;
    std::optional<std::string> sha;
    bool given_destination;
    std::string message_starts;
  };
  const std::string base = server_->base_url();
  const std::vector<Case> cases = {
      {"refused connection", "http://127.0.0.1:1/Setup-1.0.1.0.exe", std::nullopt, false,
       "Error descargando update: "},
      {"refused connection, given destination", "http://127.0.0.1:1/Setup-1.0.1.0.exe", std::nullopt, true,
       "Error descargando update: "},
      {"HTTP error", base + "/caido/Setup-1.0.1.0.exe", std::nullopt, false,
       "Error descargando update: HTTP 503"},
      {"HTTP error, given destination", base + "/caido/Setup-1.0.1.0.exe", std::nullopt, true,
       "Error descargando update: HTTP 503"},
      {"cut off mid-transfer", base + "/cortado/Setup-1.0.1.0.exe", std::nullopt, false,
       "Error descargando update: "},
      {"checksum mismatch", base + "/releases/Setup-1.0.1.0.exe", std::string(64, '0'), false,
       "Checksum del update no coincide."},
      {"checksum mismatch, given destination", base + "/releases/Setup-1.0.1.0.exe", std::string(64, '0'),
       true, "Checksum del update no coincide."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // With given_destination the earlier file is itself the destination, so a failed download must
    // not overwrite the very path it was asked to write.
    const fs::path folder = c.given_destination ? dir_ / "elegida" : updates();
    // The folder is rebuilt for each case, so that a file left by an earlier case cannot pass for
    // one left by this case.
    fs::remove_all(folder);
    fs::create_directories(folder);
    const fs::path earlier = folder / "Setup-1.0.1.0.exe";
    test::write_file(earlier, "instalador anterior, ya verificado");

    UpdateInfo i;
    i.download_url = c.url;
    i.checksum_sha256 = c.sha;
    try {
      if (c.given_destination)
        download_update(i, earlier);
      else
        download_update(i);
      ADD_FAILURE() << "the download was accepted";
    } catch (const RuntimeError& e) {
      EXPECT_EQ(std::string(e.what()).rfind(c.message_starts, 0), 0u) << e.what();
    }
    EXPECT_EQ(test::read_file(earlier), "instalador anterior, ya verificado");
    std::vector<std::string> left;
    for (const auto& entry : fs::directory_iterator(folder)) left.push_back(entry.path().filename().string());
    // Only the earlier installer may remain; any partial or temporary file beside it fails the
    // case.
    EXPECT_EQ(left, std::vector<std::string>{"Setup-1.0.1.0.exe"});
  }
}

// A good download replaces an earlier file of the same name, and only the installer is left.
TEST_F(Download, AGoodDownloadReplacesAnEarlierFile) {
  fs::create_directories(updates());
  // The earlier file is longer than the new one, so a write that kept the old length would leave
  // trailing bytes and read back differently.
  test::write_file(updates() / "Setup-1.0.1.0.exe", "una versión anterior, más larga que la nueva");
  fs::path got = download_update(info("/releases/Setup-1.0.1.0.exe", sha()));
  EXPECT_EQ(test::read_file(got), installer_bytes());
  std::vector<fs::path> left(fs::directory_iterator(updates()), fs::directory_iterator{});
  EXPECT_EQ(left, std::vector<fs::path>{updates() / "Setup-1.0.1.0.exe"});
}

TEST_F(Download, AUrlEndingInDotDotStaysInTheUpdateFolder) {
  // A last segment of ".." would name the parent folder; the client names the file update.exe
  // instead and writes nothing outside the update folder.
  fs::path got = download_update(info("/releases/.."));
  EXPECT_EQ(got, updates() / "update.exe");
  EXPECT_EQ(test::read_file(got), installer_bytes());
  EXPECT_FALSE(fs::exists(dir_ / "tmp" / "releases"));
}

TEST_F(Download, RefusesAnUpdateFolderThatIsALink) {
  fs::create_directories(dir_ / "ajena");
  // The update folder is made a symbolic link to another directory; the download must throw and
  // write nothing through the link.
  fs::create_directory_symlink(dir_ / "ajena", updates());
  EXPECT_THROW(download_update(info("/releases/Setup-1.0.1.0.exe")), RuntimeError);
  EXPECT_TRUE(fs::is_empty(dir_ / "ajena"));
}

TEST_F(Download, AnOpenUpdateFolderIsClosedToOthers) {
  fs::create_directories(updates());
  // A folder that already exists with every permission bit set is narrowed back to 0700 by the
  // download.
  fs::permissions(updates(), fs::perms::all);
  download_update(info("/releases/Setup-1.0.1.0.exe"));
  struct stat st {};
  ASSERT_EQ(::stat(updates().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
}

TEST(UpdateFileName, TakenFromTheLastSegmentOrDefaulted) {
  struct Case {
    const char* url;
    const char* name;
  };
  // A trailing slash is dropped, and a query or fragment is cut off even when it holds a slash.
  // Dot segments, backslashes, control characters and URLs with no usable segment give update.exe.
  // Percent-encoded text is kept undecoded.
  const Case cases[] = {
      {"https://u.example/releases/Setup-1.0.1.0.exe", "Setup-1.0.1.0.exe"},
      {"https://u.example/releases/Setup.exe/", "Setup.exe"},
      {"https://u.example/d/Setup.exe?token=a/b#frag", "Setup.exe"},
      {"https://u.example/d/..", "update.exe"},
      {"https://u.example/d/../", "update.exe"},
      {"https://u.example/d/.", "update.exe"},
      {"https://u.example/d/a\\..\\b.exe", "update.exe"},
      {"https://u.example/d/line\nbreak", "update.exe"},
      {"https://u.example/d/%2e%2e%2fetc", "%2e%2e%2fetc"},
      {"", "update.exe"},
      {"///", "update.exe"},
  };
  for (const auto& c : cases) EXPECT_EQ(detail::file_name_from_url(c.url), c.name) << c.url;
}

TEST(UpdateChecksum, LowerCaseHexOfTheWholeFile) {
  TempDir dir;
  test::write_file(dir / "vacio", "");
  // An empty file is still hashed rather than rejected, and its digest comes out as lower-case
  // hex.
  EXPECT_EQ(file_checksum(dir / "vacio"), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  // Larger than one read block, so the blocks are chained.
  test::write_file(dir / "grande", std::string(3 * CHUNK_SIZE + 7, 'a'));
  EXPECT_EQ(file_checksum(dir / "grande"),
            "7a30292644f6cc84b00d5b155c462234f8c053eceb2ad592fc4915351ce57fc9");
  // A missing file throws IOError, not the RuntimeError of the download paths.
  EXPECT_THROW(file_checksum(dir / "no-existe"), IOError);
}

}  // namespace
}  // namespace orvanta::update_client
