#pragma once

// Test e.firma made on the spot with OpenSSL: a certificate issued by a test CA for an RFC, and its RSA
// key in the encodings the system meets (encrypted PKCS#8 DER as SAT issues the .key, PEM variants).
// Nothing here is ever written to the repository; write() puts the files into a test's own folder.
//
//   auto f = orvanta::test::make_test_fiel("AAA010101AAA");
//   orvanta::fiel::FIEL fiel(f.cert_der, f.key_der, f.password);

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace orvanta::test {

// One attribute of a distinguished name, in the order the certificate lists them. The type is a short
// name ("CN", "O", "serialNumber") or a dotted OID ("2.5.4.45"); a type written with a leading '+'
// joins the previous attribute's RDN (a multi-valued RDN).
using NameAttr = std::pair<std::string, std::string>;
using DistinguishedName = std::vector<NameAttr>;

// The made-up CURP that the subjects below carry next to the RFC.
std::string test_curp(const std::string& rfc);

// The subject SAT gives an e.firma: commonName, name, organizationName = legal name,
// x500UniqueIdentifier = "RFC / CURP", serialNumber = " / CURP".
DistinguishedName sat_subject(const std::string& rfc,
                              const std::string& legal_name = "CONTRIBUYENTE DE PRUEBA");

// A subject that carries the RFC only in serialNumber ("RFC / CURP"), after the commonName.
DistinguishedName serial_number_subject(const std::string& rfc,
                                        const std::string& legal_name = "CONTRIBUYENTE DE PRUEBA");

// The name of the shared test CA, which issues every certificate unless TestFielOptions::issuer says
// otherwise. It mixes short-name types, OID-only types and values that need RFC 4514 escaping.
const DistinguishedName& test_ca_name();

struct TestFielOptions {
  // Subject; empty means sat_subject(rfc).
  DistinguishedName subject;
  // Validity; by default from one day ago to four years ahead.
  std::optional<std::chrono::system_clock::time_point> not_before;
  std::optional<std::chrono::system_clock::time_point> not_after;
  // Serial number as big-endian bytes; empty means 20 random bytes.
  std::vector<std::uint8_t> serial;
  std::string password = "12345678a";
  int key_bits = 2048;
  // Issuer; empty means the shared test CA (made once per process). Any other name gets a CA of its own.
  DistinguishedName issuer;
};

struct TestFiel {
  std::vector<std::uint8_t> cert_der;
  std::vector<std::uint8_t> key_der;  // encrypted PKCS#8 DER (PBES2, 3DES, HMAC-SHA1), as SAT's .key
  std::string password;

  std::string cert_pem;
  std::string key_pem;                        // "ENCRYPTED PRIVATE KEY" (PBES2, AES-256) under password
  std::string key_pem_plain;                  // "PRIVATE KEY": unencrypted PKCS#8
  std::vector<std::uint8_t> key_der_plain;    // unencrypted PKCS#8 DER
  std::string key_pem_traditional;            // "RSA PRIVATE KEY", unencrypted
  std::string key_pem_traditional_encrypted;  // "RSA PRIVATE KEY" with Proc-Type 4,ENCRYPTED under password

  // Writes <stem>.cer (DER) and <stem>.key (encrypted DER) into dir; returns their paths.
  std::pair<std::filesystem::path, std::filesystem::path> write(const std::filesystem::path& dir,
                                                                const std::string& stem = "fiel") const;
};

TestFiel make_test_fiel(const std::string& rfc, const TestFielOptions& options = {});

// Shorthands for the cases tests keep needing.
// notAfter a month ago.
TestFiel make_expired_test_fiel(const std::string& rfc);
// A certificate for rfc with another person's key in every key field (same password): a pair that
// does not belong together.
TestFiel make_mismatched_test_fiel(const std::string& rfc);

std::vector<std::uint8_t> to_bytes(const std::string& text);

}  // namespace orvanta::test
