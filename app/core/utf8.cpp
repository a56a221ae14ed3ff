/*
 * Counts and cuts UTF-8 text by code point: each byte that is not a continuation byte (10xxxxxx)
 * starts a character, so length, prefix and suffix all count lead bytes.
 */
#include "app/core/utf8.h"

namespace orvanta::utf8 {
namespace {
bool continuation(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }
}  // namespace

std::size_t length(std::string_view text) {
  std::size_t n = 0;
  for (char c : text)
    if (!continuation(c)) ++n;
  return n;
}

std::string_view prefix_view(std::string_view text, std::size_t n) {
  std::size_t i = 0, seen = 0;
  for (; i < text.size(); ++i) {
    // The loop stops at the lead byte of character n+1, so for n = 2 over "aéb" it stops before
    // "b" and returns "aé".
    if (!continuation(text[i]) && seen++ == n) break;
  }
  return text.substr(0, i);
}

std::string prefix(std::string_view text, std::size_t n) { return std::string(prefix_view(text, n)); }

std::string suffix(std::string_view text, std::size_t n) {
  if (n == 0) return "";
  std::size_t i = text.size(), seen = 0;
  while (i > 0) {
    --i;
    // Walking back, i ends on the n-th lead byte from the end, where the suffix begins.
    if (!continuation(text[i]) && ++seen == n) break;
  }
  return std::string(text.substr(i));
}

}  // namespace orvanta::utf8
