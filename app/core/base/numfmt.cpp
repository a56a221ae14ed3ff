/*
 * Converts doubles to and from decimal text. shortest_decimal takes the shortest round-trip digits
 * from std::to_chars in scientific form and rewrites them as a digit string and a power of ten.
 * format_float lays those digits out in fixed notation, or falls back to scientific outside 1e-4
 * to 1e16. parse_decimal trims blanks, admits only number characters and lets std::from_chars
 * convert.
 */
#include "app/core/base/numfmt.h"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <system_error>

namespace orvanta::numfmt {

ShortestDecimal shortest_decimal(double x) {
  ShortestDecimal out;
  out.negative = std::signbit(x);
  if (x == 0) {
    out.digits = "0";
    out.exponent = 1;
    return out;
  }
  char buf[64];
  auto res = std::to_chars(buf, buf + sizeof buf, std::fabs(x), std::chars_format::scientific);
  std::string s(buf, res.ptr);  // d.ddddde±XX
  auto e = s.find('e');
  std::string mant = s.substr(0, e);
  int exp10 = std::atoi(s.c_str() + e + 1);
  for (char c : mant)
    if (c != '.') out.digits += c;
  while (out.digits.size() > 1 && out.digits.back() == '0') out.digits.pop_back();
  // For 150, to_chars gives 1.5e+02: digits "15", exponent 3, that is 0.15 × 10^3.
  out.exponent = exp10 + 1;
  return out;
}

std::string format_float(double x) {
  if (std::isnan(x)) return "nan";
  if (std::isinf(x)) return x > 0 ? "inf" : "-inf";
  double ax = std::fabs(x);
  if (ax != 0 && (ax < 1e-4 || ax >= 1e16)) {
    char buf[64];
    auto res = std::to_chars(buf, buf + sizeof buf, x, std::chars_format::scientific);
    return std::string(buf, res.ptr);
  }
  ShortestDecimal d = shortest_decimal(x);
  std::string out = d.negative ? "-" : "";
  // For 0.0001, the digits are "1" and the exponent is -3, so three zeros follow the point.
  if (d.exponent <= 0) {
    out += "0." + std::string(-d.exponent, '0') + d.digits;
  } else if (static_cast<size_t>(d.exponent) >= d.digits.size()) {
    out += d.digits + std::string(d.exponent - d.digits.size(), '0') + ".0";
  } else {
    out += d.digits.substr(0, d.exponent) + "." + d.digits.substr(d.exponent);
  }
  return out;
}

std::optional<double> parse_decimal(std::string_view text) {
  size_t b = 0, e = text.size();
  while (b < e && (text[b] == ' ' || text[b] == '\t' || text[b] == '\n' || text[b] == '\r')) ++b;
  while (e > b && (text[e - 1] == ' ' || text[e - 1] == '\t' || text[e - 1] == '\n' || text[e - 1] == '\r'))
    --e;
  if (b == e) return std::nullopt;
  std::string_view t = text.substr(b, e - b);
  if (t.front() == '+') {
    t.remove_prefix(1);
    // One sign only: "+-5" is not a number.
    if (t.empty() || t.front() == '-') return std::nullopt;
  }
  // from_chars refuses a leading '+' and accepts "inf"/"nan", which amounts never are.
  for (char c : t) {
    if (!((c >= '0' && c <= '9') || c == '.' || c == '-' || c == 'e' || c == 'E' || c == '+'))
      return std::nullopt;
  }
  double v = 0;
  auto res = std::from_chars(t.data(), t.data() + t.size(), v);
  // The parse must reach the end, so "1.5-" is refused. An out-of-range value sets ec and is
  // refused too.
  if (res.ec != std::errc() || res.ptr != t.data() + t.size()) return std::nullopt;
  if (!std::isfinite(v)) return std::nullopt;
  return v;
}

}  // namespace orvanta::numfmt
