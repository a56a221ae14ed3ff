/*
 * Hashes login passwords with bcrypt through crypt_r, makes random URL-safe tokens, and seals a
 * FIEL private key under a master secret. A sealed blob holds salt, IV, AES-128-CBC ciphertext and
 * an HMAC-SHA256 tag, in that order. Both directions derive the same key material with
 * PBKDF2-HMAC-SHA256 from the secret and the blob's salt: the first kMacKeyLen bytes key the HMAC
 * and the bytes after them key the cipher. Sealing pads, encrypts, then tags the IV and
 * ciphertext. Opening checks the tag in constant time before it decrypts and strips the padding.
 */
#include "app/core/base/security.h"

// SHA256_Init/Update/Final work on a plain struct: see pbkdf2_hmac_sha256 below.
#define OPENSSL_SUPPRESS_DEPRECATED

#include <crypt.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>
#include <openssl/sha.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <memory>
#include <vector>

#include "app/core/base/codec.h"
#include "app/core/base/config.h"
#include "app/core/base/errors.h"

namespace orvanta::security {
namespace {

// bcrypt's cost is a base-2 logarithm: 12 means 4096 rounds of its key setup.
constexpr unsigned long kBcryptCost = 12;

constexpr const char* kBlobTooShort = "Blob de FIEL corrupto o demasiado corto.";
constexpr const char* kBlobTag = "No se pudo descifrar la FIEL: master password incorrecta o blob alterado.";
constexpr const char* kBlobPadding = "Padding inválido al descifrar la FIEL.";
constexpr std::size_t kBlock = 16;
constexpr std::size_t kMacKeyLen = 16;

// Counts derive_keys calls from any thread; relaxed ordering is enough for a plain tally.
std::atomic<std::uint64_t> g_derivations{0};

// An empty master password stands for the configured one, so an empty string is never used as the
// secret itself.
std::string_view master_secret(std::string_view given) {
  if (!given.empty()) return given;
  return config::master_password();
}

struct CipherCtxFree {
  void operator()(EVP_CIPHER_CTX* c) const { EVP_CIPHER_CTX_free(c); }
};
using CipherCtx = std::unique_ptr<EVP_CIPHER_CTX, CipherCtxFree>;

// AES-128-CBC without the library's padding: the caller pads (sealing) or checks the padding itself
// (unsealing), so `in` is always whole blocks.
void aes_cbc(bool encrypt, const std::uint8_t* key, const std::uint8_t* iv, const std::uint8_t* in,
             std::size_t len, std::uint8_t* out) {
  CipherCtx ctx(EVP_CIPHER_CTX_new());
  int n1 = 0, n2 = 0;
  // If any step fails, or the output length differs from len, this throws; CipherCtx frees the
  // context either way.
  if (!ctx || EVP_CipherInit_ex(ctx.get(), EVP_aes_128_cbc(), nullptr, key, iv, encrypt ? 1 : 0) != 1 ||
      EVP_CIPHER_CTX_set_padding(ctx.get(), 0) != 1 ||
      EVP_CipherUpdate(ctx.get(), out, &n1, in, static_cast<int>(len)) != 1 ||
      EVP_CipherFinal_ex(ctx.get(), out + n1, &n2) != 1 || static_cast<std::size_t>(n1 + n2) != len) {
    throw RuntimeError("Falló el cifrado AES de la FIEL.");
  }
}

void hmac_sha256(const std::uint8_t* key, const std::uint8_t* data, std::size_t len, std::uint8_t* out) {
  unsigned int out_len = 0;
  if (!HMAC(EVP_sha256(), key, static_cast<int>(kMacKeyLen), data, len, out, &out_len) ||
      out_len != detail::HMAC_LEN) {
    throw RuntimeError("Falló el cálculo HMAC de la FIEL.");
  }
}

}  // namespace

std::string hash_password(const std::string& password) {
  char setting[CRYPT_GENSALT_OUTPUT_SIZE];
  if (!crypt_gensalt_rn("$2b$", kBcryptCost, nullptr, 0, setting, sizeof setting)) {
    throw RuntimeError("No se pudo generar la sal del hash de contraseña.");
  }
  // crypt_data is large, so it lives on the heap. It is zeroed before crypt_r uses it and cleansed
  // afterwards because it held password-derived state.
  auto data = std::make_unique<crypt_data>();
  std::memset(data.get(), 0, sizeof(crypt_data));
  const char* hashed = crypt_r(password.c_str(), setting, data.get());
  // A result starting with '*' is crypt's failure marker, so it is refused just like null.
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
  // The recomputed hash is compared in constant time after its length is checked, so the timing
  // does not depend on how many leading characters match.
  bool ok = hashed && hashed[0] != '*' && std::strlen(hashed) == password_hash.size() &&
            CRYPTO_memcmp(hashed, password_hash.data(), password_hash.size()) == 0;
  OPENSSL_cleanse(data.get(), sizeof(crypt_data));
  return ok;
}

std::string generate_token(int nbytes) {
  // A negative count yields no random bytes, and so the encoding of an empty buffer.
  if (nbytes < 0) nbytes = 0;
  std::vector<unsigned char> buf(static_cast<size_t>(nbytes));
  if (nbytes > 0 && RAND_bytes(buf.data(), nbytes) != 1)
    throw RuntimeError("La fuente de azar del sistema falló.");
  return codec::b64url_encode(buf);
}

void wipe(void* data, std::size_t len) noexcept {
  if (data && len) OPENSSL_cleanse(data, len);
}

namespace detail {

// The library's PBKDF2 copies a provider digest context, with its heap allocations, twice per round:
// about twice as slow as the rounds themselves, and far slower under a checked allocator. Here each
// round restarts from the key's inner and outer HMAC states, which are plain structs, so the 600000
// rounds cost only their 1.2 million SHA-256 blocks. Same function, same output (RFC 8018).
void pbkdf2_hmac_sha256(std::string_view secret, std::span<const std::uint8_t> salt, int iterations,
                        std::span<std::uint8_t> out) {
  if (iterations < 1) throw RuntimeError("Falló la derivación de llaves de la FIEL.");
  // All secret intermediate state lives in one struct, so a single cleanse at the end wipes it.
  struct Work {
    std::uint8_t key[SHA256_CBLOCK] = {};
    std::uint8_t pad[SHA256_CBLOCK];
    std::uint8_t u[SHA256_DIGEST_LENGTH];
    std::uint8_t t[SHA256_DIGEST_LENGTH];
    SHA256_CTX inner, outer, ctx;
  } w;
  // HMAC keys longer than a block are replaced by their digest.
  if (secret.size() > SHA256_CBLOCK) {
    SHA256(reinterpret_cast<const unsigned char*>(secret.data()), secret.size(), w.key);
  } else if (!secret.empty()) {
    // A shorter key stays zero-padded to the block by the key initializer, as HMAC requires.
    std::memcpy(w.key, secret.data(), secret.size());
  }
  // The HMAC inner (0x36) and outer (0x5c) pads are hashed once here; every HMAC below copies
  // these states instead of rehashing the key.
  for (std::size_t i = 0; i < SHA256_CBLOCK; ++i) w.pad[i] = w.key[i] ^ 0x36;
  SHA256_Init(&w.inner);
  SHA256_Update(&w.inner, w.pad, SHA256_CBLOCK);
  for (std::size_t i = 0; i < SHA256_CBLOCK; ++i) w.pad[i] = w.key[i] ^ 0x5c;
  SHA256_Init(&w.outer);
  SHA256_Update(&w.outer, w.pad, SHA256_CBLOCK);

  std::size_t done = 0;
  // Each 32-byte output block i starts from HMAC(salt followed by i), with i counted from 1 and
  // written big-endian.
  for (std::uint32_t block = 1; done < out.size(); ++block) {
    const std::uint8_t index[4] = {static_cast<std::uint8_t>(block >> 24),
                                   static_cast<std::uint8_t>(block >> 16),
                                   static_cast<std::uint8_t>(block >> 8), static_cast<std::uint8_t>(block)};
    w.ctx = w.inner;
    SHA256_Update(&w.ctx, salt.data(), salt.size());
    SHA256_Update(&w.ctx, index, sizeof index);
    SHA256_Final(w.u, &w.ctx);
    w.ctx = w.outer;
    SHA256_Update(&w.ctx, w.u, sizeof w.u);
    SHA256_Final(w.u, &w.ctx);
    std::memcpy(w.t, w.u, sizeof w.t);
    // Each round from 2 up to iterations applies HMAC to the previous U and XORs the result into
    // T.
    for (int round = 1; round < iterations; ++round) {
      w.ctx = w.inner;
      SHA256_Update(&w.ctx, w.u, sizeof w.u);
      SHA256_Final(w.u, &w.ctx);
      w.ctx = w.outer;
      SHA256_Update(&w.ctx, w.u, sizeof w.u);
      SHA256_Final(w.u, &w.ctx);
      for (std::size_t i = 0; i < sizeof w.t; ++i) w.t[i] ^= w.u[i];
    }
    // The last block is cut to what out still needs: 48 bytes take one full block plus 16 bytes of
    // the second.
    const std::size_t n = std::min(out.size() - done, sizeof w.t);
    std::memcpy(out.data() + done, w.t, n);
    done += n;
  }
  OPENSSL_cleanse(&w, sizeof w);
}

SecretBytes derive_keys(std::string_view secret, std::span<const std::uint8_t> salt) {
  g_derivations.fetch_add(1, std::memory_order_relaxed);
  SecretBytes keys(KEY_LEN);
  pbkdf2_hmac_sha256(secret, salt, PBKDF2_ITERATIONS, keys);
  return keys;
}

std::uint64_t derivation_count() noexcept { return g_derivations.load(std::memory_order_relaxed); }

}  // namespace detail

std::vector<std::uint8_t> encrypt_fiel_key(std::span<const std::uint8_t> private_key_pem,
                                           std::string_view master_password) {
  using namespace detail;
  std::string_view secret = master_secret(master_password);

  // pad is always 1 to 16, so a key whose length is a whole number of blocks still gains a block
  // of 16s. For a 100-byte key: 100 % 16 = 4, pad is 12, and the ciphertext is 112 bytes.
  const std::size_t pad = kBlock - private_key_pem.size() % kBlock;
  const std::size_t ct_len = private_key_pem.size() + pad;
  std::vector<std::uint8_t> blob(SALT_LEN + IV_LEN + ct_len + HMAC_LEN);
  std::uint8_t* salt = blob.data();
  std::uint8_t* iv = salt + SALT_LEN;
  std::uint8_t* ct = iv + IV_LEN;
  std::uint8_t* tag = ct + ct_len;
  // Salt and IV sit next to each other, so one call fills both.
  if (RAND_bytes(salt, static_cast<int>(SALT_LEN + IV_LEN)) != 1) {
    throw RuntimeError("La fuente de azar del sistema falló.");
  }

  SecretBytes keys = derive_keys(secret, {salt, SALT_LEN});
  SecretBytes padded(ct_len);
  if (!private_key_pem.empty()) std::memcpy(padded.data(), private_key_pem.data(), private_key_pem.size());
  std::memset(padded.data() + private_key_pem.size(), static_cast<int>(pad), pad);

  aes_cbc(true, keys.data() + kMacKeyLen, iv, padded.data(), ct_len, ct);
  // The tag covers the IV and ciphertext. The salt is not tagged, but it feeds the key derivation,
  // so changing it makes the tag fail.
  hmac_sha256(keys.data(), iv, IV_LEN + ct_len, tag);
  return blob;
}

SecretBytes decrypt_fiel_key(std::span<const std::uint8_t> blob, std::string_view master_password) {
  using namespace detail;
  std::string_view secret = master_secret(master_password);
  // Checked before the costly derivation, so a short blob fails at once.
  if (blob.size() < SALT_LEN + IV_LEN + HMAC_LEN) throw ValueError(kBlobTooShort);
  SecretBytes keys = derive_keys(secret, blob.first(SALT_LEN));
  return unseal_with_keys(blob, keys);
}

namespace detail {

SecretBytes unseal_with_keys(std::span<const std::uint8_t> blob, std::span<const std::uint8_t> keys) {
  // Repeated here because this function can also be called with keys already derived.
  if (blob.size() < SALT_LEN + IV_LEN + HMAC_LEN) throw ValueError(kBlobTooShort);
  if (keys.size() != KEY_LEN) throw RuntimeError("Llaves de la FIEL de longitud inesperada.");
  const std::uint8_t* iv = blob.data() + SALT_LEN;
  const std::uint8_t* ct = iv + IV_LEN;
  const std::size_t ct_len = blob.size() - SALT_LEN - IV_LEN - HMAC_LEN;
  const std::uint8_t* tag = ct + ct_len;

  std::uint8_t expected[HMAC_LEN];
  hmac_sha256(keys.data(), iv, IV_LEN + ct_len, expected);
  // Constant-time comparison; the expected tag is wiped before any throw.
  const bool tag_ok = CRYPTO_memcmp(expected, tag, HMAC_LEN) == 0;
  wipe(expected, sizeof expected);
  if (!tag_ok) throw ValueError(kBlobTag);

  // Only a blob made with the master secret gets here; one whose ciphertext is not whole blocks was
  // never written by encrypt_fiel_key and cannot be decrypted.
  if (ct_len == 0 || ct_len % kBlock != 0) throw ValueError(kBlobTooShort);
  SecretBytes plain(ct_len);
  aes_cbc(false, keys.data() + kMacKeyLen, iv, ct, ct_len, plain.data());
  // Only the last byte is read: blobs sealed by any build must keep opening the same way.
  const std::uint8_t pad = plain.back();
  // A last byte of 12 removes 12 bytes. pad never exceeds 16 and ct_len is at least 16, so the
  // resize cannot underflow.
  if (pad == 0 || pad > kBlock) throw ValueError(kBlobPadding);
  plain.resize(plain.size() - pad);
  return plain;
}

}  // namespace detail

}  // namespace orvanta::security
