#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace orvanta::numfmt {

// Shortest text that reads back as the same double, with at least one decimal in fixed notation
// for 1e-4 <= |x| < 1e16 (150.0, 0.0001) and scientific otherwise (1e-05, 1e+16).
std::string format_float(double x);

// Decimal digits and exponent of the shortest round-trip form: x == 0.d1d2d3... * 10^exponent.
struct ShortestDecimal {
  bool negative = false;
  std::string digits;  // no leading zeros; "0" for zero
  int exponent = 0;
};
ShortestDecimal shortest_decimal(double x);

// Reads a decimal number the way a CFDI or a statement writes it ("1234.50", "-3", " 7 ").
// Blanks around it are allowed; anything else, an empty text, infinity or NaN gives nullopt.
std::optional<double> parse_decimal(std::string_view text);

}  // namespace orvanta::numfmt
