#pragma once

// A taxpayer's e.firma: the X.509 certificate issued by SAT and its RSA private key. Loading checks
// that the two belong together; the object then answers what the rest of the system needs to know
// about the certificate and signs for SAT's web services. It never keeps the key's password.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "app/core/base/security.h"

struct x509_st;
struct evp_pkey_st;

namespace orvanta::fiel {

using Bytes = std::vector<std::uint8_t>;

// The largest .cer or .key read from a path; real ones weigh about 2 KB.
inline constexpr std::size_t MAX_FILE_BYTES = 64 * 1024;

// An e.firma file: its content as bytes, or the path to read it from (text converts to a path).
using Source = std::variant<Bytes, std::filesystem::path>;

class FIEL {
 public:
  // Loads the certificate (DER, then PEM), the private key (DER, then PEM; encrypted PKCS#8 as SAT
  // issues the .key, or unencrypted) and checks that they form a pair. An empty password means that
  // none is given. Errors (ValueError unless the file cannot be read, which is an IOError):
  //   a path that is not a regular file (IOError):
  //     "No se pudo leer el archivo {path}: no es un archivo regular";
  //   a file over MAX_FILE_BYTES:
  //     "El archivo {path} excede el tamaño máximo de un archivo de e.firma (64 KB)";
  //   certificate neither DER nor PEM (a truncated .cer, say):
  //     "El archivo no es un certificado válido: no se pudo leer como certificado DER ni PEM."
  //   a key of a kind other than RSA, which SAT cannot verify: "La e.firma debe usar una llave RSA."
  //   "SAT private key password is incorrect. If your .key has a non-empty password, pass it in the request."
  //   "Could not read private key: unrecognized format or corrupt data."
  //   "Certificate and private key do not belong to the same pair."
  FIEL(const Source& cer_source, const Source& key_source, std::string_view password = {});

  // Rebuilds a stored e.firma: the certificate as DER and the key as unencrypted PEM (what
  // decrypt_fiel_key gives back). The pair is checked as in the constructor.
  static FIEL from_der_and_pem(std::span<const std::uint8_t> cert_der, std::span<const std::uint8_t> key_pem);

  FIEL(FIEL&&) noexcept;
  FIEL& operator=(FIEL&&) noexcept;
  FIEL(const FIEL&) = delete;
  FIEL& operator=(const FIEL&) = delete;
  ~FIEL();

  // The holder's RFC as the subject carries it: x500UniqueIdentifier or serialNumber (whichever comes
  // first; the part before " / ", else the first word), else the first word of the commonName.
  // ValueError "Could not extract RFC from certificate." when there is none.
  std::string rfc() const;
  // The subject's commonName, trimmed; nullopt when missing or blank.
  std::optional<std::string> legal_name() const;
  std::chrono::sys_seconds not_valid_before() const;
  std::chrono::sys_seconds not_valid_after() const;
  // True while now is strictly before notAfter; notBefore is not consulted.
  bool vigente() const;
  bool vigente_at(std::chrono::system_clock::time_point now) const;
  // The serial number as a decimal integer (digits only).
  std::string numero_serie() const;
  // The issuer as an RFC 4514 string (last RDN first; types outside CN, L, ST, O, OU, C, STREET, DC,
  // UID written as dotted OIDs).
  std::string issuer_dn() const;
  Bytes certificate_der() const;
  // The certificate's DER in standard Base64, no line breaks.
  std::string certificate_b64() const;

  // RSA PKCS#1 v1.5 signature over SHA-1 of data.
  Bytes sign(std::string_view data) const;
  std::string sign_b64(std::string_view data) const;

  // The private key as unencrypted PKCS#8 PEM, for sealing. The buffer wipes itself when released.
  security::SecretBytes private_key_pem() const;

  static std::string digest_sha1_b64(std::string_view data);
  // The current UTC time as "%Y-%m-%dT%H:%M:%SZ", and the same plus some minutes.
  static std::string now_utc_str();
  static std::string expires_utc_str(int minutes = 5);

 private:
  struct CertFree {
    void operator()(x509_st* cert) const noexcept;
  };
  struct KeyFree {
    void operator()(evp_pkey_st* key) const noexcept;
  };
  FIEL(std::unique_ptr<x509_st, CertFree> cert, std::unique_ptr<evp_pkey_st, KeyFree> key);

  std::unique_ptr<x509_st, CertFree> cert_;
  std::unique_ptr<evp_pkey_st, KeyFree> private_key_;
};

}  // namespace orvanta::fiel
