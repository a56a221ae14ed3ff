#pragma once

// Real HTTP(S) servers on 127.0.0.1 for tests: fake SAT and update services speak through these.

#include <filesystem>
#include <memory>
#include <string>
#include <thread>

namespace httplib {
class Server;
}

namespace orvanta::test {

// A certificate authority made for one test, and a server certificate it signed for 127.0.0.1 and
// localhost. All files are PEM in `dir`.
struct TestCa {
  std::filesystem::path ca_cert;
  std::filesystem::path server_cert;
  std::filesystem::path server_key;
};
TestCa make_test_ca(const std::filesystem::path& dir, const std::string& name = "Orvanta Test CA");

// A server listening on 127.0.0.1 on a free port, in a thread of its own; stopped on destruction.
// Register handlers on server() before start().
class LocalServer {
 public:
  static std::unique_ptr<LocalServer> http();
  static std::unique_ptr<LocalServer> https(const TestCa& ca);
  ~LocalServer();
  LocalServer(const LocalServer&) = delete;
  LocalServer& operator=(const LocalServer&) = delete;

  httplib::Server& server() { return *server_; }
  void start();
  int port() const { return port_; }
  // "http://127.0.0.1:PORT" or "https://127.0.0.1:PORT"
  std::string base_url() const;

 private:
  LocalServer(std::unique_ptr<httplib::Server> server, bool tls);
  std::unique_ptr<httplib::Server> server_;
  bool tls_;
  int port_ = 0;
  std::thread thread_;
};

}  // namespace orvanta::test
