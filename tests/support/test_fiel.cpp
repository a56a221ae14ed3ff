/*
 * Produces throwaway e.firma material for tests: an RSA key, a certificate for it signed by a test
 * CA, and the key in every encoding the program may be handed. make_test_fiel takes a key from
 * test_rsa and issues the certificate under the process's shared CA, or under a CA built from
 * options.issuer. It then encodes the key and certificate and registers the password and key
 * slices with secrets, so a later leak fails the test. Every OpenSSL failure becomes a
 * std::runtime_error through fail.
 */
#include "tests/support/test_fiel.h"

#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/objects.h>
#include <openssl/pem.h>
#include <openssl/pkcs12.h>
#include <openssl/rand.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <stdexcept>

#include "tests/support/secrets.h"
#include "tests/support/test_support.h"

namespace orvanta::test {
namespace {

namespace fs = std::filesystem;

struct KeyFree {
  void operator()(EVP_PKEY* k) const noexcept { EVP_PKEY_free(k); }
};
struct CertFree {
  void operator()(X509* c) const noexcept { X509_free(c); }
};
struct NameFree {
  void operator()(X509_NAME* n) const noexcept { X509_NAME_free(n); }
};
struct BioFree {
  void operator()(BIO* b) const noexcept { BIO_free(b); }
};
using KeyPtr = std::unique_ptr<EVP_PKEY, KeyFree>;
using CertPtr = std::unique_ptr<X509, CertFree>;
using NamePtr = std::unique_ptr<X509_NAME, NameFree>;
using BioPtr = std::unique_ptr<BIO, BioFree>;

// Reports the oldest queued OpenSSL error, if there is one, then clears the queue so a later
// failure does not show this one's cause. buf stays empty when nothing was queued.
[[noreturn]] void fail(const std::string& what) {
  char buf[256] = "";
  if (unsigned long e = ERR_get_error()) ERR_error_string_n(e, buf, sizeof buf);
  ERR_clear_error();
  throw std::runtime_error("test e.firma: " + what + ": " + buf);
}

KeyPtr generate_rsa(int bits) {
  KeyPtr key(EVP_RSA_gen(static_cast<unsigned>(bits)));
  if (!key) fail("RSA key generation");
  return key;
}

// An RSA key costs about half a second to generate, and every test case runs in a process of its own,
// so 2048-bit keys are kept in the build folder once generated. A process is handed the stored keys in
// order (the CA's apart), so the keys within one test always differ, while the processes of a run, and
// later runs, reuse them. A stored key that does not read back is generated again.
KeyPtr stored_rsa_2048(const std::string& name) {
  const fs::path dir = ORVANTA_TEST_KEY_DIR;
  const fs::path file = dir / (name + ".pem");
  if (std::FILE* f = std::fopen(file.c_str(), "rb")) {
    EVP_PKEY* k = PEM_read_PrivateKey(f, nullptr, nullptr, nullptr);
    std::fclose(f);
    // A file that cannot be read, or that holds a key of another size, falls through to
    // generation. Clearing the error queue keeps that read failure out of a later fail() message.
    if (k && EVP_PKEY_get_bits(k) == 2048) return KeyPtr(k);
    EVP_PKEY_free(k);
    ERR_clear_error();
  }
  KeyPtr key = generate_rsa(2048);
  std::error_code ec;
  fs::create_directories(dir, ec);
  // Written aside and renamed, so a process running beside this one never reads half a key.
  const fs::path tmp = dir / (name + ".pem." + std::to_string(::getpid()) + ".tmp");
  if (std::FILE* f = std::fopen(tmp.c_str(), "wb")) {
    const bool ok = PEM_write_PrivateKey(f, key.get(), nullptr, nullptr, 0, nullptr, nullptr) == 1;
    const bool closed = std::fclose(f) == 0;
    // Only a fully written file is renamed into place; remove then deletes the temporary file if
    // the rename did not happen. Cache errors are ignored through ec, so the new key is returned
    // either way.
    if (ok && closed) fs::rename(tmp, file, ec);
    fs::remove(tmp, ec);
  }
  return key;
}

KeyPtr test_rsa(int bits) {
  // A process-wide counter: the first 2048-bit request gets rsa2048-0, the next rsa2048-1, and so
  // on, so two keys in one process never share a file. Keys of other sizes are generated fresh on
  // every call.
  static std::atomic<int> next{0};
  if (bits != 2048) return generate_rsa(bits);
  return stored_rsa_2048("rsa2048-" + std::to_string(next.fetch_add(1)));
}

// A type that starts with '+' adds its value to the previous attribute's RDN (set −1) instead of
// opening a new RDN (set 0). For example, {"+OU", "x"} after {"O", "y"} yields one RDN that holds
// both. Unknown types fail.
NamePtr build_name(const DistinguishedName& attrs) {
  NamePtr name(X509_NAME_new());
  if (!name) fail("X509_NAME_new");
  for (const auto& [raw_type, value] : attrs) {
    const bool joins_previous = !raw_type.empty() && raw_type[0] == '+';
    const std::string type = joins_previous ? raw_type.substr(1) : raw_type;
    ASN1_OBJECT* obj = OBJ_txt2obj(type.c_str(), 0);
    if (!obj) fail("unknown attribute type " + type);
    int ok = X509_NAME_add_entry_by_OBJ(name.get(), obj, MBSTRING_UTF8,
                                        reinterpret_cast<const unsigned char*>(value.data()),
                                        static_cast<int>(value.size()), -1, joins_previous ? -1 : 0);
    ASN1_OBJECT_free(obj);
    if (ok != 1) fail("adding " + type + "=" + value);
  }
  return name;
}

void set_time(ASN1_TIME* field, std::chrono::system_clock::time_point t) {
  if (!ASN1_TIME_set(field, std::chrono::system_clock::to_time_t(t))) fail("ASN1_TIME_set");
}

struct Issuer {
  KeyPtr key;
  CertPtr cert;
};

CertPtr issue(const DistinguishedName& subject, EVP_PKEY* subject_key, const X509_NAME* issuer_name,
              EVP_PKEY* issuer_key, std::vector<std::uint8_t> serial,
              std::chrono::system_clock::time_point not_before,
              std::chrono::system_clock::time_point not_after) {
  CertPtr cert(X509_new());
  if (!cert || X509_set_version(cert.get(), 2) != 1) fail("X509_new");
  // With no serial given, a random 20-byte serial is made. The first byte has its top bit cleared,
  // which keeps the number positive, and its lowest bit set, so it is never zero: 0xFF becomes
  // 0x7F and 0x00 becomes 0x01.
  if (serial.empty()) {
    serial.resize(20);
    if (RAND_bytes(serial.data(), static_cast<int>(serial.size())) != 1) fail("RAND_bytes");
    serial[0] = static_cast<std::uint8_t>((serial[0] & 0x7F) | 0x01);
  }
  BIGNUM* bn = BN_bin2bn(serial.data(), static_cast<int>(serial.size()), nullptr);
  ASN1_INTEGER* asn1_serial = bn ? BN_to_ASN1_INTEGER(bn, nullptr) : nullptr;
  BN_free(bn);
  if (!asn1_serial || X509_set_serialNumber(cert.get(), asn1_serial) != 1) fail("serial number");
  ASN1_INTEGER_free(asn1_serial);

  NamePtr subject_name = build_name(subject);
  if (X509_set_subject_name(cert.get(), subject_name.get()) != 1 ||
      X509_set_issuer_name(cert.get(), issuer_name) != 1) {
    fail("names");
  }
  set_time(X509_getm_notBefore(cert.get()), not_before);
  set_time(X509_getm_notAfter(cert.get()), not_after);
  if (X509_set_pubkey(cert.get(), subject_key) != 1) fail("X509_set_pubkey");
  // Signs with the issuer's key and SHA-256. Passing the subject's own key and name as the issuer
  // gives a self-signed certificate.
  if (X509_sign(cert.get(), issuer_key, EVP_sha256()) <= 0) fail("X509_sign");
  return cert;
}

// A self-signed CA, valid from a year ago to ten years ahead. A non-empty stored_key names its own
// cache file outside the numbered sequence, so the shared CA takes no key from that sequence.
Issuer make_issuer(const DistinguishedName& name, const std::string& stored_key = {}) {
  Issuer ca;
  ca.key = stored_key.empty() ? test_rsa(2048) : stored_rsa_2048(stored_key);
  auto now = std::chrono::system_clock::now();
  NamePtr self = build_name(name);
  ca.cert = issue(name, ca.key.get(), self.get(), ca.key.get(), {}, now - std::chrono::hours(24 * 365),
                  now + std::chrono::hours(24 * 365 * 10));
  return ca;
}

// Built once per process on first use, and reused by every fiel that names no issuer of its own.
const Issuer& shared_ca() {
  static const Issuer ca = make_issuer(test_ca_name(), "ca-rsa2048");
  return ca;
}

std::string bio_text(BIO* bio) {
  char* p = nullptr;
  long n = BIO_get_mem_data(bio, &p);
  return std::string(p, static_cast<std::size_t>(n));
}

template <class Write>
std::string pem_of(Write write) {
  BioPtr bio(BIO_new(BIO_s_mem()));
  if (!bio || write(bio.get()) != 1) fail("PEM writing");
  return bio_text(bio.get());
}

std::vector<std::uint8_t> der_of_cert(X509* cert) {
  unsigned char* der = nullptr;
  int n = i2d_X509(cert, &der);
  if (n <= 0) fail("i2d_X509");
  std::vector<std::uint8_t> out(der, der + n);
  OPENSSL_free(der);
  return out;
}

std::vector<std::uint8_t> plain_pkcs8_der(EVP_PKEY* key) {
  PKCS8_PRIV_KEY_INFO* p8 = EVP_PKEY2PKCS8(key);
  if (!p8) fail("EVP_PKEY2PKCS8");
  unsigned char* der = nullptr;
  int n = i2d_PKCS8_PRIV_KEY_INFO(p8, &der);
  PKCS8_PRIV_KEY_INFO_free(p8);
  if (n <= 0) fail("i2d_PKCS8_PRIV_KEY_INFO");
  std::vector<std::uint8_t> out(der, der + n);
  OPENSSL_free(der);
  return out;
}

// EncryptedPrivateKeyInfo the way SAT's .key files come: PBES2 with PBKDF2-HMAC-SHA1 and 3DES-CBC.
std::vector<std::uint8_t> sat_encrypted_der(EVP_PKEY* key, const std::string& password) {
  // Uses 2048 iterations. A null salt and IV let OpenSSL pick random ones, so two encodings of the
  // same key differ.
  X509_ALGOR* pbe = PKCS5_pbe2_set_iv(EVP_des_ede3_cbc(), 2048, nullptr, 0, nullptr, NID_hmacWithSHA1);
  if (!pbe) fail("PKCS5_pbe2_set_iv");
  PKCS8_PRIV_KEY_INFO* p8 = EVP_PKEY2PKCS8(key);
  if (!p8) fail("EVP_PKEY2PKCS8");
  // On success, pbe belongs to the result; it is freed here only on failure. p8 is only read to
  // produce the ciphertext, so it is freed either way.
  X509_SIG* sig = PKCS8_set0_pbe(password.data(), static_cast<int>(password.size()), p8, pbe);
  PKCS8_PRIV_KEY_INFO_free(p8);
  if (!sig) {
    X509_ALGOR_free(pbe);
    fail("PKCS8_set0_pbe");
  }
  unsigned char* der = nullptr;
  int n = i2d_X509_SIG(sig, &der);
  X509_SIG_free(sig);
  if (n <= 0) fail("i2d_X509_SIG");
  std::vector<std::uint8_t> out(der, der + n);
  OPENSSL_free(der);
  return out;
}

}  // namespace

std::vector<std::uint8_t> to_bytes(const std::string& text) { return {text.begin(), text.end()}; }

std::string test_curp(const std::string&) { return "XAXX800101HDFRRL09"; }

// The RFC and CURP sit in x500UniqueIdentifier as "RFC / CURP". serialNumber holds only " / CURP",
// with the RFC part left empty.
DistinguishedName sat_subject(const std::string& rfc, const std::string& legal_name) {
  const std::string curp = test_curp(rfc);
  return {{"CN", legal_name},
          {"name", legal_name},
          {"O", legal_name},
          {"x500UniqueIdentifier", rfc + " / " + curp},
          {"serialNumber", " / " + curp}};
}

// A subject whose RFC appears only in serialNumber, as "RFC / CURP", with no x500UniqueIdentifier.
DistinguishedName serial_number_subject(const std::string& rfc, const std::string& legal_name) {
  return {{"CN", legal_name}, {"O", legal_name}, {"serialNumber", rfc + " / " + test_curp(rfc)}};
}

const DistinguishedName& test_ca_name() {
  static const DistinguishedName name = {
      {"CN", "AC DE PRUEBAS ORVANTA"},
      {"O", "SERVICIO DE ADMINISTRACION TRIBUTARIA"},
      {"OU", "Pruebas, sistemas"},
      {"emailAddress", "ac@pruebas.example"},
      {"street", "Av. Hidalgo 77"},
      {"postalCode", "06300"},
      {"C", "MX"},
      {"ST", "CIUDAD DE MEXICO"},
      {"L", "CUAUHTEMOC"},
      {"x500UniqueIdentifier", "SAT970701NN3"},
      {"unstructuredName", "responsable: ACDMA+SAT"},
  };
  return name;
}

// An empty options.subject means sat_subject(rfc). Without not_before or not_after, the
// certificate runs from a day ago to four years ahead. A non-empty options.issuer builds a new CA
// for this call only.
TestFiel make_test_fiel(const std::string& rfc, const TestFielOptions& options) {
  const auto now = std::chrono::system_clock::now();
  KeyPtr key = test_rsa(options.key_bits);

  std::optional<Issuer> own_issuer;
  if (!options.issuer.empty()) own_issuer = make_issuer(options.issuer);
  const Issuer& ca = own_issuer ? *own_issuer : shared_ca();

  CertPtr cert = issue(options.subject.empty() ? sat_subject(rfc) : options.subject, key.get(),
                       X509_get_subject_name(ca.cert.get()), ca.key.get(), options.serial,
                       options.not_before.value_or(now - std::chrono::hours(24)),
                       options.not_after.value_or(now + std::chrono::hours(24 * 365 * 4)));

  const std::string& pw = options.password;
  TestFiel f;
  f.password = pw;
  f.cert_der = der_of_cert(cert.get());
  // key_der is the SAT-style encrypted DER and key_pem is PKCS#8 under AES-256-CBC. The plain
  // forms are unencrypted, and the traditional forms use OpenSSL's legacy layout, the encrypted
  // one under AES-128-CBC. Every encrypted form uses the same password.
  f.key_der = sat_encrypted_der(key.get(), pw);
  f.cert_pem = pem_of([&](BIO* b) { return PEM_write_bio_X509(b, cert.get()); });
  f.key_pem = pem_of([&](BIO* b) {
    return PEM_write_bio_PKCS8PrivateKey(b, key.get(), EVP_aes_256_cbc(), pw.data(),
                                         static_cast<int>(pw.size()), nullptr, nullptr);
  });
  f.key_pem_plain = pem_of([&](BIO* b) {
    return PEM_write_bio_PKCS8PrivateKey(b, key.get(), nullptr, nullptr, 0, nullptr, nullptr);
  });
  f.key_der_plain = plain_pkcs8_der(key.get());
  f.key_pem_traditional = pem_of([&](BIO* b) {
    return PEM_write_bio_PrivateKey_traditional(b, key.get(), nullptr, nullptr, 0, nullptr, nullptr);
  });
  f.key_pem_traditional_encrypted = pem_of([&](BIO* b) {
    return PEM_write_bio_PrivateKey_traditional(b, key.get(), EVP_aes_128_cbc(),
                                                reinterpret_cast<const unsigned char*>(pw.data()),
                                                static_cast<int>(pw.size()), nullptr, nullptr);
  });
  // Registered only after all encodings exist. secrets::add skips a password shorter than
  // MIN_LENGTH. Both DER forms are registered, because their bytes differ.
  secrets::add(pw, "contraseña de e.firma");
  secrets::add_private_key_der(f.key_der_plain, "llave privada (DER en Base64)");
  secrets::add_private_key_der(f.key_der, "llave privada cifrada (DER en Base64)");
  secrets::add_private_key_pem(f.key_pem_traditional, "llave privada (PEM)");
  secrets::add_private_key_pem(f.key_pem, "llave privada cifrada (PEM)");
  return f;
}

TestFiel make_expired_test_fiel(const std::string& rfc) {
  const auto now = std::chrono::system_clock::now();
  TestFielOptions o;
  o.not_before = now - std::chrono::hours(24 * 365 * 4);
  o.not_after = now - std::chrono::hours(24 * 30);
  return make_test_fiel(rfc, o);
}

// Two fiels for the same RFC take different keys from test_rsa, so after every key field is
// swapped the certificate no longer matches the key. Both fiels use the default password, so the
// encrypted forms still open with mine.password.
TestFiel make_mismatched_test_fiel(const std::string& rfc) {
  TestFiel mine = make_test_fiel(rfc);
  TestFiel other = make_test_fiel(rfc);
  mine.key_der = other.key_der;
  mine.key_pem = other.key_pem;
  mine.key_pem_plain = other.key_pem_plain;
  mine.key_der_plain = other.key_der_plain;
  mine.key_pem_traditional = other.key_pem_traditional;
  mine.key_pem_traditional_encrypted = other.key_pem_traditional_encrypted;
  return mine;
}

// Writes the certificate's DER as stem.cer and the SAT-style encrypted key as stem.key, then
// returns both paths.
std::pair<std::filesystem::path, std::filesystem::path> TestFiel::write(const std::filesystem::path& dir,
                                                                        const std::string& stem) const {
  auto cer = dir / (stem + ".cer");
  auto key = dir / (stem + ".key");
  write_file(cer, std::string(cert_der.begin(), cert_der.end()));
  write_file(key, std::string(key_der.begin(), key_der.end()));
  return {cer, key};
}

}  // namespace orvanta::test
