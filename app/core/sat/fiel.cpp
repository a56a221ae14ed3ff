/*
 * Loads a taxpayer's certificate and private key from bytes or files, refuses them unless they
 * form a pair and the key is RSA, and then reads the certificate's names, dates and serial and
 * signs data with SHA-1 and PKCS#1 v1.5 padding. The certificate is tried as DER and then as PEM.
 * The key is tried as DER (encrypted PKCS#8, plain PKCS#8 or a traditional key) and then as the
 * first PEM private-key block; each attempt returns a KeyAttempt holding either a key or a failure
 * text. load_private_key turns the two failure texts into one of two user messages by matching
 * words in them. After each OpenSSL step that can fail, the thread's error queue is cleared so no
 * leftover entry reaches a later message.
 */
#include "app/core/sat/fiel.h"

#include <openssl/asn1.h>
#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/objects.h>
#include <openssl/pem.h>
#include <openssl/pkcs12.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>

#include <algorithm>
#include <climits>
#include <cstring>

#include "app/core/base/codec.h"
#include "app/core/base/errors.h"
#include "app/core/base/files.h"
#include "app/core/base/text.h"
#include "app/core/base/timeutil.h"
#include "app/core/sat/fiel_nombres.h"

namespace orvanta::fiel {
namespace {

using namespace nombres;
using text::trim;

// load_private_key throws this when either attempt's failure text contains "decrypt", "password",
// "bad" or "incorrect".
constexpr const char* kPasswordMessage =
    "SAT private key password is incorrect. If your .key has a non-empty password, pass it in the request.";
constexpr const char* kFormatMessage = "Could not read private key: unrecognized format or corrupt data.";
constexpr const char* kCertMessage =
    "El archivo no es un certificado válido: no se pudo leer como certificado DER ni PEM.";
constexpr const char* kRsaMessage = "La e.firma debe usar una llave RSA.";
constexpr const char* kPairMessage = "Certificate and private key do not belong to the same pair.";
constexpr const char* kNoRfcMessage = "Could not extract RFC from certificate.";

// Failure texts of the key reader below. The three password cases use the words OpenSSL itself uses
// for them; the others name what was wrong without any of the words that mean "password problem".
constexpr const char* kMissingPassword = "bad password read";
constexpr const char* kBadDecrypt = "bad decrypt";
// Because this text contains "password", load_private_key reports a needless password with
// kPasswordMessage, not kFormatMessage.
constexpr const char* kPasswordNotExpected = "a password was given but the private key is not encrypted";
constexpr const char* kNotDerKey = "not a DER private key";
constexpr const char* kUnsupportedEncryption = "unsupported key encryption algorithm";
constexpr const char* kNoPemKey = "no PEM private key block found";
constexpr const char* kMalformedPemKey = "PEM private key block could not be parsed";

// Deleters for unique_ptr, so each OpenSSL object is freed on every return and throw path.
struct BioFree {
  void operator()(BIO* b) const noexcept { BIO_free(b); }
};
using BioPtr = std::unique_ptr<BIO, BioFree>;
struct X509SigFree {
  void operator()(X509_SIG* s) const noexcept { X509_SIG_free(s); }
};
using X509SigPtr = std::unique_ptr<X509_SIG, X509SigFree>;
struct P8Free {
  void operator()(PKCS8_PRIV_KEY_INFO* p) const noexcept { PKCS8_PRIV_KEY_INFO_free(p); }
};
using P8Ptr = std::unique_ptr<PKCS8_PRIV_KEY_INFO, P8Free>;
struct MdCtxFree {
  void operator()(EVP_MD_CTX* c) const noexcept { EVP_MD_CTX_free(c); }
};
struct BnFree {
  void operator()(BIGNUM* b) const noexcept { BN_free(b); }
};
struct OsslFree {
  void operator()(void* p) const noexcept { OPENSSL_free(p); }
};

using CertPtr = std::unique_ptr<x509_st, void (*)(x509_st*)>;

// CertPtr and KeyPtr take function-pointer deleters, so each must be built with free_cert or
// free_key passed in, as no_key does.
void free_cert(X509* c) { X509_free(c); }
void free_key(EVP_PKEY* k) { EVP_PKEY_free(k); }
using KeyPtr = std::unique_ptr<EVP_PKEY, void (*)(EVP_PKEY*)>;

// An empty KeyPtr that already carries its deleter, used wherever a KeyPtr must exist before any
// key is read.
KeyPtr no_key() { return KeyPtr(nullptr, free_key); }

// A read-only memory BIO over the bytes; OpenSSL refuses a null pointer even for zero bytes.
BioPtr mem_bio(std::span<const std::uint8_t> data) {
  // Only gives OpenSSL a non-null address when the span is empty; the length passed is still 0.
  static const std::uint8_t kNothing[1] = {0};
  // A length of -1 would make OpenSSL measure the buffer as a C string.
  if (data.size() > static_cast<std::size_t>(INT_MAX)) return nullptr;
  const void* p = data.empty() ? kNothing : data.data();
  // A null BioPtr means allocation failed or the data was too long; every caller treats it as a
  // failed read.
  return BioPtr(BIO_new_mem_buf(p, static_cast<int>(data.size())));
}

// The last error OpenSSL queued, as its own one-line text; the queue is emptied.
std::string openssl_error_text() {
  // Peeking leaves the entry queued; ERR_clear_error below empties the whole queue whichever
  // branch ran.
  unsigned long code = ERR_peek_last_error();
  std::string text;
  if (code == 0) {
    text = "unknown OpenSSL error";
  } else {
    char buf[256];
    // The text is truncated to fit the 256-byte buffer and always ends in NUL.
    ERR_error_string_n(code, buf, sizeof buf);
    text = buf;
  }
  ERR_clear_error();
  return text;
}

// True when any queued error says the algorithm is unknown or unsupported (rather than that the
// data did not decrypt); the queue is emptied.
bool queued_unsupported_algorithm() {
  bool found = false;
  unsigned long code;
  // ERR_get_error removes each entry as it returns it, so the loop both scans and drains the
  // queue.
  while ((code = ERR_get_error()) != 0) {
    const char* reason = ERR_reason_error_string(code);
    if (!reason) continue;
    std::string r = reason;
    // Plain substring tests: a reason text containing "unsupported" or "unknown" sets the flag,
    // and the loop still runs on to empty the queue.
    if (r.find("unsupported") != std::string::npos || r.find("unknown") != std::string::npos) found = true;
  }
  return found;
}

// Never lets OpenSSL ask for a password on the terminal.
int refuse_password_prompt(char*, int, int, void*) { return -1; }

// Hands the given password to OpenSSL's PEM decryption.
int give_password(char* buf, int size, int, void* user) {
  // user is the address of the string_view that read_pem_key passes to PEM_do_header.
  auto* password = static_cast<std::string_view*>(user);
  // Refuses an absent password or one longer than OpenSSL's buffer; no NUL is written, because the
  // returned length tells OpenSSL how many bytes to use.
  if (!password || password->empty() || static_cast<int>(password->size()) > size) return -1;
  std::memcpy(buf, password->data(), password->size());
  return static_cast<int>(password->size());
}

// Real .cer and .key files weigh about 2 KB; anything far larger (or a pipe, or a device that never
// ends) is refused before it is read.
Bytes read_cer(const std::filesystem::path& path) {
  // The label goes into files::read_file's error messages, such as the size-limit message listed
  // on the constructor.
  const std::string bytes = files::read_file(path, MAX_FILE_BYTES, "un archivo de e.firma");
  return Bytes(bytes.begin(), bytes.end());
}

// Tries DER first and PEM second; only when both fail is kCertMessage thrown.
CertPtr load_certificate(std::span<const std::uint8_t> data) {
  const unsigned char* p = data.data();
  // d2i_X509 is skipped for empty input, so that case goes straight to the PEM attempt.
  X509* der = data.empty() ? nullptr : d2i_X509(nullptr, &p, static_cast<long>(data.size()));
  if (der) {
    // Cleared even on success so that entries left by the parse never reach a later
    // openssl_error_text.
    ERR_clear_error();
    return CertPtr(der, free_cert);
  }
  ERR_clear_error();
  BioPtr bio = mem_bio(data);
  X509* pem = bio ? PEM_read_bio_X509(bio.get(), nullptr, refuse_password_prompt, nullptr) : nullptr;
  if (!pem) {
    // The PEM attempt's own reason ("no start line") says nothing to a user who gave a damaged .cer.
    ERR_clear_error();
    throw ValueError(kCertMessage);
  }
  ERR_clear_error();
  return CertPtr(pem, free_cert);
}

// One attempt at reading a key: the key, or the failure text.
struct KeyAttempt {
  // The attempt has succeeded exactly when key is non-null; failure is then empty.
  KeyPtr key = no_key();
  std::string failure;
};

// Clears the queue so that the attempt's only account of what went wrong is the returned text.
KeyAttempt fail_with(const char* text) {
  ERR_clear_error();
  KeyAttempt a;
  a.failure = text;
  return a;
}

// EncryptedPrivateKeyInfo (PKCS#8, as SAT's .key) decrypted with the password. Once the structure is
// known to be encrypted, anything that goes wrong in decryption or in reading the decrypted key is the
// password's fault: a wrong password yields garbage that now and then even passes the padding check.
KeyAttempt decrypt_pkcs8(const X509_SIG* sig, std::string_view password) {
  // An empty password means none was given; its text contains "bad" and "password", so the user is
  // asked for the password.
  if (password.empty()) return fail_with(kMissingPassword);
  P8Ptr p8(PKCS8_decrypt(sig, password.data(), static_cast<int>(password.size())));
  // The queue tells the two failures apart: an unknown cipher ends in the format message, and
  // anything else is treated as a wrong password.
  if (!p8) return fail_with(queued_unsupported_algorithm() ? kUnsupportedEncryption : kBadDecrypt);
  EVP_PKEY* key = EVP_PKCS82PKEY(p8.get());
  // Per the comment above, decrypted bytes that do not form a key are blamed on the password.
  if (!key) return fail_with(kBadDecrypt);
  ERR_clear_error();
  return {KeyPtr(key, free_key), {}};
}

// An unencrypted key in DER: PKCS#8 PrivateKeyInfo, or a traditional key of its own type.
KeyPtr decode_plain_der(std::span<const std::uint8_t> der) {
  // PrivateKeyInfo is tried first; d2i_AutoPrivateKey then works out a traditional key's type from
  // its structure.
  const unsigned char* p = der.data();
  P8Ptr p8(d2i_PKCS8_PRIV_KEY_INFO(nullptr, &p, static_cast<long>(der.size())));
  if (p8) {
    EVP_PKEY* key = EVP_PKCS82PKEY(p8.get());
    ERR_clear_error();
    return KeyPtr(key, free_key);
  }
  // The failed PKCS#8 decode advanced p, so it is reset before the second decoder reads from the
  // start.
  p = der.data();
  EVP_PKEY* key = d2i_AutoPrivateKey(nullptr, &p, static_cast<long>(der.size()));
  ERR_clear_error();
  return KeyPtr(key, free_key);
}

KeyAttempt read_der_key(std::span<const std::uint8_t> data, std::string_view password) {
  if (data.empty()) return fail_with(kNotDerKey);
  const unsigned char* p = data.data();
  // This parse succeeds only on an EncryptedPrivateKeyInfo, so from here on the password alone
  // decides the outcome.
  X509SigPtr sig(d2i_X509_SIG(nullptr, &p, static_cast<long>(data.size())));
  ERR_clear_error();
  if (sig) return decrypt_pkcs8(sig.get(), password);
  KeyPtr key = decode_plain_der(data);
  if (!key) return fail_with(kNotDerKey);
  // OpenSSL's decoders accept a password for a key that has none; the user must hear that the
  // password is wrong for this file, not see it silently ignored.
  if (!password.empty()) return fail_with(kPasswordNotExpected);
  return {std::move(key), {}};
}

// Owns the three buffers PEM_read_bio allocates; copying is deleted so each buffer has one owner
// and is freed once.
struct PemBlock {
  char* name = nullptr;
  char* header = nullptr;
  unsigned char* data = nullptr;
  long len = 0;
  PemBlock() = default;
  PemBlock(const PemBlock&) = delete;
  PemBlock& operator=(const PemBlock&) = delete;
  ~PemBlock() { reset(); }
  void reset() {
    OPENSSL_free(name);
    OPENSSL_free(header);
    // The decoded body may hold key material, so it is zeroed before it is freed.
    if (data) OPENSSL_clear_free(data, static_cast<size_t>(len));
    name = header = nullptr;
    data = nullptr;
    len = 0;
  }
};

// Matches "PRIVATE KEY", "RSA PRIVATE KEY" and "ENCRYPTED PRIVATE KEY", but not "CERTIFICATE" or
// "PUBLIC KEY".
bool ends_with(std::string_view s, std::string_view tail) {
  return s.size() >= tail.size() && s.substr(s.size() - tail.size()) == tail;
}

KeyAttempt read_pem_key(std::span<const std::uint8_t> data, std::string_view password) {
  BioPtr bio = mem_bio(data);
  if (!bio) return fail_with(kNoPemKey);
  PemBlock block;
  // The first block that holds a private key; certificates or other blocks before it are skipped.
  for (;;) {
    // Frees the skipped block before PEM_read_bio overwrites the pointers with the next block.
    block.reset();
    // A failure here means the input ran out, or held something unreadable, before any private-key
    // block appeared.
    if (PEM_read_bio(bio.get(), &block.name, &block.header, &block.data, &block.len) != 1) {
      return fail_with(kNoPemKey);
    }
    if (ends_with(block.name, "PRIVATE KEY")) break;
  }
  ERR_clear_error();
  std::string_view name = block.name;
  // A view into block.data, valid only while block lives; it is used only for an unencrypted
  // block.
  std::span<const std::uint8_t> der(block.data, static_cast<std::size_t>(block.len));

  if (name == "ENCRYPTED PRIVATE KEY") {
    const unsigned char* p = block.data;
    X509SigPtr sig(d2i_X509_SIG(nullptr, &p, block.len));
    if (!sig) return fail_with(kMalformedPemKey);
    return decrypt_pkcs8(sig.get(), password);
  }

  // Traditional PEM encryption is marked in the block's headers ("Proc-Type: 4,ENCRYPTED"); only
  // the word "ENCRYPTED" is looked for.
  const bool legacy_encrypted = block.header && std::strstr(block.header, "ENCRYPTED") != nullptr;
  if (legacy_encrypted) {
    if (password.empty()) return fail_with(kMissingPassword);
    EVP_CIPHER_INFO cipher;
    // Reads the cipher and IV from the DEK-Info header; this fails either on an unknown cipher or
    // on a malformed header.
    if (PEM_get_EVP_CIPHER_INFO(block.header, &cipher) != 1) {
      return fail_with(queued_unsupported_algorithm() ? kUnsupportedEncryption : kMalformedPemKey);
    }
    std::string_view pw = password;
    // Decrypts in place and lowers block.len to the plaintext length, so the next line builds a
    // new span rather than reusing der.
    if (PEM_do_header(&cipher, block.data, &block.len, give_password, &pw) != 1)
      return fail_with(kBadDecrypt);
    KeyPtr key = decode_plain_der({block.data, static_cast<std::size_t>(block.len)});
    if (!key) return fail_with(kBadDecrypt);
    return {std::move(key), {}};
  }

  KeyPtr key = decode_plain_der(der);
  if (!key) return fail_with(kMalformedPemKey);
  if (!password.empty()) return fail_with(kPasswordNotExpected);
  return {std::move(key), {}};
}

// DER first, then PEM. For example, if the DER attempt gives "not a DER private key" and the PEM
// attempt gives "bad decrypt", the joined text contains "bad", so the password message is thrown.
// If neither text has any of the four words, the format message is thrown.
KeyPtr load_private_key(std::span<const std::uint8_t> data, std::string_view password) {
  KeyAttempt der = read_der_key(data, password);
  if (der.key) return std::move(der.key);
  KeyAttempt pem = read_pem_key(data, password);
  if (pem.key) return std::move(pem.key);
  const std::string joined = text::lower(der.failure) + " " + text::lower(pem.failure);
  for (const char* word : {"decrypt", "password", "bad", "incorrect"}) {
    if (joined.find(word) != std::string::npos) throw ValueError(kPasswordMessage);
  }
  throw ValueError(kFormatMessage);
}

// The public key as SubjectPublicKeyInfo PEM; an empty string signals failure.
std::string public_key_pem(EVP_PKEY* key) {
  BioPtr bio(BIO_new(BIO_s_mem()));
  if (!bio || PEM_write_bio_PUBKEY(bio.get(), key) != 1) {
    ERR_clear_error();
    return {};
  }
  char* p = nullptr;
  // The BIO's buffer is not NUL-terminated, so the copy uses the returned length.
  long n = BIO_get_mem_data(bio.get(), &p);
  return std::string(p, static_cast<std::size_t>(n));
}

// Two keys form a pair when their public-key PEM encodings are byte-for-byte equal; if either
// encoding fails, that also counts as a mismatch.
void check_pair(X509* cert, EVP_PKEY* key) {
  EVP_PKEY* cert_key = X509_get0_pubkey(cert);
  ERR_clear_error();
  std::string a = cert_key ? public_key_pem(cert_key) : std::string();
  std::string b = public_key_pem(key);
  if (a.empty() || b.empty() || a != b) throw ValueError(kPairMessage);
}

}  // namespace

void FIEL::CertFree::operator()(x509_st* cert) const noexcept { X509_free(cert); }
void FIEL::KeyFree::operator()(evp_pkey_st* key) const noexcept { EVP_PKEY_free(key); }

// Checks the pair but not the key type; sign refuses non-RSA keys itself.
FIEL::FIEL(std::unique_ptr<x509_st, CertFree> cert, std::unique_ptr<evp_pkey_st, KeyFree> key)
    : cert_(std::move(cert)), private_key_(std::move(key)) {
  check_pair(cert_.get(), private_key_.get());
}

FIEL::FIEL(const Source& cer_source, const Source& key_source, std::string_view password) {
  // Replaced below by the loaded certificate; it needs free_cert because its deleter is a function
  // pointer.
  CertPtr cert(nullptr, free_cert);
  if (const auto* bytes = std::get_if<Bytes>(&cer_source)) {
    cert = load_certificate(*bytes);
  } else {
    cert = load_certificate(read_cer(std::get<std::filesystem::path>(cer_source)));
  }

  KeyPtr key = no_key();
  if (const auto* bytes = std::get_if<Bytes>(&key_source)) {
    key = load_private_key(*bytes, password);
  } else {
    auto content = files::read_secret_file(std::get<std::filesystem::path>(key_source), MAX_FILE_BYTES,
                                           "un archivo de e.firma");
    key = load_private_key(content, password);
  }

  // The pair check runs first, so a mismatched non-RSA key reports the pair message.
  check_pair(cert.get(), key.get());
  // SAT's services sign with RSA only: another kind of key would be stored and fail at the first
  // download.
  if (EVP_PKEY_get_base_id(key.get()) != EVP_PKEY_RSA) throw ValueError(kRsaMessage);
  // Ownership moves into the members only after every check has passed; any throw above leaves the
  // locals to free both objects.
  cert_.reset(cert.release());
  private_key_.reset(key.release());
}

// Accepts the certificate as DER only, and the key only as unencrypted PEM, because the prompt
// callback refuses any password.
FIEL FIEL::from_der_and_pem(std::span<const std::uint8_t> cert_der, std::span<const std::uint8_t> key_pem) {
  const unsigned char* p = cert_der.data();
  std::unique_ptr<x509_st, CertFree> cert(
      cert_der.empty() ? nullptr : d2i_X509(nullptr, &p, static_cast<long>(cert_der.size())));
  // Here the message is OpenSSL's own last error text, and openssl_error_text empties the queue.
  if (!cert) throw ValueError(openssl_error_text());
  ERR_clear_error();

  BioPtr bio = mem_bio(key_pem);
  std::unique_ptr<evp_pkey_st, KeyFree> key(
      bio ? PEM_read_bio_PrivateKey(bio.get(), nullptr, refuse_password_prompt, nullptr) : nullptr);
  ERR_clear_error();
  // Every key failure, whatever its cause, is reported with the single format message.
  if (!key) throw ValueError(kFormatMessage);
  return FIEL(std::move(cert), std::move(key));
}

FIEL::FIEL(FIEL&&) noexcept = default;
FIEL& FIEL::operator=(FIEL&&) noexcept = default;
FIEL::~FIEL() = default;

// Walks the subject entries in order, and the first x500UniqueIdentifier or serialNumber decides
// the result. "AAA010101AAA / BBB020202BBB" gives "AAA010101AAA"; " AAA010101AAA X" gives
// "AAA010101AAA".
std::string FIEL::rfc() const {
  const X509_NAME* subject = X509_get_subject_name(cert_.get());
  const int count = X509_NAME_entry_count(subject);
  for (int i = 0; i < count; ++i) {
    const X509_NAME_ENTRY* entry = X509_NAME_get_entry(subject, i);
    int nid = OBJ_obj2nid(X509_NAME_ENTRY_get_object(entry));
    if (nid != NID_x500UniqueIdentifier && nid != NID_serialNumber) continue;
    std::optional<std::string> raw = entry_text(entry);
    // break, not continue: later identifier entries are not tried once one is unreadable.
    if (!raw) break;  // unreadable: fall back to the commonName
    std::string value = trim(*raw);
    auto sep = value.find(" / ");
    if (sep != std::string::npos) return trim(std::string_view(value).substr(0, sep));
    return first_word(value);
  }
  // The commonName counts only when its first word is non-empty; otherwise the method throws.
  if (auto cn = first_common_name(subject)) {
    std::string word = first_word(*cn);
    if (!word.empty()) return word;
  }
  throw ValueError(kNoRfcMessage);
}

std::optional<std::string> FIEL::legal_name() const {
  auto cn = first_common_name(X509_get_subject_name(cert_.get()));
  if (!cn) return std::nullopt;
  std::string name = trim(*cn);
  if (name.empty()) return std::nullopt;
  return name;
}

std::chrono::sys_seconds FIEL::not_valid_before() const {
  return to_sys_seconds(X509_get0_notBefore(cert_.get()));
}

std::chrono::sys_seconds FIEL::not_valid_after() const {
  return to_sys_seconds(X509_get0_notAfter(cert_.get()));
}

bool FIEL::vigente() const { return vigente_at(timeutil::now()); }

// A certificate whose notAfter equals now is no longer vigente.
bool FIEL::vigente_at(std::chrono::system_clock::time_point now) const { return now < not_valid_after(); }

std::string FIEL::numero_serie() const {
  // The serial is converted through a BIGNUM because it can exceed any machine integer.
  std::unique_ptr<BIGNUM, BnFree> bn(ASN1_INTEGER_to_BN(X509_get0_serialNumber(cert_.get()), nullptr));
  if (!bn) {
    ERR_clear_error();
    throw ValueError("El número de serie del certificado no se puede leer.");
  }
  // Clears the sign, so a negative serial such as -5 is written as "5".
  BN_set_negative(bn.get(), 0);
  // BN_bn2dec allocates with OpenSSL, so OsslFree releases the string.
  std::unique_ptr<char, OsslFree> dec(BN_bn2dec(bn.get()));
  if (!dec) throw RuntimeError("No se pudo convertir el número de serie del certificado.");
  return dec.get();
}

// Consecutive entries that share a set index form one RDN. The RDNs are written last first, commas
// separate RDNs, and '+' joins attributes within one RDN. For example, C=MX (set 0), O=X (set 1),
// CN=Y (set 2) gives "CN=Y,O=X,C=MX".
std::string FIEL::issuer_dn() const {
  const X509_NAME* issuer = X509_get_issuer_name(cert_.get());
  const int count = X509_NAME_entry_count(issuer);
  // Attributes grouped by their relative distinguished name, in the certificate's order.
  std::vector<std::vector<std::string>> rdns;
  int current_set = -1;
  for (int i = 0; i < count; ++i) {
    const X509_NAME_ENTRY* entry = X509_NAME_get_entry(issuer, i);
    // The index of the RDN set this entry belongs to within the name.
    int set = X509_NAME_ENTRY_set(entry);
    if (rdns.empty() || set != current_set) {
      rdns.emplace_back();
      current_set = set;
    }
    rdns.back().push_back(attribute_type_name(X509_NAME_ENTRY_get_object(entry)) + "=" +
                          attribute_value(entry));
  }
  std::string out;
  for (auto it = rdns.rbegin(); it != rdns.rend(); ++it) {
    if (!out.empty()) out += ',';
    bool first = true;
    for (const auto& attribute : *it) {
      if (!first) out += '+';
      out += attribute;
      first = false;
    }
  }
  return out;
}

Bytes FIEL::certificate_der() const {
  unsigned char* der = nullptr;
  // With der null, i2d_X509 allocates the buffer itself; it is copied and then freed with
  // OPENSSL_free.
  int n = i2d_X509(cert_.get(), &der);
  if (n <= 0) {
    ERR_clear_error();
    throw RuntimeError("No se pudo codificar el certificado.");
  }
  Bytes out(der, der + n);
  OPENSSL_free(der);
  return out;
}

std::string FIEL::certificate_b64() const { return codec::b64encode(certificate_der()); }

// Refuses a non-RSA key before any context is built.
Bytes FIEL::sign(std::string_view data) const {
  if (EVP_PKEY_get_base_id(private_key_.get()) != EVP_PKEY_RSA) {
    throw ValueError("La llave privada de la e.firma no es RSA; no puede firmar.");
  }
  std::unique_ptr<EVP_MD_CTX, MdCtxFree> ctx(EVP_MD_CTX_new());
  EVP_PKEY_CTX* pctx = nullptr;
  std::size_t len = 0;
  // The first EVP_DigestSign call passes a null buffer, so it only reports the largest signature
  // length.
  if (!ctx || EVP_DigestSignInit(ctx.get(), &pctx, EVP_sha1(), nullptr, private_key_.get()) != 1 ||
      EVP_PKEY_CTX_set_rsa_padding(pctx, RSA_PKCS1_PADDING) != 1 ||
      EVP_DigestSign(ctx.get(), nullptr, &len, reinterpret_cast<const unsigned char*>(data.data()),
                     data.size()) != 1) {
    ERR_clear_error();
    throw RuntimeError("No se pudo firmar con la e.firma.");
  }
  // Sized by the first call; the second call signs into it and may lower len, which the resize
  // applies.
  Bytes sig(len);
  if (EVP_DigestSign(ctx.get(), sig.data(), &len, reinterpret_cast<const unsigned char*>(data.data()),
                     data.size()) != 1) {
    ERR_clear_error();
    throw RuntimeError("No se pudo firmar con la e.firma.");
  }
  sig.resize(len);
  return sig;
}

std::string FIEL::sign_b64(std::string_view data) const { return codec::b64encode(sign(data)); }

security::SecretBytes FIEL::private_key_pem() const {
  BioPtr bio(BIO_new(BIO_s_mem()));
  // The null cipher means the PEM is written unencrypted.
  if (!bio || PEM_write_bio_PKCS8PrivateKey(bio.get(), private_key_.get(), nullptr, nullptr, 0, nullptr,
                                            nullptr) != 1) {
    ERR_clear_error();
    throw RuntimeError("No se pudo exportar la llave privada.");
  }
  char* p = nullptr;
  long n = BIO_get_mem_data(bio.get(), &p);
  security::SecretBytes out(reinterpret_cast<std::uint8_t*>(p), reinterpret_cast<std::uint8_t*>(p) + n);
  // Zeroes the BIO's copy before the BIO is freed, so only the SecretBytes holds the key text.
  security::wipe(p, static_cast<std::size_t>(n));
  return out;
}

std::string FIEL::digest_sha1_b64(std::string_view data) {
  // Large enough for any digest; SHA-1 fills 20 bytes and len reports that.
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  if (EVP_Digest(data.data(), data.size(), md, &len, EVP_sha1(), nullptr) != 1) {
    ERR_clear_error();
    throw RuntimeError("No se pudo calcular el SHA-1.");
  }
  return codec::b64encode(std::span<const std::uint8_t>(md, len));
}

std::string FIEL::now_utc_str() { return timeutil::now_utc(timeutil::UtcForm::zulu); }

// The time is computed once and then formatted: minutes = 5 at 12:00:00Z gives "…T12:05:00Z", and
// a negative count gives a time in the past.
std::string FIEL::expires_utc_str(int minutes) {
  return timeutil::format_utc(timeutil::now() + std::chrono::minutes(minutes), timeutil::UtcForm::zulu);
}

}  // namespace orvanta::fiel
