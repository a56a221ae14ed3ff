#include "app/core/base/utf8.h"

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
  EXPECT_EQ(prefix("ñañaña", 3), "ñañ");
  EXPECT_EQ(prefix("abc", 0), "");
  EXPECT_EQ(suffix("abcdefghij", 8), "cdefghij");
  EXPECT_EQ(suffix("abc", 8), "abc");
  EXPECT_EQ(suffix("xyzñandú", 5), "ñandú");
  EXPECT_EQ(suffix("abc", 0), "");
  EXPECT_EQ(suffix("", 3), "");
}

// Broken sequences: a stray continuation byte goes with the character before it; a lead byte never
// swallows the characters that follow it when they are not its continuation.
TEST(Utf8, PrefixOfBrokenText) {
  const std::string lead_then_ascii = std::string("\xC3") + "AB";
  EXPECT_EQ(prefix(lead_then_ascii, 1), "\xC3");
  const std::string cut_sequence = std::string("\xE2\x82") + "AB";
  EXPECT_EQ(prefix(cut_sequence, 2), std::string("\xE2\x82") + "A");
  const std::string stray = std::string("a\x80\x80") + "b";
  EXPECT_EQ(prefix(stray, 1), "a\x80\x80");
  const std::string leading_stray = std::string("\x80") + "ab";
  // With nothing before it, a stray byte goes with the first character.
  EXPECT_EQ(prefix(leading_stray, 1), std::string("\x80") + "a");
}

// Bytes outside a well-formed sequence are written as \xNN; every well-formed character stays.
TEST(Utf8, EscapeInvalidWritesOnlyTheBrokenBytes) {
  struct Case {
    std::string bytes, shown;
  };
  const Case cases[] = {
      {"plain.xml", "plain.xml"},
      {"año ñ € 🧾", "año ñ € 🧾"},
      {"a\xE9"
       "b",
       "a\\xE9b"},                                   // Latin-1 é
      {"\xC0\x80", "\\xC0\\x80"},                    // overlong NUL
      {"\xED\xA0\x80", "\\xED\\xA0\\x80"},           // a surrogate
      {"\xF4\x90\x80\x80", "\\xF4\\x90\\x80\\x80"},  // past U+10FFFF
      {"\xE2\x82"
       "AB",
       "\\xE2\\x82"
       "AB"},  // cut sequence, then ASCII
      {"\xF5", "\\xF5"},
      {"ok\xFFñ", "ok\\xFFñ"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(escape_invalid(c.bytes), c.shown) << c.shown;
    EXPECT_EQ(is_valid(c.bytes), c.bytes == c.shown) << c.shown;
    EXPECT_TRUE(is_valid(escape_invalid(c.bytes))) << c.shown;
  }
}

// Case by code point: accents, ñ and letters beyond Latin change; digits, signs and bytes that are
// not UTF-8 stay where they were.
TEST(Utf8, UpperAndLowerCaseEveryLetter) {
  struct Case {
    std::string text, upper, lower;
  };
  const Case cases[] = {
      {"", "", ""},
      {"abc XYZ 09-&/", "ABC XYZ 09-&/", "abc xyz 09-&/"},
      {"Consultoría Médica", "CONSULTORÍA MÉDICA", "consultoría médica"},
      {"ñandú Ñu", "ÑANDÚ ÑU", "ñandú ñu"},
      {"aüÖç", "AÜÖÇ", "aüöç"},
      {"Straße σΣ", "STRAẞE ΣΣ", "straße σσ"},  // one code point for one: ß to ẞ, no final sigma rule
      {"\xC3\x91", "\xC3\x91", "\xC3\xB1"},     // Ñ in its own bytes
      {"e\xCC\x81", "E\xCC\x81", "e\xCC\x81"},  // e and a combining accent: only the letter changes
      {"a\xE9z", "A\xE9Z", "a\xE9z"},           // Latin-1 é: kept byte for byte
      {"\xC3"
       "a\xFF\xF1",
       "\xC3"
       "A\xFF\xF1",
       "\xC3"
       "a\xFF\xF1"},  // a cut sequence, then stray bytes
  };
  for (const auto& c : cases) {
    EXPECT_EQ(upper(c.text), c.upper) << c.text;
    EXPECT_EQ(lower(c.text), c.lower) << c.text;
  }
}

}  // namespace
}  // namespace orvanta::utf8
