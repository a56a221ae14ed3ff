/*
 * Checks that utf8::length, prefix and suffix count characters rather than bytes, so multi-byte
 * text is measured and cut only at character boundaries.
 */
#include "app/core/utf8.h"

#include <gtest/gtest.h>

namespace orvanta::utf8 {
namespace {

TEST(Utf8, LengthCountsCharacters) {
  EXPECT_EQ(length(""), 0u);
  EXPECT_EQ(length("abc"), 3u);
  EXPECT_EQ(length("Ñandú"), 5u);
  EXPECT_EQ(length("€𝄞"), 2u);
}

TEST(Utf8, PrefixAndSuffixNeverSplitACharacter) {
  EXPECT_EQ(prefix("2024-03-15T10:00:00", 10), "2024-03-15");
  EXPECT_EQ(prefix("2024", 10), "2024");
  // The three characters "ñañ" take five bytes, so the cut follows the character count.
  EXPECT_EQ(prefix("ñañaña", 3), "ñañ");
  EXPECT_EQ(prefix("abc", 0), "");
  EXPECT_EQ(suffix("abcdefghij", 8), "cdefghij");
  EXPECT_EQ(suffix("abc", 8), "abc");
  EXPECT_EQ(suffix("xyzñandú", 5), "ñandú");
  EXPECT_EQ(suffix("abc", 0), "");
  EXPECT_EQ(suffix("", 3), "");
}

}  // namespace
}  // namespace orvanta::utf8
