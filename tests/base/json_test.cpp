#include "app/core/base/json.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "app/core/base/numfmt.h"

namespace orvanta {
namespace {

TEST(FloatText, ShortestRoundTripForms) {
  struct Case {
    double x;
    const char* text;
  } cases[] = {
      {150, "150.0"},
      {0.0001, "0.0001"},
      {1e-5, "1e-05"},
      {1e16, "1e+16"},
      {9999999999999998.0, "9999999999999998.0"},
      {2.675, "2.675"},
      {0.1 + 0.2, "0.30000000000000004"},
      {-0.0, "-0.0"},
      {0.0, "0.0"},
      {-1.5, "-1.5"},
      {123456.789, "123456.789"},
      {1.5e-7, "1.5e-07"},
      {2.5e20, "2.5e+20"},
      {1234567890123456.0, "1234567890123456.0"},
  };
  for (const auto& c : cases) EXPECT_EQ(numfmt::format_float(c.x), c.text) << c.text;
}

TEST(FloatText, ParseDecimal) {
  EXPECT_EQ(numfmt::parse_decimal("1234.50"), 1234.5);
  EXPECT_EQ(numfmt::parse_decimal(" -3 "), -3.0);
  EXPECT_EQ(numfmt::parse_decimal("+7"), 7.0);
  EXPECT_EQ(numfmt::parse_decimal("1e3"), 1000.0);
  for (const char* bad :
       {"", "  ", "abc", "1,000", "12a", "inf", "nan", "1e999", "0x10", "+-5", "+", "--5"}) {
    EXPECT_FALSE(numfmt::parse_decimal(bad)) << bad;
  }
}

TEST(JsonWriter, SeparatorsEscapesAndOrder) {
  json::Json v = {{"b", 1}, {"a", json::Json::array({1.0, "x", nullptr, true})}, {"ñ", "Pérez €😀"}};
  EXPECT_EQ(
      json::dump(v),
      "{\"b\": 1, \"a\": [1.0, \"x\", null, true], \"\\u00f1\": \"P\\u00e9rez \\u20ac\\ud83d\\ude00\"}");
  EXPECT_EQ(json::dump(json::Json("a\"b\\c\n\t\x01")), "\"a\\\"b\\\\c\\n\\t\\u0001\"");
  EXPECT_EQ(json::dump(json::Json::object()), "{}");
  EXPECT_EQ(json::dump(json::Json::array()), "[]");
  EXPECT_EQ(json::dump(json::Json(1e-5)), "1e-05");
}

// JSON has no words for them: an amount that overflowed never makes the output unreadable.
TEST(JsonWriter, NumbersThatAreNotFiniteAreNull) {
  const double inf = std::numeric_limits<double>::infinity();
  EXPECT_EQ(json::dump(json::Json::array({inf, -inf, std::nan(""), 1.5})), "[null, null, null, 1.5]");
  std::string out;
  json::Writer w(out);
  w.number(inf);
  EXPECT_EQ(out, "null");
}

TEST(JsonWriter, BrokenUtf8BecomesReplacementCharacter) {
  EXPECT_EQ(json::dump(json::Json(std::string("a\xC3"))), "\"a\\ufffd\"");
  EXPECT_EQ(json::dump(json::Json(std::string("\xFF"
                                              "b"))),
            "\"\\ufffdb\"");
}

// The streaming writer writes what dump() writes for the same items.
TEST(JsonWriter, StreamedTextIsDumpsText) {
  json::Json v = {
      {"a", "x\"y\\z\n\x01ñ😀"},
      {"b", json::Json::array({1.5, json::Json::object(), json::Json::array(), "q"})},
      {"c", json::Json::object(
                {{"d", 160.0}, {"e", json::Json::array({json::Json::object({{"f", 0.1 + 0.2}})})}})},
      {"g", nullptr}};
  std::string out;
  json::Writer w(out);
  w.begin_object();
  w.key("a");
  w.string("x\"y\\z\n\x01ñ😀");
  w.key("b");
  w.begin_array();
  w.number(1.5);
  w.begin_object();
  w.end_object();
  w.begin_array();
  w.end_array();
  w.string("q");
  w.end_array();
  w.key("c");
  w.begin_object();
  w.key("d");
  w.number(160.0);
  w.key("e");
  w.begin_array();
  w.value(json::Json::object({{"f", 0.1 + 0.2}}));
  w.end_array();
  w.end_object();
  w.key("g");
  w.value(nullptr);
  w.end_object();
  EXPECT_EQ(out, json::dump(v));
}

TEST(JsonOrNull, AbsentIsNull) {
  EXPECT_EQ(json::dump(json::Json{{"a", json::or_null(std::optional<std::string>{})},
                                  {"b", json::or_null(std::optional<std::string>{"x"})},
                                  {"c", json::or_null(std::optional<std::int64_t>{7})}}),
            "{\"a\": null, \"b\": \"x\", \"c\": 7}");
}

}  // namespace
}  // namespace orvanta
