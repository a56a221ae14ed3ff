#include "tests/support/local_server.h"

#include <httplib.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <chrono>
#include <cstdio>
#include <stdexcept>

namespace fs = std::filesystem;

namespace orvanta::test {
namespace {

using KeyPtr = std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)>;
using CertPtr = std::unique_ptr<X509, decltype(&X509_free)>;

// A P-256 EC key. Failure throws, and KeyPtr frees the key on every path.
KeyPtr make_key() {
  EVP_PKEY* k = EVP_EC_gen("P-256");
  if (!k) throw std::runtime_error("EC key generation failed");
  return KeyPtr(k, EVP_PKEY_free);
}

// The context names the issuer and the subject certificate, which some extension values draw on. A
// self-signed certificate passes itself as both.
void add_ext(X509* cert, X509* issuer, int nid, const char* value) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
  X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
  if (!ext) throw std::runtime_error("bad extension");
  X509_add_ext(cert, ext, -1);
  X509_EXTENSION_free(ext);
}

CertPtr make_cert(EVP_PKEY* key, const std::string& cn, X509* issuer, EVP_PKEY* issuer_key, bool is_ca,
                  long serial) {
  CertPtr cert(X509_new(), X509_free);
  X509_set_version(cert.get(), 2);
  ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), serial);
  X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600);
  X509_gmtime_adj(X509_getm_notAfter(cert.get()), 60L * 60 * 24 * 30);
  X509_set_pubkey(cert.get(), key);
  X509_NAME* name = X509_get_subject_name(cert.get());
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_UTF8, reinterpret_cast<const unsigned char*>(cn.c_str()),
                             -1, -1, 0);
  X509_set_issuer_name(cert.get(), issuer ? X509_get_subject_name(issuer) : name);
  X509* iss = issuer ? issuer : cert.get();
  if (is_ca) {
    add_ext(cert.get(), iss, NID_basic_constraints, "critical,CA:TRUE");
    add_ext(cert.get(), iss, NID_key_usage, "critical,keyCertSign,cRLSign");
    add_ext(cert.get(), iss, NID_subject_key_identifier, "hash");
  } else {
    add_ext(cert.get(), iss, NID_basic_constraints, "CA:FALSE");
    add_ext(cert.get(), iss, NID_subject_alt_name, "IP:127.0.0.1,DNS:localhost");
    add_ext(cert.get(), iss, NID_ext_key_usage, "serverAuth");
  }
  if (!X509_sign(cert.get(), issuer_key ? issuer_key : key, EVP_sha256()))
    throw std::runtime_error("sign failed");
  return cert;
}

void write_pem_cert(const fs::path& path, X509* cert) {
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) throw std::runtime_error("cannot write " + path.string());
  PEM_write_X509(f, cert);
  std::fclose(f);
}

void write_pem_key(const fs::path& path, EVP_PKEY* key) {
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) throw std::runtime_error("cannot write " + path.string());
  PEM_write_PrivateKey(f, key, nullptr, nullptr, 0, nullptr, nullptr);
  std::fclose(f);
}

}  // namespace

// Serial 1 goes to the CA and 2 to the server certificate. The files are ca.pem, server.pem and
// server.key inside dir.
TestCa make_test_ca(const fs::path& dir, const std::string& name) {
  fs::create_directories(dir);
  KeyPtr ca_key = make_key();
  CertPtr ca = make_cert(ca_key.get(), name, nullptr, nullptr, true, 1);
  KeyPtr srv_key = make_key();
  CertPtr srv = make_cert(srv_key.get(), "127.0.0.1", ca.get(), ca_key.get(), false, 2);
  TestCa out{dir / "ca.pem", dir / "server.pem", dir / "server.key"};
  write_pem_cert(out.ca_cert, ca.get());
  write_pem_cert(out.server_cert, srv.get());
  write_pem_key(out.server_key, srv_key.get());
  return out;
}

LocalServer::LocalServer(std::unique_ptr<httplib::Server> server, bool tls)
    : server_(std::move(server)), tls_(tls) {}

// The constructor is private, so this uses new rather than make_unique.
std::unique_ptr<LocalServer> LocalServer::http() {
  return std::unique_ptr<LocalServer>(new LocalServer(std::make_unique<httplib::Server>(), false));
}

// is_valid() is false when the certificate or the key cannot be loaded.
std::unique_ptr<LocalServer> LocalServer::https(const TestCa& ca) {
  auto srv = std::make_unique<httplib::SSLServer>(ca.server_cert.c_str(), ca.server_key.c_str());
  if (!srv->is_valid()) throw std::runtime_error("TLS server could not load its certificate");
  return std::unique_ptr<LocalServer>(new LocalServer(std::move(srv), true));
}

void LocalServer::start() {
  // An answer goes out as headers and body in two writes; with Nagle's rule the body waited for the
  // client's delayed acknowledgement, 40 ms on every request.
  server_->set_tcp_nodelay(true);
  // Port 0 or below means binding failed. Otherwise this is the port the system chose, which
  // base_url reports.
  port_ = server_->bind_to_any_port("127.0.0.1");
  if (port_ <= 0) throw std::runtime_error("cannot bind a port on 127.0.0.1");
  thread_ = std::thread([this] { server_->listen_after_bind(); });
  // Polls every 2 ms for up to 10 s, so requests sent once start() returns find a running server.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!server_->is_running()) {
    if (std::chrono::steady_clock::now() > deadline) throw std::runtime_error("test server did not start");
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
}

std::string LocalServer::base_url() const {
  return std::string(tls_ ? "https" : "http") + "://127.0.0.1:" + std::to_string(port_);
}

// stop() makes listen_after_bind return, so the join ends.
LocalServer::~LocalServer() {
  server_->stop();
  if (thread_.joinable()) thread_.join();
}

}  // namespace orvanta::test
