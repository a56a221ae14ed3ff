#include "app/core/sat/fiel.h"

#include <gtest/gtest.h>
#include <openssl/asn1.h>
#include <openssl/evp.h>
#include <openssl/objects.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <sys/stat.h>

#include <thread>

#include "app/core/base/codec.h"
#include "app/core/base/errors.h"
#include "app/core/base/timeutil.h"
#include "tests/support/test_fiel.h"
#include "tests/support/test_support.h"

namespace orvanta::fiel {
namespace {

using test::make_test_fiel;
using test::TestFiel;
using test::TestFielOptions;
using test::to_bytes;

constexpr const char* kPasswordMsg =
    "SAT private key password is incorrect. If your .key has a non-empty password, pass it in the request.";
constexpr const char* kFormatMsg = "Could not read private key: unrecognized format or corrupt data.";
constexpr const char* kPairMsg = "Certificate and private key do not belong to the same pair.";
constexpr const char* kNoRfcMsg = "Could not extract RFC from certificate.";

// "ok", or the message of the exception that building threw.
std::string outcome(const Source& cer, const Source& key, std::string_view password) {
  try {
    FIEL f(cer, key, password);
    return "ok";
  } catch (const std::exception& e) {
    return e.what();
  }
}

// An EncryptedPrivateKeyInfo whose algorithm this build does not know (OID 1.2.3.4).
Bytes encrypted_key_with_unknown_algorithm() {
  X509_SIG* sig = X509_SIG_new();
  X509_ALGOR* alg = nullptr;
  ASN1_OCTET_STRING* digest = nullptr;
  X509_SIG_getm(sig, &alg, &digest);
  X509_ALGOR_set0(alg, OBJ_txt2obj("1.2.3.4", 1), V_ASN1_NULL, nullptr);
  std::vector<unsigned char> junk(64, 0x5A);
  ASN1_OCTET_STRING_set(digest, junk.data(), static_cast<int>(junk.size()));
  unsigned char* der = nullptr;
  int n = i2d_X509_SIG(sig, &der);
  Bytes out(der, der + n);
  OPENSSL_free(der);
  X509_SIG_free(sig);
  return out;
}

TEST(FielKey, EveryEncodingAndPasswordCaseLandsOnTheRightOutcome) {
  TestFiel f = make_test_fiel("AAA010101AAA");
  TestFiel other = make_test_fiel("BBB010101BBB");
  const std::string right = f.password;
  Bytes half_key(f.key_der.begin(), f.key_der.begin() + static_cast<long>(f.key_der.size() / 2));
  Bytes random(512);
  for (std::size_t i = 0; i < random.size(); ++i) random[i] = static_cast<std::uint8_t>((i * 131 + 7) % 251);

  struct Case {
    const char* name;
    Bytes key;
    std::string password;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"SAT .key, right password", f.key_der, right, "ok"},
      {"SAT .key, wrong password", f.key_der, "otra", kPasswordMsg},
      {"SAT .key, no password", f.key_der, "", kPasswordMsg},
      {"encrypted PKCS#8 PEM, right password", to_bytes(f.key_pem), right, "ok"},
      {"encrypted PKCS#8 PEM, wrong password", to_bytes(f.key_pem), "otra", kPasswordMsg},
      {"encrypted PKCS#8 PEM, no password", to_bytes(f.key_pem), "", kPasswordMsg},
      {"traditional encrypted PEM, right password", to_bytes(f.key_pem_traditional_encrypted), right, "ok"},
      {"traditional encrypted PEM, wrong password", to_bytes(f.key_pem_traditional_encrypted), "otra",
       kPasswordMsg},
      {"traditional encrypted PEM, no password", to_bytes(f.key_pem_traditional_encrypted), "", kPasswordMsg},
      {"plain PKCS#8 PEM, no password", to_bytes(f.key_pem_plain), "", "ok"},
      {"plain PKCS#8 PEM, a password given", to_bytes(f.key_pem_plain), right, kPasswordMsg},
      {"plain PKCS#8 DER, no password", f.key_der_plain, "", "ok"},
      {"plain PKCS#8 DER, a password given", f.key_der_plain, "x", kPasswordMsg},
      {"traditional PEM, no password", to_bytes(f.key_pem_traditional), "", "ok"},
      {"traditional PEM, a password given", to_bytes(f.key_pem_traditional), right, kPasswordMsg},
      {"certificate behind a key in one PEM file", to_bytes(f.cert_pem + f.key_pem_plain), "", "ok"},
      {"empty file", {}, "", kFormatMsg},
      {"empty file with a password", {}, right, kFormatMsg},
      {"text", to_bytes("esto no es una llave\n"), right, kFormatMsg},
      {"random bytes", random, "", kFormatMsg},
      {"random bytes with a password", random, right, kFormatMsg},
      {"the certificate given as key (DER)", f.cert_der, right, kFormatMsg},
      {"the certificate given as key (PEM)", to_bytes(f.cert_pem), "", kFormatMsg},
      {"first half of a SAT .key", half_key, right, kFormatMsg},
      {"encrypted with an unknown algorithm", encrypted_key_with_unknown_algorithm(), right, kFormatMsg},
      {"another person's key, right password", other.key_der, other.password, kPairMsg},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(outcome(f.cert_der, c.key, c.password), c.expected) << c.name;
  }
}

TEST(FielKey, MismatchedPairIsReportedAsSuchInEveryKeyEncoding) {
  TestFiel m = test::make_mismatched_test_fiel("AAA010101AAA");
  for (const auto& [key, password] : std::vector<std::pair<Bytes, std::string>>{
           {m.key_der, m.password}, {to_bytes(m.key_pem), m.password}, {to_bytes(m.key_pem_plain), ""}}) {
    EXPECT_EQ(outcome(m.cert_der, key, password), kPairMsg);
  }
}

TEST(FielKey, WrongPasswordsAreNeverTakenForACorruptFile) {
  // A wrong password decrypts to garbage that now and then passes the padding check (about 1 in 250
  // tries here; then OpenSSL reports an ASN.1 error such as "wrong tag" instead of "bad decrypt");
  // the key reader must still say "password", never "corrupt data".
  TestFiel f = make_test_fiel("AAA010101AAA");
  int format_messages = 0;
  for (int i = 0; i < 1000; ++i) {
    std::string got = outcome(f.cert_der, f.key_der, "incorrecta-" + std::to_string(i));
    if (got != kPasswordMsg) ++format_messages;
    EXPECT_EQ(got, kPasswordMsg) << "password #" << i;
    if (format_messages > 3) break;
  }
}

TEST(FielKey, TheSamePairLoadsFromPathsAndFromBytes) {
  test::TempDir dir;
  TestFiel f = make_test_fiel("AAA010101AAA");
  auto [cer, key] = f.write(dir.path());
  FIEL from_paths(cer, key, f.password);
  FIEL from_path_text(cer.string(), key.string(), f.password);
  FIEL from_bytes(f.cert_der, f.key_der, f.password);
  EXPECT_EQ(from_paths.numero_serie(), from_bytes.numero_serie());
  EXPECT_EQ(from_path_text.rfc(), "AAA010101AAA");
}

TEST(FielCertificate, PemLoadsLikeDerAndDerIsTriedFirst) {
  TestFiel a = make_test_fiel("AAA010101AAA");
  TestFiel b = make_test_fiel("BBB010101BBB");
  FIEL pem(to_bytes(a.cert_pem), a.key_der, a.password);
  FIEL der(a.cert_der, a.key_der, a.password);
  EXPECT_EQ(pem.certificate_b64(), der.certificate_b64());

  // A's DER followed by B's PEM: read as DER it is A (pair with A's key), as PEM it would be B.
  Bytes both = a.cert_der;
  Bytes b_pem = to_bytes(b.cert_pem);
  both.insert(both.end(), b_pem.begin(), b_pem.end());
  EXPECT_EQ(outcome(both, a.key_der, a.password), "ok");
  EXPECT_EQ(outcome(both, b.key_der, b.password), kPairMsg);
}

// A device that never ends, a pipe nobody writes to, or a file far larger than any real one must end
// at once with a reason, never hang or fill the memory.
TEST(FielFiles, OnlyRegularFilesUpTo64KbAreRead) {
  test::TempDir dir;
  TestFiel f = make_test_fiel("AAA010101AAA");
  auto [cer, key] = f.write(dir.path());
  const auto fifo = dir / "tuberia.key";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const auto big = dir / "enorme.key";
  test::write_file(big, std::string(MAX_FILE_BYTES + 1, 'A'));
  const auto edge = dir / "justo.cer";
  test::write_file(edge, std::string(MAX_FILE_BYTES, 'A'));
  const std::string size_msg = " excede el tamaño máximo de un archivo de e.firma (64 KB)";
  struct Case {
    std::filesystem::path cer, key;
    std::string expected;
  } cases[] = {
      {cer, "/dev/zero", "IOError: No se pudo leer el archivo /dev/zero: no es un archivo regular"},
      {"/dev/zero", key, "IOError: No se pudo leer el archivo /dev/zero: no es un archivo regular"},
      {cer, fifo, "IOError: No se pudo leer el archivo " + fifo.string() + ": no es un archivo regular"},
      {cer, big, "ValueError: El archivo " + big.string() + size_msg},
      {big, key, "ValueError: El archivo " + big.string() + size_msg},
  };
  for (const auto& c : cases) {
    try {
      FIEL x(c.cer, c.key, f.password);
      ADD_FAILURE() << "loaded " << c.cer << " and " << c.key;
    } catch (const Error& e) {
      EXPECT_EQ(std::string(e.kind()) + ": " + e.what(), c.expected);
    }
  }
  // Exactly at the limit the file is read, and refused for what it holds.
  try {
    FIEL x(edge, key, f.password);
    ADD_FAILURE() << "loaded a certificate of A's";
  } catch (const ValueError& e) {
    EXPECT_EQ(std::string(e.what()).find("excede"), std::string::npos) << e.what();
  }
}

TEST(FielCertificate, UnreadableCertificatesAndMissingFiles) {
  test::TempDir dir;
  TestFiel f = make_test_fiel("AAA010101AAA");
  Bytes truncated(f.cert_der.begin(), f.cert_der.begin() + 100);
  for (const Bytes& bad : {Bytes{}, to_bytes("no es un certificado"), truncated}) {
    try {
      FIEL x(bad, f.key_der, f.password);
      ADD_FAILURE() << "loaded a bad certificate";
    } catch (const ValueError& e) {
      // Says what is wrong with the file, not OpenSSL's "no start line" of the PEM attempt.
      EXPECT_STREQ(e.what(),
                   "El archivo no es un certificado válido: no se pudo leer como certificado DER ni PEM.");
    }
  }
  auto [cer, key] = f.write(dir.path());
  for (auto [c, k] :
       {std::pair{dir / "falta.cer", key}, std::pair{cer, dir / "falta.key"}, std::pair{dir.path(), key}}) {
    try {
      FIEL x(c, k, f.password);
      ADD_FAILURE() << "loaded from " << c << " and " << k;
    } catch (const IOError& e) {
      std::string what = e.what();
      EXPECT_EQ(what.rfind("No se pudo leer el archivo ", 0), 0u) << what;
      EXPECT_EQ(what.find(f.password), std::string::npos) << what;
    }
  }
}

// SAT signs and verifies with RSA only: an e.firma whose key is of another kind is refused when it is
// loaded, not at the first download.
TEST(FielKey, AKeyThatIsNotRsaIsRefused) {
  using KeyPtr = std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)>;
  KeyPtr key(EVP_EC_gen("P-256"), EVP_PKEY_free);
  ASSERT_TRUE(key);
  std::unique_ptr<X509, decltype(&X509_free)> cert(X509_new(), X509_free);
  X509_set_version(cert.get(), 2);
  ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), 1);
  X509_gmtime_adj(X509_getm_notBefore(cert.get()), 0);
  X509_gmtime_adj(X509_getm_notAfter(cert.get()), 86400);
  X509_NAME* name = X509_get_subject_name(cert.get());
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_UTF8, reinterpret_cast<const unsigned char*>("EC"), -1, -1,
                             0);
  X509_NAME_add_entry_by_txt(name, "x500UniqueIdentifier", MBSTRING_UTF8,
                             reinterpret_cast<const unsigned char*>("AAA010101AAA"), -1, -1, 0);
  X509_set_issuer_name(cert.get(), name);
  X509_set_pubkey(cert.get(), key.get());
  ASSERT_GT(X509_sign(cert.get(), key.get(), EVP_sha256()), 0);
  unsigned char* der = nullptr;
  const int n = i2d_X509(cert.get(), &der);
  ASSERT_GT(n, 0);
  const Bytes cert_der(der, der + n);
  OPENSSL_free(der);
  std::unique_ptr<PKCS8_PRIV_KEY_INFO, decltype(&PKCS8_PRIV_KEY_INFO_free)> p8(EVP_PKEY2PKCS8(key.get()),
                                                                               PKCS8_PRIV_KEY_INFO_free);
  unsigned char* p8der = nullptr;
  const int p8n = i2d_PKCS8_PRIV_KEY_INFO(p8.get(), &p8der);
  ASSERT_GT(p8n, 0);
  const Bytes key_der(p8der, p8der + p8n);
  OPENSSL_free(p8der);
  EXPECT_EQ(outcome(cert_der, key_der, ""), "La e.firma debe usar una llave RSA.");
}

// The RFC as each subject form yields it. Every row is a certificate of its own.
TEST(FielSubject, RfcAndLegalNameFromEachSubjectForm) {
  struct Case {
    const char* name;
    test::DistinguishedName subject;
    std::string rfc;  // or the error message
    std::optional<std::string> legal_name;
  };
  const std::vector<Case> cases = {
      {"SAT subject", test::sat_subject("AAA010101AAA", "EMPRESA SA DE CV"), "AAA010101AAA",
       "EMPRESA SA DE CV"},
      {"two RFCs joined by ' / '",
       {{"CN", "EMPRESA"}, {"x500UniqueIdentifier", "AAA010101AAA / PEPJ800101AB1"}},
       "AAA010101AAA",
       "EMPRESA"},
      {"RFC followed by more words",
       {{"CN", "PERSONA"}, {"x500UniqueIdentifier", "  PEPJ800101AB1 PEPJ800101HDFRRN09 "}},
       "PEPJ800101AB1",
       "PERSONA"},
      {"serialNumber form", test::serial_number_subject("AAA010101AAA"), "AAA010101AAA",
       "CONTRIBUYENTE DE PRUEBA"},
      {"first of serialNumber/x500UniqueIdentifier decides",
       {{"serialNumber", "SERIAL010101AAA"}, {"x500UniqueIdentifier", "AAA010101AAA"}},
       "SERIAL010101AAA",
       std::nullopt},
      {"SAT's ' / CURP' serialNumber ahead of the RFC",
       {{"serialNumber", " / PEPJ800101HDFRRN09"}, {"x500UniqueIdentifier", "AAA010101AAA"}, {"CN", "X"}},
       "/",
       "X"},
      {"blank first matching attribute gives empty text, not the commonName",
       {{"CN", "AAA010101AAA"}, {"x500UniqueIdentifier", "   "}},
       "",
       "AAA010101AAA"},
      {"no identifier: first word of the commonName",
       {{"O", "ORG"}, {"CN", "  PEPJ800101AB1 JUAN PEREZ "}, {"CN", "OTRO"}},
       "PEPJ800101AB1",
       "PEPJ800101AB1 JUAN PEREZ"},
      {"kept as written, not upper-cased",
       {{"x500UniqueIdentifier", "aaa010101aaa"}},
       "aaa010101aaa",
       std::nullopt},
      {"no identifier and a blank commonName", {{"O", "ORG"}, {"CN", "   "}}, kNoRfcMsg, std::nullopt},
      {"nothing at all to go by", {{"O", "ORG"}, {"C", "MX"}}, kNoRfcMsg, std::nullopt},
  };
  for (const auto& c : cases) {
    TestFielOptions o;
    o.subject = c.subject;
    o.key_bits = 1024;
    TestFiel t = make_test_fiel("", o);
    FIEL f(t.cert_der, t.key_der, t.password);
    std::string rfc;
    try {
      rfc = f.rfc();
    } catch (const ValueError& e) {
      rfc = e.what();
    }
    EXPECT_EQ(rfc, c.rfc) << c.name;
    EXPECT_EQ(f.legal_name(), c.legal_name) << c.name;
  }
}

TEST(FielCertificate, ValidityIsJudgedAgainstNotAfterOnly) {
  using namespace std::chrono;
  const auto now = time_point_cast<seconds>(system_clock::now());
  TestFielOptions o;
  o.not_before = now + hours(24);  // not yet valid: notBefore is not consulted
  o.not_after = now + hours(48);
  TestFiel t = make_test_fiel("AAA010101AAA", o);
  FIEL f(t.cert_der, t.key_der, t.password);
  EXPECT_EQ(f.not_valid_before(), now + hours(24));
  EXPECT_EQ(f.not_valid_after(), now + hours(48));
  EXPECT_TRUE(f.vigente());
  EXPECT_TRUE(f.vigente_at(f.not_valid_after() - microseconds(1)));
  EXPECT_FALSE(f.vigente_at(f.not_valid_after()));
  EXPECT_FALSE(f.vigente_at(f.not_valid_after() + seconds(1)));

  TestFiel old = test::make_expired_test_fiel("AAA010101AAA");
  EXPECT_FALSE(FIEL(old.cert_der, old.key_der, old.password).vigente());
}

TEST(FielCertificate, DatesBeyond2049AreReadFromGeneralizedTime) {
  using namespace std::chrono;
  TestFielOptions o;
  o.not_after = sys_days{year{2061} / 3 / 1} + hours(12);
  o.key_bits = 1024;
  TestFiel t = make_test_fiel("AAA010101AAA", o);
  FIEL f(t.cert_der, t.key_der, t.password);
  EXPECT_EQ(f.not_valid_after(), sys_days{year{2061} / 3 / 1} + hours(12));
}

// Decimal text of a big-endian unsigned integer, by long multiplication (independent of OpenSSL).
std::string decimal_of(const Bytes& be) {
  std::string digits = "0";
  for (std::uint8_t byte : be) {
    int carry = byte;
    for (auto it = digits.rbegin(); it != digits.rend(); ++it) {
      int v = (*it - '0') * 256 + carry;
      *it = static_cast<char>('0' + v % 10);
      carry = v / 10;
    }
    while (carry) {
      digits.insert(digits.begin(), static_cast<char>('0' + carry % 10));
      carry /= 10;
    }
  }
  auto first = digits.find_first_not_of('0');
  return first == std::string::npos ? "0" : digits.substr(first);
}

TEST(FielCertificate, SerialNumberIsTheWholeIntegerInDecimal) {
  const std::string sat_like = "30001000000400002434";  // SAT serials' bytes spell digits
  struct Case {
    Bytes serial;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {to_bytes(sat_like), decimal_of(to_bytes(sat_like))},
      {{0x01}, "1"},
      {{0x00, 0xFF}, "255"},
      {{0x7F, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}, "2361183241434822606847"},
  };
  ASSERT_NE(cases[0].expected, sat_like);
  for (const auto& c : cases) {
    TestFielOptions o;
    o.serial = c.serial;
    o.key_bits = 1024;
    TestFiel t = make_test_fiel("AAA010101AAA", o);
    EXPECT_EQ(FIEL(t.cert_der, t.key_der, t.password).numero_serie(), c.expected);
  }
}

TEST(FielCertificate, IssuerInRfc4514FormLastRdnFirst) {
  TestFiel t = make_test_fiel("AAA010101AAA");
  FIEL f(t.cert_der, t.key_der, t.password);
  EXPECT_EQ(f.issuer_dn(),
            "1.2.840.113549.1.9.2=responsable: ACDMA\\+SAT,2.5.4.45=SAT970701NN3,L=CUAUHTEMOC,"
            "ST=CIUDAD DE MEXICO,C=MX,2.5.4.17=06300,STREET=Av. Hidalgo 77,"
            "1.2.840.113549.1.9.1=ac@pruebas.example,OU=Pruebas\\, sistemas,"
            "O=SERVICIO DE ADMINISTRACION TRIBUTARIA,CN=AC DE PRUEBAS ORVANTA");
}

TEST(FielCertificate, IssuerEscapingAndMultiValuedNames) {
  TestFielOptions o;
  o.key_bits = 1024;
  // CN and O values of equal length, so DER's ordering of the set puts CN (2.5.4.3) before O (2.5.4.10).
  o.issuer = {{"C", "MX"},   {"OU", " <x>\"y\\z+;ñ "},   {"CN", "#uno "}, {"+O", "a,b;c"}, {"DC", "ejemplo"},
              {"UID", "u1"}, {"street", "#no es inicio"}};
  TestFiel t = make_test_fiel("AAA010101AAA", o);
  FIEL f(t.cert_der, t.key_der, t.password);
  EXPECT_EQ(f.issuer_dn(),
            "STREET=\\#no es inicio,UID=u1,DC=ejemplo,CN=\\#uno\\ +O=a\\,b\\;c,"
            "OU=\\ \\<x\\>\\\"y\\\\z\\+\\;ñ\\ ,C=MX");
}

TEST(FielCertificate, CertificateBase64IsTheDerOnOneLine) {
  TestFiel t = make_test_fiel("AAA010101AAA");
  FIEL f(to_bytes(t.cert_pem), t.key_der, t.password);
  std::string b64 = f.certificate_b64();
  EXPECT_EQ(b64.find('\n'), std::string::npos);
  EXPECT_EQ(b64.size() % 4, 0u);
  EXPECT_EQ(codec::b64decode(b64), t.cert_der);
  EXPECT_EQ(f.certificate_der(), t.cert_der);
}

TEST(FielSign, RsaSha1SignatureVerifiesWithTheCertificate) {
  TestFiel t = make_test_fiel("AAA010101AAA");
  FIEL f(t.cert_der, t.key_der, t.password);
  const std::string data = "<SignedInfo xmlns=\"http://www.w3.org/2000/09/xmldsig#\">ñ</SignedInfo>";
  Bytes sig = f.sign(data);
  EXPECT_EQ(sig.size(), 256u);
  EXPECT_EQ(f.sign(data), sig) << "PKCS#1 v1.5 is deterministic";
  EXPECT_EQ(f.sign_b64(data), codec::b64encode(sig));

  const unsigned char* p = t.cert_der.data();
  X509* cert = d2i_X509(nullptr, &p, static_cast<long>(t.cert_der.size()));
  ASSERT_NE(cert, nullptr);
  auto verify = [&](const std::string& message, const EVP_MD* md) {
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    int ok = EVP_DigestVerifyInit(ctx, nullptr, md, nullptr, X509_get0_pubkey(cert)) == 1 &&
             EVP_DigestVerify(ctx, sig.data(), sig.size(),
                              reinterpret_cast<const unsigned char*>(message.data()), message.size()) == 1;
    EVP_MD_CTX_free(ctx);
    return ok;
  };
  EXPECT_TRUE(verify(data, EVP_sha1()));
  EXPECT_FALSE(verify(data + " ", EVP_sha1()));
  EXPECT_FALSE(verify(data, EVP_sha256()));
  X509_free(cert);
}

TEST(FielSign, Sha1DigestAndTimeStamps) {
  EXPECT_EQ(FIEL::digest_sha1_b64("abc"), "qZk+NkcGgWq6PiVxeFDCbJzQ2J0=");
  EXPECT_EQ(FIEL::digest_sha1_b64(""), "2jmj7l5rSw0yVb/vlWAYkK/YBwk=");

  using namespace std::chrono;
  const timeutil::ScopedClock clock([] {
    return sys_days{year{2024} / 2 / 29} + hours(23) + minutes(59) + seconds(59) + milliseconds(999);
  });
  EXPECT_EQ(FIEL::now_utc_str(), "2024-02-29T23:59:59Z");
  EXPECT_EQ(FIEL::expires_utc_str(), "2024-03-01T00:04:59Z");
  EXPECT_EQ(FIEL::expires_utc_str(10), "2024-03-01T00:09:59Z");
}

TEST(FielStored, RebuildFromDerAndUnencryptedPem) {
  TestFiel t = make_test_fiel("AAA010101AAA");
  TestFiel other = make_test_fiel("BBB010101BBB");
  FIEL loaded(t.cert_der, t.key_der, t.password);
  security::SecretBytes pem = loaded.private_key_pem();
  std::string pem_text(pem.begin(), pem.end());
  EXPECT_EQ(pem_text.rfind("-----BEGIN PRIVATE KEY-----", 0), 0u);

  FIEL rebuilt = FIEL::from_der_and_pem(t.cert_der, pem);
  EXPECT_EQ(rebuilt.rfc(), "AAA010101AAA");
  EXPECT_EQ(rebuilt.sign("x"), loaded.sign("x"));

  auto message = [](auto&& f) {
    try {
      f();
    } catch (const ValueError& e) {
      return std::string(e.what());
    }
    return std::string("ok");
  };
  EXPECT_EQ(message([&] { FIEL::from_der_and_pem(other.cert_der, pem); }), kPairMsg);
  EXPECT_EQ(message([&] { FIEL::from_der_and_pem(t.cert_der, to_bytes(t.key_pem)); }), kFormatMsg);
  EXPECT_NE(message([&] { FIEL::from_der_and_pem(to_bytes(t.cert_pem), pem); }), "ok") << "DER only";
}

TEST(FielSign, OneObjectSignsFromSeveralThreads) {
  TestFiel t = make_test_fiel("AAA010101AAA");
  const FIEL f(t.cert_der, t.key_der, t.password);
  const Bytes expected = f.sign("mensaje");
  std::vector<std::thread> threads;
  std::atomic<int> mismatches{0};
  for (int i = 0; i < 4; ++i) {
    threads.emplace_back([&] {
      for (int k = 0; k < 20; ++k)
        if (f.sign("mensaje") != expected) ++mismatches;
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(mismatches.load(), 0);
}

}  // namespace
}  // namespace orvanta::fiel
