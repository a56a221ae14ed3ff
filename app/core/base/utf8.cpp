/*
 * Measures and cuts UTF-8 by code point, maps case, checks well-formedness and converts
 * Windows-1252. Counting and cutting only ask whether a byte is a continuation byte (10xxxxxx), so
 * they never split a sequence and never decode; case mapping decodes with utf8proc only when some
 * byte is non-ASCII. is_valid and escape_invalid share sequence_at, which holds the byte ranges
 * each lead byte allows.
 */
#include "app/core/base/utf8.h"

#include <utf8proc.h>

#include <algorithm>

namespace orvanta::utf8 {
namespace {
bool continuation(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

// utf8proc_iterate returns a non-positive length for a malformed sequence; that one byte is copied
// as it is and decoding resumes at the next byte, so bad input is kept rather than rejected.
std::string map_case(std::string_view text, utf8proc_int32_t (*to)(utf8proc_int32_t)) {
  std::string out;
  out.reserve(text.size());
  const auto* p = reinterpret_cast<const utf8proc_uint8_t*>(text.data());
  auto left = static_cast<utf8proc_ssize_t>(text.size());
  while (left > 0) {
    utf8proc_int32_t cp = -1;
    utf8proc_ssize_t n = utf8proc_iterate(p, left, &cp);
    if (n <= 0) {
      out += static_cast<char>(*p);
      n = 1;
    } else {
      utf8proc_uint8_t buf[4];
      const utf8proc_ssize_t w = utf8proc_encode_char(to(cp), buf);
      out.append(reinterpret_cast<const char*>(buf), static_cast<std::size_t>(w));
    }
    p += n;
    left -= n;
  }
  return out;
}

// Most texts compared this way (column names, type values, RFCs) are ASCII: no decoding for them.
bool ascii(std::string_view text) {
  return std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}
}  // namespace

std::string upper(std::string_view text) {
  if (!ascii(text)) return map_case(text, utf8proc_toupper);
  std::string out(text);
  for (auto& c : out)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return out;
}

std::string lower(std::string_view text) {
  if (!ascii(text)) return map_case(text, utf8proc_tolower);
  std::string out(text);
  for (auto& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

std::size_t length(std::string_view text) {
  std::size_t n = 0;
  for (char c : text)
    if (!continuation(c)) ++n;
  return n;
}

std::string_view prefix_view(std::string_view text, std::size_t n) {
  std::size_t i = 0, seen = 0;
  for (; i < text.size(); ++i) {
    // seen counts character starts, and the loop stops at the start of character n+1, so trailing
    // continuation bytes stay with the last kept character. For "añb" with n = 2 it stops at byte
    // 3 and keeps "añ"; n = 0 stops at once.
    if (!continuation(text[i]) && seen++ == n) break;
  }
  return text.substr(0, i);
}

std::string prefix(std::string_view text, std::size_t n) { return std::string(prefix_view(text, n)); }

std::string suffix(std::string_view text, std::size_t n) {
  // Walks backwards to the n-th character start; when the text has fewer characters, i reaches 0
  // and the whole text is returned.
  if (n == 0) return "";
  std::size_t i = text.size(), seen = 0;
  while (i > 0) {
    --i;
    if (!continuation(text[i]) && ++seen == n) break;
  }
  return std::string(text.substr(i));
}

namespace {

// The length of the well-formed sequence that starts at text[i], or 0 when none does.
std::size_t sequence_at(std::string_view t, std::size_t i) {
  const auto b = [&](std::size_t k) { return static_cast<unsigned char>(t[k]); };
  const unsigned char c = b(i);
  if (c < 0x80) return 1;
  std::size_t n = 0;
  // Only the second byte's range depends on the lead byte; later bytes just need to be
  // continuation bytes. E0 A0 80 is the first valid three-byte sequence, while E0 9F BF is refused
  // as overlong.
  unsigned char lo = 0x80, hi = 0xBF;  // bounds of the second byte
  if (c >= 0xC2 && c <= 0xDF) {
    n = 2;
  } else if (c >= 0xE0 && c <= 0xEF) {
    n = 3;
    if (c == 0xE0) lo = 0xA0;  // overlong
    if (c == 0xED) hi = 0x9F;  // surrogates
  } else if (c >= 0xF0 && c <= 0xF4) {
    n = 4;
    if (c == 0xF0) lo = 0x90;  // overlong
    if (c == 0xF4) hi = 0x8F;  // past U+10FFFF
  } else {
    return 0;
  }
  // A sequence cut short by the end of the text is malformed, and this check also keeps the reads
  // below within bounds.
  if (i + n > t.size()) return 0;
  if (b(i + 1) < lo || b(i + 1) > hi) return 0;
  for (std::size_t k = 2; k < n; ++k)
    if (!continuation(t[i + k])) return 0;
  return n;
}

}  // namespace

bool is_valid(std::string_view bytes) {
  for (std::size_t i = 0; i < bytes.size();) {
    const std::size_t n = sequence_at(bytes, i);
    if (n == 0) return false;
    i += n;
  }
  return true;
}

std::string escape_invalid(std::string_view bytes) {
  if (is_valid(bytes)) return std::string(bytes);
  static constexpr char HEX[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(bytes.size() + 16);
  for (std::size_t i = 0; i < bytes.size();) {
    const std::size_t n = sequence_at(bytes, i);
    // Only the offending byte is escaped and scanning resumes at the next one, so a valid sequence
    // that follows is kept intact.
    if (n == 0) {
      const auto c = static_cast<unsigned char>(bytes[i]);
      out += "\\x";
      out += HEX[c >> 4];
      out += HEX[c & 15];
      ++i;
    } else {
      out.append(bytes.substr(i, n));
      i += n;
    }
  }
  return out;
}

namespace {

// Code points of 0x80..0x9F in Windows-1252; the undefined ones keep their own number.
constexpr char16_t WINDOWS_1252_80[32] = {0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
                                          0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x008D, 0x017D, 0x008F,
                                          0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
                                          0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};

}  // namespace

void append_windows_1252(std::string_view bytes, std::string& out) {
  // Room for the input plus an eighth more, since bytes of 0x80 and up grow to two or three bytes;
  // the string reallocates if that is not enough.
  out.reserve(out.size() + bytes.size() + bytes.size() / 8);
  for (const char ch : bytes) {
    const auto c = static_cast<unsigned char>(ch);
    if (c < 0x80) {
      out += ch;
      continue;
    }
    const char32_t cp = c < 0xA0 ? WINDOWS_1252_80[c - 0x80] : c;
    // Values below 0x800 take two bytes and the rest three: 0xE9 gives C3 A9, and a table value of
    // 0x20AC gives E2 82 AC.
    if (cp < 0x800) {
      out += static_cast<char>(0xC0 | (cp >> 6));
    } else {
      out += static_cast<char>(0xE0 | (cp >> 12));
      out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    }
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

std::string from_windows_1252(std::string_view bytes) {
  std::string out;
  append_windows_1252(bytes, out);
  return out;
}

}  // namespace orvanta::utf8
