#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <string>
#include <vector>

#include "app/core/base/config.h"
#include "app/core/base/errors.h"
#include "app/core/base/security.h"

namespace orvanta::security {
namespace {

using Bytes = std::vector<std::uint8_t>;

constexpr const char* kTooShort = "Blob de FIEL corrupto o demasiado corto.";
constexpr const char* kTag = "No se pudo descifrar la FIEL: master password incorrecta o blob alterado.";
constexpr const char* kPadding = "Padding inválido al descifrar la FIEL.";

Bytes bytes(const std::string& s) { return {s.begin(), s.end()}; }
std::string text(const SecretBytes& b) { return {b.begin(), b.end()}; }

// The message of the ValueError that `f` throws, or a note that it threw none.
template <class F>
std::string value_error_of(F&& f) {
  try {
    f();
  } catch (const ValueError& e) {
    return e.what();
  }
  return "(no ValueError)";
}

// Independent reading of a blob with OpenSSL: PBKDF2-HMAC-SHA256 (600000), MAC key = bytes 0-15,
// AES-128-CBC key = bytes 16-31, tag over IV + ciphertext.
struct Opened {
  bool tag_ok = false;
  Bytes padded_plaintext;
};

Opened open_by_hand(const Bytes& blob, const std::string& secret) {
  unsigned char keys[32];
  EXPECT_EQ(PKCS5_PBKDF2_HMAC(secret.data(), static_cast<int>(secret.size()), blob.data(), 16, 600000,
                              EVP_sha256(), 32, keys),
            1);
  const std::size_t ct_len = blob.size() - 64;
  unsigned char tag[32];
  unsigned int tag_len = 0;
  HMAC(EVP_sha256(), keys, 16, blob.data() + 16, 16 + ct_len, tag, &tag_len);
  Opened out;
  out.tag_ok = tag_len == 32 && std::equal(tag, tag + 32, blob.end() - 32);

  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  out.padded_plaintext.resize(ct_len);
  int n1 = 0, n2 = 0;
  EVP_DecryptInit_ex(ctx, EVP_aes_128_cbc(), nullptr, keys + 16, blob.data() + 16);
  EVP_CIPHER_CTX_set_padding(ctx, 0);
  EVP_DecryptUpdate(ctx, out.padded_plaintext.data(), &n1, blob.data() + 32, static_cast<int>(ct_len));
  EVP_DecryptFinal_ex(ctx, out.padded_plaintext.data() + n1, &n2);
  EVP_CIPHER_CTX_free(ctx);
  return out;
}

// A blob with a valid tag around any block-aligned plaintext, to reach the checks after the tag.
// The salt is fixed, so `keys` (derived once by the caller) open every forged blob.
const Bytes kForgedHead = [] {
  Bytes head(32);
  for (std::size_t i = 0; i < head.size(); ++i) head[i] = static_cast<std::uint8_t>(i * 7 + 1);
  return head;
}();

Bytes forge(const Bytes& padded, const SecretBytes& keys) {
  Bytes blob = kForgedHead;
  blob.resize(32 + padded.size() + 32);
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  int n1 = 0, n2 = 0;
  EVP_EncryptInit_ex(ctx, EVP_aes_128_cbc(), nullptr, keys.data() + 16, blob.data() + 16);
  EVP_CIPHER_CTX_set_padding(ctx, 0);
  EVP_EncryptUpdate(ctx, blob.data() + 32, &n1, padded.data(), static_cast<int>(padded.size()));
  EVP_EncryptFinal_ex(ctx, blob.data() + 32 + n1, &n2);
  EVP_CIPHER_CTX_free(ctx);
  unsigned int len = 0;
  HMAC(EVP_sha256(), keys.data(), 16, blob.data() + 16, 16 + padded.size(), blob.data() + 32 + padded.size(),
       &len);
  return blob;
}

const std::string kSecret = "otra clave maestra ñ";
const Bytes kPem =
    bytes("-----BEGIN PRIVATE KEY-----\nMIIEvQIBADANBgkqhkiG9w0BAQEFAASC\n-----END PRIVATE KEY-----\n");

TEST(Sealing, SameKeyTwiceGivesDifferentBlobsThatBothOpen) {
  Bytes a = encrypt_fiel_key(kPem, kSecret);
  Bytes b = encrypt_fiel_key(kPem, kSecret);
  EXPECT_NE(Bytes(a.begin(), a.begin() + 16), Bytes(b.begin(), b.begin() + 16)) << "salt reused";
  EXPECT_NE(Bytes(a.begin() + 16, a.begin() + 32), Bytes(b.begin() + 16, b.begin() + 32)) << "IV reused";
  EXPECT_EQ(text(decrypt_fiel_key(a, kSecret)), std::string(kPem.begin(), kPem.end()));
  EXPECT_EQ(text(decrypt_fiel_key(b, kSecret)), std::string(kPem.begin(), kPem.end()));
}

TEST(Sealing, LayoutKeyOrderAndPaddingReadBackByAnIndependentReader) {
  Bytes plain = bytes("llave de 21 bytes ...");
  Bytes blob = encrypt_fiel_key(plain, kSecret);
  ASSERT_EQ(blob.size(), 64u + 32u);
  Opened o = open_by_hand(blob, kSecret);
  EXPECT_TRUE(o.tag_ok)
      << "tag must be HMAC-SHA256 under bytes 0-15 of the derived key, over IV + ciphertext";
  Bytes expected = plain;
  expected.insert(expected.end(), 11, 11);
  EXPECT_EQ(o.padded_plaintext, expected);
}

TEST(Sealing, BlobLengthIs64PlusWholeBlocksWithAlwaysSomePadding) {
  struct Case {
    std::size_t plaintext;
    std::size_t blob;
  };
  for (Case c :
       {Case{0, 80}, Case{1, 80}, Case{15, 80}, Case{16, 96}, Case{32, 112}, Case{33, 112}, Case{48, 128}}) {
    Bytes plain(c.plaintext, 'k');
    Bytes blob = encrypt_fiel_key(plain, kSecret);
    EXPECT_EQ(blob.size(), c.blob) << c.plaintext << " bytes";
    EXPECT_EQ(decrypt_fiel_key(blob, kSecret).size(), c.plaintext);
  }
}

TEST(Sealing, WrongMasterSecretGivesTheTagMessage) {
  Bytes blob = encrypt_fiel_key(kPem, kSecret);
  EXPECT_EQ(value_error_of([&] { decrypt_fiel_key(blob, "otra clave maestra n"); }), kTag);
}

TEST(Sealing, EveryBitFlipOfIvCiphertextOrTagIsRefusedByTheTag) {
  Bytes blob = encrypt_fiel_key(bytes("llave privada"), kSecret);
  SecretBytes keys = detail::derive_keys(kSecret, {blob.data(), 16});
  ASSERT_EQ(text(detail::unseal_with_keys(blob, keys)), "llave privada");
  for (std::size_t byte = 16; byte < blob.size(); ++byte) {
    for (int bit = 0; bit < 8; ++bit) {
      Bytes changed = blob;
      changed[byte] ^= static_cast<std::uint8_t>(1u << bit);
      EXPECT_EQ(value_error_of([&] { detail::unseal_with_keys(changed, keys); }), kTag)
          << "byte " << byte << " bit " << bit;
    }
  }
}

TEST(Sealing, SaltBitFlipsChangeTheKeysAndAreRefusedByTheTag) {
  Bytes blob = encrypt_fiel_key(kPem, kSecret);
  for (auto [byte, bit] : {std::pair{0u, 0}, std::pair{8u, 3}, std::pair{15u, 7}}) {
    Bytes changed = blob;
    changed[byte] ^= static_cast<std::uint8_t>(1u << bit);
    EXPECT_EQ(value_error_of([&] { decrypt_fiel_key(changed, kSecret); }), kTag) << "salt byte " << byte;
  }
}

TEST(Sealing, ShortBlobIsRefusedBeforeAnyKeyDerivation) {
  for (std::size_t len : {0u, 1u, 32u, 63u}) {
    const auto before = detail::derivation_count();
    EXPECT_EQ(value_error_of([&] { decrypt_fiel_key(Bytes(len, 0xAB), kSecret); }), kTooShort) << len;
    EXPECT_EQ(detail::derivation_count(), before) << len << " bytes made a key derivation";
  }
  const auto before = detail::derivation_count();
  EXPECT_EQ(value_error_of([&] { decrypt_fiel_key(Bytes(64, 0xAB), kSecret); }), kTag);
  EXPECT_EQ(detail::derivation_count(), before + 1);
}

TEST(Sealing, EachSealAndEachUnsealDerivesOnce) {
  auto before = detail::derivation_count();
  Bytes blob = encrypt_fiel_key(kPem, kSecret);
  EXPECT_EQ(detail::derivation_count(), before + 1);
  decrypt_fiel_key(blob, kSecret);
  decrypt_fiel_key(blob, kSecret);
  EXPECT_EQ(detail::derivation_count(), before + 3) << "derived keys must not be cached";
}

TEST(Sealing, PaddingIsJudgedByTheLastByteOnly) {
  struct Case {
    const char* name;
    Bytes padded;
    std::string expected;  // plaintext, or the error message
  };
  auto block = [](std::string head, std::vector<std::uint8_t> tail) {
    Bytes b(head.begin(), head.end());
    b.insert(b.end(), tail.begin(), tail.end());
    return b;
  };
  const std::vector<Case> cases = {
      {"last byte 0", block("0123456789abcde", {0}), kPadding},
      {"last byte 17", block("0123456789abcde", {17}), kPadding},
      {"last byte 255", block("0123456789abcde", {255}), kPadding},
      {"a whole block of 16", Bytes(16, 16), ""},
      {"3, other padding bytes unchecked", block("0123456789abc", {'x', 'y', 3}), "0123456789abc"},
      {"1", block("0123456789abcde", {1}), "0123456789abcde"},
  };
  const SecretBytes keys = detail::derive_keys(kSecret, {kForgedHead.data(), 16});
  for (const auto& c : cases) {
    Bytes blob = forge(c.padded, keys);
    std::string got;
    try {
      got = text(detail::unseal_with_keys(blob, keys));
    } catch (const ValueError& e) {
      got = e.what();
    }
    EXPECT_EQ(got, c.expected) << c.name;
  }
  // And through the public call, which must reach the same check.
  EXPECT_EQ(value_error_of([&] { decrypt_fiel_key(forge(cases[0].padded, keys), kSecret); }), kPadding);
}

TEST(Sealing, CiphertextThatIsNotWholeBlocksIsRefusedEvenWithAValidTag) {
  // Only someone holding the master secret can make such a blob; it must fail cleanly, not crash.
  Bytes blob(64 + 5);
  for (std::size_t i = 0; i < blob.size(); ++i) blob[i] = static_cast<std::uint8_t>(i);
  SecretBytes keys = detail::derive_keys(kSecret, {blob.data(), 16});
  unsigned int len = 0;
  HMAC(EVP_sha256(), keys.data(), 16, blob.data() + 16, 16 + 5, blob.data() + 32 + 5, &len);
  EXPECT_EQ(value_error_of([&] { decrypt_fiel_key(blob, kSecret); }), kTooShort);

  Bytes empty_ct(blob.begin(), blob.begin() + 32);  // same salt, so the same keys
  empty_ct.resize(64);
  HMAC(EVP_sha256(), keys.data(), 16, empty_ct.data() + 16, 16, empty_ct.data() + 32, &len);
  EXPECT_EQ(value_error_of([&] { decrypt_fiel_key(empty_ct, kSecret); }), kTooShort);
}

TEST(Sealing, EmptyMasterPasswordMeansTheSetting) {
  const std::string setting = config::get_settings().fiel_master_password;
  ASSERT_FALSE(setting.empty());
  const std::string pem(kPem.begin(), kPem.end());
  EXPECT_EQ(text(decrypt_fiel_key(encrypt_fiel_key(kPem), setting)), pem);
  EXPECT_EQ(text(decrypt_fiel_key(encrypt_fiel_key(kPem, ""), setting)), pem);
  EXPECT_EQ(text(decrypt_fiel_key(encrypt_fiel_key(kPem, setting), "")), pem);
}

}  // namespace
}  // namespace orvanta::security

namespace orvanta::security {
namespace {

// The derivation is written against SHA-256 directly; the library's PBKDF2 is the reference. Secrets
// around the 64-byte HMAC block (longer ones are hashed first), empty salts, several output blocks.
TEST(KeyDerivation, MatchesTheLibrarysPbkdf2) {
  for (std::size_t secret_len : {0, 1, 63, 64, 65, 200}) {
    std::string secret(secret_len, '\0');
    for (std::size_t i = 0; i < secret_len; ++i) secret[i] = static_cast<char>(i * 37 + 11);
    for (std::size_t salt_len : {0, 16, 61}) {
      Bytes salt(salt_len);
      for (std::size_t i = 0; i < salt_len; ++i) salt[i] = static_cast<std::uint8_t>(255 - i * 7);
      for (int iterations : {1, 2, 1000}) {
        for (std::size_t out_len : {1, 32, 33, 100}) {
          Bytes expected(out_len), got(out_len, 0xAA);
          ASSERT_EQ(PKCS5_PBKDF2_HMAC(secret.data(), static_cast<int>(secret.size()), salt.data(),
                                      static_cast<int>(salt.size()), iterations, EVP_sha256(),
                                      static_cast<int>(out_len), expected.data()),
                    1);
          detail::pbkdf2_hmac_sha256(secret, salt, iterations, got);
          EXPECT_EQ(got, expected) << "secret " << secret_len << " salt " << salt_len << " rounds "
                                   << iterations << " out " << out_len;
        }
      }
    }
  }
}

TEST(KeyDerivation, PublishedVectorAndTheSealingRoundCount) {
  // RFC 7914, section 11: P = "passwd", S = "salt", c = 1, dkLen = 64.
  Bytes out(64);
  detail::pbkdf2_hmac_sha256("passwd", bytes("salt"), 1, out);
  const Bytes expected = {0x55, 0xac, 0x04, 0x6e, 0x56, 0xe3, 0x08, 0x9f, 0xec, 0x16, 0x91, 0xc2, 0x25,
                          0x44, 0xb6, 0x05, 0xf9, 0x41, 0x85, 0x21, 0x6d, 0xde, 0x04, 0x65, 0xe6, 0x8b,
                          0x9d, 0x57, 0xc2, 0x0d, 0xac, 0xbc, 0x49, 0xca, 0x9c, 0xcc, 0xf1, 0x79, 0xb6,
                          0x45, 0x99, 0x16, 0x64, 0xb3, 0x9d, 0x77, 0xef, 0x31, 0x7c, 0x71, 0xb8, 0x45,
                          0xb1, 0xe3, 0x0b, 0xd5, 0x09, 0x11, 0x20, 0x41, 0xd3, 0xa1, 0x97, 0x83};
  EXPECT_EQ(out, expected);

  // The keys of every stored blob come from 600000 rounds.
  const Bytes salt = bytes("sal de dieciseis");
  SecretBytes keys = detail::derive_keys("clave maestra", salt);
  Bytes reference(32);
  ASSERT_EQ(
      PKCS5_PBKDF2_HMAC("clave maestra", 13, salt.data(), 16, 600000, EVP_sha256(), 32, reference.data()), 1);
  EXPECT_EQ(Bytes(keys.begin(), keys.end()), reference);
  EXPECT_THROW(detail::pbkdf2_hmac_sha256("x", salt, 0, out), RuntimeError);
}

}  // namespace
}  // namespace orvanta::security
