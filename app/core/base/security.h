#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace orvanta::security {

// Overwrites memory so that a secret does not linger after its buffer is released.
void wipe(void* data, std::size_t len) noexcept;

// Allocator for buffers that hold keys or passwords: the memory is wiped before it is given back,
// including the old buffer when a vector grows.
template <class T>
struct WipingAllocator {
  using value_type = T;
  WipingAllocator() noexcept = default;
  template <class U>
  WipingAllocator(const WipingAllocator<U>&) noexcept {}
  T* allocate(std::size_t n) { return std::allocator<T>{}.allocate(n); }
  void deallocate(T* p, std::size_t n) noexcept {
    wipe(p, n * sizeof(T));
    std::allocator<T>{}.deallocate(p, n);
  }
  template <class U>
  bool operator==(const WipingAllocator<U>&) const noexcept {
    return true;
  }
};

using SecretBytes = std::vector<std::uint8_t, WipingAllocator<std::uint8_t>>;

// bcrypt ($2b$, cost 12) of the password's UTF-8 bytes with a fresh salt.
std::string hash_password(const std::string& password);

// True when the password matches; false, never an exception, for a hash bcrypt cannot read.
bool verify_password(const std::string& password, const std::string& password_hash);

// nbytes from the system's random source in URL-safe Base64 without padding (32 bytes -> 43 chars).
std::string generate_token(int nbytes = 32);

// Seals an e.firma private key (the PEM text) under the installation's master secret.
// Layout: salt(16) | IV(16) | AES-128-CBC ciphertext (n x 16) | HMAC-SHA256(IV | ciphertext)(32).
// Keys come from PBKDF2-HMAC-SHA256 (600000 rounds, 32 bytes): MAC key first, encryption key second.
// Blobs already stored depend on every detail of this format: it never changes.
// An empty master_password means the setting fiel_master_password.
std::vector<std::uint8_t> encrypt_fiel_key(std::span<const std::uint8_t> private_key_pem,
                                           std::string_view master_password = {});

// Opens a sealed blob. ValueError, in the order checked: "Blob de FIEL corrupto o demasiado corto.",
// "No se pudo descifrar la FIEL: master password incorrecta o blob alterado." (wrong secret or any
// changed byte; nothing is decrypted before the tag is accepted), "Padding inválido al descifrar la FIEL."
SecretBytes decrypt_fiel_key(std::span<const std::uint8_t> blob, std::string_view master_password = {});

namespace detail {

inline constexpr std::size_t SALT_LEN = 16;
inline constexpr std::size_t IV_LEN = 16;
inline constexpr std::size_t HMAC_LEN = 32;
inline constexpr std::size_t KEY_LEN = 32;
inline constexpr int PBKDF2_ITERATIONS = 600000;

// PBKDF2-HMAC-SHA256 (RFC 8018) of the secret over the salt, filling `out`; iterations >= 1.
void pbkdf2_hmac_sha256(std::string_view secret, std::span<const std::uint8_t> salt, int iterations,
                        std::span<std::uint8_t> out);

// PBKDF2-HMAC-SHA256 of the secret over the salt: bytes 0-15 the MAC key, 16-31 the AES key.
SecretBytes derive_keys(std::string_view secret, std::span<const std::uint8_t> salt);

// The checks and decryption of decrypt_fiel_key once the keys are derived from the blob's salt.
SecretBytes unseal_with_keys(std::span<const std::uint8_t> blob, std::span<const std::uint8_t> keys);

// How many key derivations this process has run; lets tests see that a blob was refused before one.
std::uint64_t derivation_count() noexcept;

}  // namespace detail

}  // namespace orvanta::security
