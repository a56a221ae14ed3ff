/*
 * Checks numfmt's number-to-text and text-to-number conversions and the exact text json::dump
 * produces. The writer's output must be fixed in key order, separators and escapes.
 */
#include "app/core/json.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "app/core/numfmt.h"

namespace orvanta {
namespace {

// Integral doubles keep a trailing ".0", exponent form starts at 1e16 and below 1e-4 with a signed
// two-digit exponent, and other values use the fewest digits that round-trip, so 0.1 + 0.2 prints
// 17.
TEST(FloatText, ShortestRoundTripForms) {
  struct Case {
    double x;
    const char* text;
  } cases[] = {
      {150, "150.0"},       {0.0001, "0.0001"},  {1e-5, "1e-05"},           {1e16, "1e+16"},
      {9999999999999998.0, "9999999999999998.0"}, {2.675, "2.675"},  {0.1 + 0.2, "0.30000000000000004"},
      {-0.0, "-0.0"},       {0.0, "0.0"},        {-1.5, "-1.5"},            {123456.789, "123456.789"},
      {1.5e-7, "1.5e-07"},  {2.5e20, "2.5e+20"}, {1234567890123456.0, "1234567890123456.0"},
  };
  for (const auto& c : cases) EXPECT_EQ(numfmt::format_float(c.x), c.text) << c.text;
}

TEST(FloatText, ParseDecimal) {
  EXPECT_EQ(numfmt::parse_decimal("1234.50"), 1234.5);
  EXPECT_EQ(numfmt::parse_decimal(" -3 "), -3.0);
  EXPECT_EQ(numfmt::parse_decimal("+7"), 7.0);
  EXPECT_EQ(numfmt::parse_decimal("1e3"), 1000.0);
  // Each must yield no value: empty or blank text, letters, thousands separators, trailing junk,
  // inf and nan, overflow and hex.
  for (const char* bad : {"", "  ", "abc", "1,000", "12a", "inf", "nan", "1e999", "0x10"}) {
    EXPECT_FALSE(numfmt::parse_decimal(bad)) << bad;
  }
}

TEST(JsonWriter, SeparatorsEscapesAndOrder) {
  json::Json v = {{"b", 1}, {"a", json::Json::array({1.0, "x", nullptr, true})}, {"ñ", "Pérez €😀"}};
  EXPECT_EQ(json::dump(v),
            "{\"b\": 1, \"a\": [1.0, \"x\", null, true], \"\\u00f1\": \"P\\u00e9rez \\u20ac\\ud83d\\ude00\"}");
  EXPECT_EQ(json::dump(json::Json("a\"b\\c\n\t\x01")), "\"a\\\"b\\\\c\\n\\t\\u0001\"");
  EXPECT_EQ(json::dump(json::Json::object()), "{}");
  EXPECT_EQ(json::dump(json::Json::array()), "[]");
  EXPECT_EQ(json::dump(json::Json(1e-5)), "1e-05");
}

TEST(JsonWriter, BrokenUtf8BecomesReplacementCharacter) {
  // A lead byte cut off at the end and a byte that can never start a sequence each become one
  // U+FFFD.
  EXPECT_EQ(json::dump(json::Json(std::string("a\xC3"))), "\"a\\ufffd\"");
  EXPECT_EQ(json::dump(json::Json(std::string("\xFF" "b"))), "\"\\ufffdb\"");
}

}  // namespace
}  // namespace orvanta
