#include "app/core/base/text.h"

#include <gtest/gtest.h>

#include <clocale>

namespace orvanta::text {
namespace {

TEST(Text, TrimDropsAsciiBlanksAtBothEndsOnly) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {"", ""},
      {" \t\r\n\f\v", ""},
      {"  a b  ", "a b"},
      {"\r\nEstado\n", "Estado"},
      {"a\tb", "a\tb"},
      // A no-break space (U+00A0) is not ASCII white space: it stays.
      {"\xC2\xA0x\xC2\xA0", "\xC2\xA0x\xC2\xA0"},
  };
  for (const auto& c : cases) EXPECT_EQ(trim(c.in), c.out) << c.in;
}

TEST(Text, CaseFoldingTouchesAsciiLettersOnlyWhateverTheLocale) {
  // The window sets the locale from the environment; a Latin-1 locale would fold UTF-8 bytes.
  const char* before = std::setlocale(LC_ALL, nullptr);
  const std::string saved = before ? before : "C";
  std::setlocale(LC_ALL, "");
  EXPECT_EQ(lower("ABC.XML ÑANDÚ 123"), "abc.xml ÑandÚ 123");
  EXPECT_EQ(upper("warning ñandú"), "WARNING ñANDú");
  EXPECT_EQ(lower(std::string("\xC3\x91", 2)), std::string("\xC3\x91", 2));
  std::setlocale(LC_ALL, saved.c_str());
}

TEST(Text, ComparisonsIgnoringCase) {
  EXPECT_TRUE(equals_ignoring_case("Content-Type", "content-type"));
  EXPECT_FALSE(equals_ignoring_case("Ñ", "ñ"));
  EXPECT_FALSE(equals_ignoring_case("abc", "abcd"));
  EXPECT_TRUE(starts_with_ignoring_case("HTTPS://sat.gob.mx", "https://"));
  EXPECT_TRUE(starts_with_ignoring_case("https://", "https://"));
  EXPECT_FALSE(starts_with_ignoring_case("https:/", "https://"));
  EXPECT_FALSE(starts_with_ignoring_case("http://x", "https://"));
}

}  // namespace
}  // namespace orvanta::text
