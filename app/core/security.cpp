/*
 * Hashes and checks passwords with bcrypt through crypt_r, and makes random tokens from OpenSSL's
 * generator encoded as URL-safe Base64 without padding. hash_password asks crypt_gensalt_rn for a
 * new "$2b$" setting at kBcryptCost and hashes with it. verify_password passes the stored hash
 * itself as the setting, so salt and cost come from that hash. Both wipe the heap crypt_data
 * scratch area before returning.
 */
#include "app/core/security.h"

#include <crypt.h>
#include <openssl/crypto.h>
#include <openssl/rand.h>

#include <cstring>
#include <memory>
#include <vector>

#include "app/core/errors.h"

namespace orvanta::security {
namespace {

constexpr unsigned long kBcryptCost = 12;

// Each full 3-byte group becomes four characters. One leftover byte gives two characters and two
// leftover bytes give three, with no '=' padding. For 32 bytes, ten groups give 40 characters and
// the last 2 bytes give 3, so 43 in all, which is what the reserve of (32*4+2)/3 = 43 sets aside.
std::string base64url(const unsigned char* data, size_t len) {
  static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
  std::string out;
  out.reserve((len * 4 + 2) / 3);
  size_t i = 0;
  for (; i + 3 <= len; i += 3) {
    unsigned v = (data[i] << 16) | (data[i + 1] << 8) | data[i + 2];
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    out += kAlphabet[(v >> 6) & 63];
    out += kAlphabet[v & 63];
  }
  if (len - i == 1) {
    unsigned v = data[i] << 16;
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
  } else if (len - i == 2) {
    unsigned v = (data[i] << 16) | (data[i + 1] << 8);
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    out += kAlphabet[(v >> 6) & 63];
  }
  return out;
}

}  // namespace

std::string hash_password(const std::string& password) {
  char setting[CRYPT_GENSALT_OUTPUT_SIZE];
  if (!crypt_gensalt_rn("$2b$", kBcryptCost, nullptr, 0, setting, sizeof setting)) {
    throw RuntimeError("No se pudo generar la sal del hash de contraseña.");
  }
  // crypt_data is large, so it lives on the heap, and it is zeroed before crypt_r first uses it.
  auto data = std::make_unique<crypt_data>();
  std::memset(data.get(), 0, sizeof(crypt_data));
  const char* hashed = crypt_r(password.c_str(), setting, data.get());
  // Failure can show up as a null pointer or as a result starting with '*', so both are treated as
  // failure.
  if (!hashed || hashed[0] == '*') throw RuntimeError("No se pudo calcular el hash de contraseña.");
  std::string out(hashed);
  OPENSSL_cleanse(data.get(), sizeof(crypt_data));
  return out;
}

bool verify_password(const std::string& password, const std::string& password_hash) {
  // Only well-formed bcrypt strings are accepted: crypt_r would otherwise try DES or other schemes.
  if (password_hash.size() != 60 || password_hash.rfind("$2", 0) != 0) return false;
  auto data = std::make_unique<crypt_data>();
  std::memset(data.get(), 0, sizeof(crypt_data));
  const char* hashed = crypt_r(password.c_str(), password_hash.c_str(), data.get());
  // The length is checked first because CRYPTO_memcmp reads exactly password_hash.size() bytes
  // from both buffers. Its timing does not depend on where the bytes differ.
  bool ok = hashed && hashed[0] != '*' && std::strlen(hashed) == password_hash.size() &&
            CRYPTO_memcmp(hashed, password_hash.data(), password_hash.size()) == 0;
  OPENSSL_cleanse(data.get(), sizeof(crypt_data));
  return ok;
}

std::string generate_token(int nbytes) {
  // A negative count is treated as zero, which returns an empty string without calling RAND_bytes.
  if (nbytes < 0) nbytes = 0;
  std::vector<unsigned char> buf(static_cast<size_t>(nbytes));
  if (nbytes > 0 && RAND_bytes(buf.data(), nbytes) != 1) throw RuntimeError("La fuente de azar del sistema falló.");
  return base64url(buf.data(), buf.size());
}

}  // namespace orvanta::security
