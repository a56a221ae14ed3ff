/*
 * Exercises the Base64 helpers: standard encoding with padding, and the URL-safe form without
 * padding. The strict decoder tolerates only whitespace and returns nullopt on any other defect.
 * The lenient decoder drops every character outside the alphabet and stops at padding.
 */
#include "app/core/base/codec.h"

#include <gtest/gtest.h>

namespace orvanta::codec {
namespace {

// Copies a string's characters into Bytes, so that expected decoder output can be written as text.
Bytes bytes(std::string_view s) { return Bytes(s.begin(), s.end()); }

// The vectors of RFC 4648, section 10, and bytes of every value.
TEST(Base64, EncodesAndDecodesTheStandardVectors) {
  const std::pair<std::string, std::string> vectors[] = {{"", ""},
                                                         {"f", "Zg=="},
                                                         {"fo", "Zm8="},
                                                         {"foo", "Zm9v"},
                                                         {"foob", "Zm9vYg=="},
                                                         {"fooba", "Zm9vYmE="},
                                                         {"foobar", "Zm9vYmFy"}};
  for (const auto& [plain, b64] : vectors) {
    EXPECT_EQ(b64encode(plain), b64);
    EXPECT_EQ(b64decode(b64), bytes(plain)) << b64;
    EXPECT_EQ(b64decode_lenient(b64), bytes(plain)) << b64;
  }
  Bytes all;
  for (int i = 0; i < 256; ++i) all.push_back(static_cast<std::uint8_t>(i));
  EXPECT_EQ(b64decode(b64encode(all)), all);
  EXPECT_EQ(b64encode(Bytes{0xFB, 0xFF}), "+/8=");
}

TEST(Base64, UrlSafeFormWithoutPadding) {
  EXPECT_EQ(b64url_encode(Bytes{0xFB, 0xFF}), "-_8");
  EXPECT_EQ(b64url_encode(bytes("f")), "Zg");
  EXPECT_EQ(b64url_encode(bytes("foobar")), "Zm9vYmFy");
  // 32 bytes are 256 bits; 256/6 rounds up to 43 characters, with no padding added.
  EXPECT_EQ(b64url_encode(Bytes(32, 0xFF)).size(), 43u);
}

TEST(Base64, StrictDecoderSkipsOnlyBlanks) {
  EXPECT_EQ(b64decode(" Zm9v\r\nYmFy\n"), bytes("foobar"));
  // Padding split by a newline still counts, because blanks are skipped anywhere in the input.
  EXPECT_EQ(b64decode("Zm9vYg=\n="), bytes("foob"));
  for (const char* bad :
       {"Zm9", "Zm9vY", "Zm!v", "Zg=", "Zg===", "Z===", "Zg==Zg==", "=Zg=", "Zm9v-_8", "Zm9v\x80"}) {
    EXPECT_EQ(b64decode(bad), std::nullopt) << bad;
  }
}

// As SAT's packages arrive inside SOAP answers: wrapped, with entities or stray characters.
TEST(Base64, LenientDecoderSkipsWhateverIsOutsideTheAlphabet) {
  EXPECT_EQ(b64decode_lenient("Zm9v\r\n Ym-F*y"), bytes("foobar"));
  EXPECT_EQ(b64decode_lenient("Zm9vYg"), bytes("foob"));
  EXPECT_EQ(b64decode_lenient("Zm9vYg==ignored"), bytes("foob"));
  EXPECT_EQ(b64decode_lenient("!!"), Bytes{});
  // Five characters leave one stray symbol, six bits that cannot make a byte, so even the lenient
  // decoder gives nullopt.
  EXPECT_EQ(b64decode_lenient("Zm9vY"), std::nullopt);
}

}  // namespace
}  // namespace orvanta::codec
