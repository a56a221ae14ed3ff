#include "app/core/base/json.h"

#include <cmath>
#include <cstdio>

#include "app/core/base/numfmt.h"

namespace orvanta::json {
namespace {

void append_u(std::string& out, unsigned cp) {
  static constexpr char hex[] = "0123456789abcdef";
  const char esc[6] = {'\\',         'u', hex[(cp >> 12) & 0xF], hex[(cp >> 8) & 0xF], hex[(cp >> 4) & 0xF],
                       hex[cp & 0xF]};
  out.append(esc, sizeof esc);
}

// Printable ASCII other than the quote and the backslash goes out as it is.
constexpr bool plain_char(unsigned c) { return c >= 0x20 && c < 0x80 && c != '"' && c != '\\'; }

// Built at compile time, so the copying loop costs one table lookup per byte.
struct PlainTable {
  bool plain[256] = {};
  constexpr PlainTable() {
    for (unsigned c = 0; c < 256; ++c) plain[c] = plain_char(c);
  }
};
constexpr PlainTable kPlain;

bool plain(unsigned char c) { return kPlain.plain[c]; }

void write_string(std::string& out, std::string_view s) {
  out += '"';
  for (size_t i = 0; i < s.size();) {
    // Runs of plain characters are copied at once: most text is nothing else.
    size_t run = i;
    while (run < s.size() && plain(static_cast<unsigned char>(s[run]))) ++run;
    if (run > i) {
      out.append(s.substr(i, run - i));
      i = run;
      if (i == s.size()) break;
    }
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      switch (c) {
        case '"':
          out += "\\\"";
          break;
        case '\\':
          out += "\\\\";
          break;
        case '\n':
          out += "\\n";
          break;
        case '\r':
          out += "\\r";
          break;
        case '\t':
          out += "\\t";
          break;
        case '\b':
          out += "\\b";
          break;
        case '\f':
          out += "\\f";
          break;
        default:
          append_u(out, c);
      }
      ++i;
      continue;
    }
    // Decode one UTF-8 sequence; a broken byte becomes U+FFFD rather than invalid JSON.
    unsigned cp = 0xFFFD;
    size_t len = 1;
    // The lead byte's payload bits start cp, and each continuation byte adds six more. For the
    // bytes C3 A9: cp = 0x03, then (0x03 << 6) | 0x29 = 0xE9.
    if ((c & 0xE0) == 0xC0)
      len = 2, cp = c & 0x1F;
    else if ((c & 0xF0) == 0xE0)
      len = 3, cp = c & 0x0F;
    else if ((c & 0xF8) == 0xF0)
      len = 4, cp = c & 0x07;
    else
      len = 0;
    // A truncated sequence, a stray continuation byte (len 0) or a bad follower byte gives U+FFFD
    // and consumes one byte only, so the bytes after it are examined afresh.
    bool ok = len > 0 && i + len <= s.size();
    for (size_t k = 1; ok && k < len; ++k) {
      unsigned char cc = static_cast<unsigned char>(s[i + k]);
      if ((cc & 0xC0) != 0x80)
        ok = false;
      else
        cp = (cp << 6) | (cc & 0x3F);
    }
    if (!ok) {
      cp = 0xFFFD;
      len = 1;
    }
    // Above the BMP, JSON needs a surrogate pair: U+1F600 minus 0x10000 is 0xF600, which gives
    // 0xD83D then 0xDE00.
    if (cp >= 0x10000) {
      cp -= 0x10000;
      append_u(out, 0xD800 + (cp >> 10));
      append_u(out, 0xDC00 + (cp & 0x3FF));
    } else {
      append_u(out, cp);
    }
    i += len;
  }
  out += '"';
}

void write_float(std::string& out, double d) {
  // JSON has no infinity or NaN, and strict readers refuse the words: a value that is no finite number
  // is written as null, as JSON.stringify does.
  if (!std::isfinite(d))
    out += "null";
  else
    out += numfmt::format_float(d);
}

void write(std::string& out, const Json& v) {
  switch (v.type()) {
    case Json::value_t::null:
      out += "null";
      break;
    case Json::value_t::boolean:
      out += v.get<bool>() ? "true" : "false";
      break;
    case Json::value_t::number_integer:
      out += std::to_string(v.get<std::int64_t>());
      break;
    case Json::value_t::number_unsigned:
      out += std::to_string(v.get<std::uint64_t>());
      break;
    case Json::value_t::number_float:
      write_float(out, v.get<double>());
      break;
    case Json::value_t::string:
      write_string(out, v.get_ref<const std::string&>());
      break;
    case Json::value_t::array: {
      out += '[';
      bool first = true;
      for (const auto& item : v) {
        if (!first) out += ", ";
        first = false;
        write(out, item);
      }
      out += ']';
      break;
    }
    case Json::value_t::object: {
      out += '{';
      bool first = true;
      for (auto it = v.begin(); it != v.end(); ++it) {
        if (!first) out += ", ";
        first = false;
        write_string(out, it.key());
        out += ": ";
        write(out, it.value());
      }
      out += '}';
      break;
    }
    default:
      out += "null";
      break;
  }
}

}  // namespace

// Called before every key and value. A value right after key() is not a new item, so only the flag
// is cleared. Otherwise a comma goes before every item of the innermost open container except the
// first, and nothing is written at top level.
void Writer::item() {
  if (after_key_) {
    after_key_ = false;
    return;
  }
  if (!started_.empty()) {
    if (started_.back()) out_ += ", ";
    started_.back() = true;
  }
}

void Writer::begin_object() {
  item();
  out_ += '{';
  // Pushed after item(), so the new container counts as one item of its parent.
  started_.push_back(false);
}

void Writer::end_object() {
  started_.pop_back();
  out_ += '}';
}

void Writer::begin_array() {
  item();
  out_ += '[';
  started_.push_back(false);
}

void Writer::end_array() {
  started_.pop_back();
  out_ += ']';
}

void Writer::key(std::string_view k) {
  item();
  write_string(out_, k);
  out_ += ": ";
  after_key_ = true;
}

void Writer::string(std::string_view s) {
  item();
  write_string(out_, s);
}

void Writer::number(double d) {
  item();
  write_float(out_, d);
}

void Writer::value(const Json& v) {
  item();
  write(out_, v);
}

std::string dump(const Json& value) {
  std::string out;
  write(out, value);
  return out;
}

Json parse(const std::string& text) { return Json::parse(text); }

}  // namespace orvanta::json
