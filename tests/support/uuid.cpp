/*
 * Formats n in upper-case hex twice, zero-padded into the first and last groups, around fixed
 * version 4 and variant 8 digits.
 */
#include "tests/support/uuid.h"

#include <array>
#include <cstdio>

namespace orvanta::test {

std::string numbered_uuid(int n) {
  std::array<char, 40> buf{};
  std::snprintf(buf.data(), buf.size(), "%08X-0000-4000-8000-%012X", static_cast<unsigned>(n),
                static_cast<unsigned>(n));
  return buf.data();
}

}  // namespace orvanta::test
