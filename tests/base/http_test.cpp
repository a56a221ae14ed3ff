/*
 * Runs the HTTP client against a local HTTPS server signed by a test CA. The fixture builds the CA
 * and server, then registers handlers that echo, redirect, fail, sleep, stall, trickle or serve
 * compressible bodies, and only then starts the server. req() fills in the URL and CA file, and
 * each test adjusts the rest. The tests pin down which outcomes come back as a Response status and
 * which raise TransportError. The errors cover certificate failures, time, stall and rate limits,
 * size caps measured after decompression, refused connections and other schemes.
 */
#include "app/core/base/http.h"

#include <gtest/gtest.h>
#include <httplib.h>

#include <thread>

#include "tests/support/local_server.h"
#include "tests/support/test_support.h"

namespace orvanta::http {
namespace {

using test::LocalServer;
using test::TempDir;

class Https : public ::testing::Test {
 protected:
  void SetUp() override {
    ca_ = test::make_test_ca(dir_ / "ca");
    server_ = LocalServer::https(ca_);
    auto& s = server_->server();
    s.Post("/echo", [](const httplib::Request& req, httplib::Response& res) {
      res.set_content("got " + req.body + " as " + req.get_header_value("Content-Type") + " action " +
                          req.get_header_value("SOAPAction"),
                      "text/plain");
    });
    // The redirect points to /file, so following it ends with status 200 and 200000 bytes.
    s.Get("/moved", [](const httplib::Request&, httplib::Response& res) { res.set_redirect("/file"); });
    s.Get("/file", [](const httplib::Request&, httplib::Response& res) {
      res.set_content(std::string(200000, 'x'), "application/octet-stream");
    });
    s.Get("/missing", [](const httplib::Request&, httplib::Response& res) {
      res.status = 404;
      res.set_content("{\"message\": \"no\"}", "application/json");
    });
    // Late by three times the stall limit used below, so a busy machine that wakes curl late still
    // sees no answer when it checks.
    s.Get("/slow", [](const httplib::Request&, httplib::Response& res) {
      std::this_thread::sleep_for(std::chrono::milliseconds(3000));
      res.set_content("late", "text/plain");
    });
    s.Get("/stall", [](const httplib::Request&, httplib::Response& res) {
      res.set_chunked_content_provider("application/octet-stream",
                                       [](size_t offset, httplib::DataSink& sink) {
                                         // The first call sends one byte, so the transfer has
                                         // started. The next call sleeps 4 s before ending, longer
                                         // than the 1 s stall limit used below.
                                         if (offset == 0) return sink.write("a", 1);
                                         std::this_thread::sleep_for(std::chrono::milliseconds(4000));
                                         sink.done();
                                         return true;
                                       });
    });
    // Text is sent compressed to a client that accepts it (the test server compresses on its own).
    s.Get("/bomb", [](const httplib::Request&, httplib::Response& res) {
      res.set_content(std::string(64u << 20, ' '), "text/xml");
    });
    s.Get("/text", [](const httplib::Request&, httplib::Response& res) {
      res.set_content(std::string(200000, 'x'), "text/plain");
    });
    // Two bytes at a time, a third of a second apart: some 7 bytes a second.
    s.Get("/trickle", [](const httplib::Request&, httplib::Response& res) {
      res.set_chunked_content_provider("application/octet-stream",
                                       [](size_t offset, httplib::DataSink& sink) {
                                         // Ten writes of two bytes make 20 bytes, taking about 3 s
                                         // in all at 300 ms per write.
                                         if (offset >= 20) {
                                           sink.done();
                                           return true;
                                         }
                                         std::this_thread::sleep_for(std::chrono::milliseconds(300));
                                         return sink.write("ab", 2);
                                       });
    });
    server_->start();
  }

  Request req(const std::string& path) {
    Request r;
    // base_url comes from the started server, so req() is only usable after SetUp.
    r.url = server_->base_url() + path;
    r.ca_file = ca_.ca_cert;
    return r;
  }

  TempDir dir_;
  test::TestCa ca_;
  std::unique_ptr<LocalServer> server_;
};

TEST_F(Https, PostSendsBodyAndHeadersAndVerifiesAgainstTheGivenCa) {
  Request r = req("/echo");
  r.body = "<x/>";
  r.headers = {{"Content-Type", "text/xml; charset=utf-8"}, {"SOAPAction", "\"urn:op\""}};
  Response res = post(r);
  EXPECT_EQ(res.status, 200);
  EXPECT_EQ(res.body, "got <x/> as text/xml; charset=utf-8 action \"urn:op\"");
  // Header lookup ignores letter case: the server sent the header as Content-Type.
  EXPECT_EQ(res.header("content-type"), "text/plain");
}

TEST_F(Https, UntrustedServerIsRefused) {
  Request r = req("/echo");
  // A CA with another name cannot verify the server's certificate, so the handshake fails.
  r.ca_file = test::make_test_ca(dir_ / "other", "Another CA").ca_cert;
  try {
    post(r);
    FAIL();
  } catch (const TransportError& e) {
    // rfind with position 0 returning 0 tests that the message starts with this prefix. The rest
    // comes from curl and may vary.
    EXPECT_EQ(std::string(e.what()).rfind("no se pudo establecer una conexión segura con 127.0.0.1 (", 0), 0u)
        << e.what();
  }
  r.ca_file.reset();  // the system's authorities do not know the test CA either
  EXPECT_THROW(post(r), TransportError);
}

TEST_F(Https, RedirectsOnlyWhenAsked) {
  Request r = req("/moved");
  Response not_followed = get(r);
  // The 302 is returned as it is; redirects are not followed by default.
  EXPECT_EQ(not_followed.status, 302);
  r.follow_redirects = true;
  Response followed = get(r);
  EXPECT_EQ(followed.status, 200);
  EXPECT_EQ(followed.body.size(), 200000u);
}

TEST_F(Https, ErrorStatusIsReturnedNotThrown) {
  Response res = get(req("/missing"));
  // The error body is still delivered in full.
  EXPECT_EQ(res.status, 404);
  EXPECT_EQ(res.body, "{\"message\": \"no\"}");
}

TEST_F(Https, TimeLimitAndSizeLimitAreTransportErrors) {
  Request slow = req("/slow");
  slow.timeout = std::chrono::milliseconds(300);
  try {
    get(slow);
    FAIL();
  } catch (const TransportError& e) {
    // Said in Spanish, curl's words kept for whoever looks into it.
    EXPECT_EQ(std::string(e.what()).rfind("el servidor 127.0.0.1 no respondió a tiempo (", 0), 0u)
        << e.what();
    // Matches either "timed out" or "Timed out" in curl's own text.
    EXPECT_NE(std::string(e.what()).find("imed out"), std::string::npos) << e.what();
  }
  Request big = req("/file");
  big.max_body_bytes = 1000;
  // 200000 bytes against a cap of 1000.
  EXPECT_THROW(get(big), TransportError);
}

TEST_F(Https, StallLimitEndsATransferThatStopsMoving) {
  Request r = req("/stall");
  // Zero turns off the overall time limit here, leaving only the stall limit in force.
  r.timeout = std::chrono::milliseconds(0);
  r.stall_timeout = std::chrono::milliseconds(1000);
  // The server would finish the body after its pause; only the stall limit makes this fail.
  EXPECT_THROW(get_to_file(r, dir_ / "stalled.bin"), TransportError);
}

TEST_F(Https, StallLimitEndsAnExchangeThatWaitsTooLongForTheAnswer) {
  Request slow = req("/slow");
  // The 20 s overall limit is far beyond the 3 s sleep, so only the 1 s stall limit can end the
  // wait. curl reports that as too slow.
  slow.timeout = std::chrono::milliseconds(20000);
  slow.stall_timeout = std::chrono::milliseconds(1000);
  try {
    get(slow);
    FAIL();
  } catch (const TransportError& e) {
    EXPECT_NE(std::string(e.what()).find("too slow"), std::string::npos) << e.what();
  }
}

TEST_F(Https, StreamsToAFileWithProgress) {
  Request r = req("/moved");
  r.follow_redirects = true;
  std::uint64_t last = 0;
  int calls = 0;
  // The callback receives the running byte count. Each call must report more than the last, and
  // the final count equals the body size.
  long status = get_to_file(r, dir_ / "out.bin", [&](std::uint64_t n) {
    EXPECT_GT(n, last);
    last = n;
    ++calls;
  });
  EXPECT_EQ(status, 200);
  EXPECT_EQ(test::read_file(dir_ / "out.bin"), std::string(200000, 'x'));
  EXPECT_EQ(last, 200000u);
  EXPECT_GE(calls, 1);
}

// The limits hold for what an encoded answer inflates to, not for the bytes on the wire.
TEST_F(Https, EncodedAnswersAreBoundedByWhatTheyInflateTo) {
  Request text = req("/text");
  Response plain = get(text);
  // Without compression, the decompression limits checked below would not be exercised.
  EXPECT_TRUE(plain.header("content-encoding").has_value()) << "the server did not compress";
  EXPECT_EQ(plain.body, std::string(200000, 'x'));
  text.max_body_bytes = 100000;
  // The 100000 cap applies to the 200000 inflated bytes, though far fewer bytes cross the wire.
  EXPECT_THROW(get(text), TransportError);

  // 64 MB of blanks in some tens of kilobytes: refused long before the size limit, whatever it is.
  Request bomb = req("/bomb");
  // 1 GiB is well above 64 MB, so only the 100 to 1 expansion check can refuse this answer.
  bomb.max_body_bytes = 1ull << 30;
  try {
    get(bomb);
    FAIL();
  } catch (const TransportError& e) {
    EXPECT_EQ(std::string(e.what()),
              "la respuesta comprimida se expande más de 100 a 1; se rechaza como maliciosa");
  }
}

TEST_F(Https, AnAnswerThatTricklesBelowTheMinimumRateIsGivenUp) {
  Request r = req("/trickle");
  r.timeout = std::chrono::milliseconds(0);
  r.stall_timeout = std::chrono::milliseconds(30000);  // bytes keep moving: only the rate check can stop it
  r.min_rate_bytes = 100;
  // About 20 bytes over 3 s never reach 100 bytes in any 1 s window.
  r.min_rate_window = std::chrono::milliseconds(1000);
  try {
    get(r);
    FAIL();
  } catch (const TransportError& e) {
    EXPECT_EQ(std::string(e.what()),
              "la respuesta llega a menos de 100 bytes por segundo durante 1 s; se cancela");
  }
  // Without the check the same answer completes.
  r.min_rate_bytes = 0;
  EXPECT_EQ(get(r).body.size(), 20u);
}

TEST(Http, ConnectionRefusedAndOtherSchemes) {
  Request r;
  // Port 1 on loopback normally has no listener, so the connection is refused.
  r.url = "http://127.0.0.1:1/nothing";
  try {
    get(r);
    FAIL();
  } catch (const TransportError& e) {
    EXPECT_EQ(std::string(e.what()).rfind("el servidor 127.0.0.1 no acepta conexiones (", 0), 0u) << e.what();
  }
  r.url = "file:///etc/passwd";
  // A file: URL raises TransportError instead of reading the local file.
  EXPECT_THROW(get(r), TransportError);
}

}  // namespace
}  // namespace orvanta::http
