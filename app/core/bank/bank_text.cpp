#include "app/core/bank/bank_parser_internal.h"

// The text of a delimited statement: its encoding, its delimiter and its records.

#include <algorithm>
#include <string>

#include "app/core/base/text.h"

namespace orvanta::bank_parser {

namespace {

constexpr std::string_view REPLACEMENT = "\xEF\xBF\xBD";

// Length of the well-formed UTF-8 sequence at p, or of its longest well-formed start (the maximal
// subpart that becomes one U+FFFD) as a negative number.
int sequence_at(const unsigned char* p, std::size_t left) {
  const unsigned char b = p[0];
  if (b < 0x80) return 1;
  int need;
  unsigned char lo = 0x80, hi = 0xBF;
  if (b >= 0xC2 && b <= 0xDF)
    need = 1;
  else if (b == 0xE0)
    need = 2, lo = 0xA0;
  else if (b >= 0xE1 && b <= 0xEC)
    need = 2;
  else if (b == 0xED)
    need = 2, hi = 0x9F;
  else if (b >= 0xEE && b <= 0xEF)
    need = 2;
  else if (b == 0xF0)
    need = 3, lo = 0x90;
  else if (b >= 0xF1 && b <= 0xF3)
    need = 3;
  else if (b == 0xF4)
    need = 3, hi = 0x8F;
  else
    return -1;
  int got = 1;
  for (int i = 1; i <= need; ++i) {
    if (static_cast<std::size_t>(i) >= left) return -got;
    const unsigned char c = p[i];
    if (i == 1 ? (c < lo || c > hi) : (c < 0x80 || c > 0xBF)) return -got;
    ++got;
  }
  return got;
}

}  // namespace

void append_utf8(std::string& out, std::uint32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

bool valid_utf8(std::string_view s) {
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  std::size_t i = 0;
  while (i < s.size()) {
    if (p[i] < 0x80) {
      ++i;
      continue;
    }
    const int n = sequence_at(p + i, s.size() - i);
    if (n < 0) return false;
    i += static_cast<std::size_t>(n);
  }
  return true;
}

std::string_view trim_view(std::string_view s) {
  std::size_t b = 0, e = s.size();
  while (b < e && text::is_blank(s[b])) ++b;
  while (e > b && text::is_blank(s[e - 1])) --e;
  return s.substr(b, e - b);
}

CsvCursor::CsvCursor(std::string_view text, char delimiter, std::size_t header_row)
    : text_(text), delim_(delimiter) {
  if (text_.empty()) return;
  // The first line names the columns even when it is blank.
  read_line();
  for (std::size_t i = 0; i < header_row; ++i)
    if (!next()) break;
  for (const auto& s : spans_) headers_.emplace_back(cell_text(s));
}

void CsvCursor::read_line() {
  spans_.clear();
  side_.clear();
  const std::size_t n = text_.size();
  std::size_t i = pos_;
  if (text_[i] != '\r' && text_[i] != '\n') {
    for (;;) {
      if (i < n && text_[i] == '"') {
        i = quoted(i + 1);
      } else {
        std::size_t j = i;
        while (j < n && text_[j] != delim_ && text_[j] != '\r' && text_[j] != '\n') ++j;
        spans_.push_back({i, j - i, false});
        i = j;
      }
      if (i < n && text_[i] == delim_) {
        ++i;
        continue;
      }
      break;
    }
  }
  if (i < n) i += (text_[i] == '\r' && i + 1 < n && text_[i + 1] == '\n') ? 2 : 1;
  pos_ = i;
}

// A field that starts with a quote: up to the closing quote, where a doubled quote stands for one
// and delimiters and line breaks are text. Anything between the closing quote and the next
// delimiter is kept as it stands; a quote left open takes the rest of the text.
std::size_t CsvCursor::quoted(std::size_t i) {
  const std::size_t n = text_.size();
  const std::size_t begin = i;
  std::size_t j = i;
  while (j < n && text_[j] != '"') ++j;
  // The common case: "text" followed by a delimiter, a line end or the end.
  if (j + 1 >= n || text_[j + 1] == delim_ || text_[j + 1] == '\r' || text_[j + 1] == '\n') {
    spans_.push_back({begin, j - begin, false});
    return std::min(j + 1, n);
  }
  const std::size_t start = side_.size();
  side_.append(text_.substr(begin, j - begin));
  bool in_quotes = true;
  i = j;
  while (i < n) {
    const char c = text_[i];
    if (in_quotes) {
      if (c == '"') {
        if (i + 1 < n && text_[i + 1] == '"') {
          side_ += '"';
          i += 2;
        } else {
          in_quotes = false;
          ++i;
        }
      } else {
        side_ += c;
        ++i;
      }
    } else {
      if (c == delim_ || c == '\r' || c == '\n') break;
      side_ += c;
      ++i;
    }
  }
  spans_.push_back({start, side_.size() - start, true});
  return i;
}

namespace detail {

char detect_delimiter(std::string_view text) {
  const auto line = text.substr(0, text.find('\n'));
  const auto semis = std::count(line.begin(), line.end(), ';');
  const auto commas = std::count(line.begin(), line.end(), ',');
  const auto tabs = std::count(line.begin(), line.end(), '\t');
  if (semis > commas && semis > tabs) return ';';
  if (tabs > commas && tabs > semis) return '\t';
  return ',';
}

CsvTable parse_csv(std::string_view text) {
  CsvCursor csv(text, detect_delimiter(text));
  CsvTable t;
  t.headers = csv.headers();
  while (csv.next()) {
    std::vector<std::string> rec;
    for (std::size_t c = 0; c < csv.size(); ++c) rec.emplace_back(csv.cell(c).text);
    t.records.push_back(std::move(rec));
  }
  return t;
}

std::string decode(std::string_view bytes, bool latin1) {
  std::string out;
  out.reserve(bytes.size() + bytes.size() / 8);
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  if (latin1) {
    for (std::size_t i = 0; i < bytes.size(); ++i) append_utf8(out, p[i]);
    return out;
  }
  std::size_t i = 0;
  while (i < bytes.size()) {
    if (p[i] < 0x80) {
      out += static_cast<char>(p[i++]);
      continue;
    }
    const int n = sequence_at(p + i, bytes.size() - i);
    if (n > 0) {
      out.append(bytes.substr(i, static_cast<std::size_t>(n)));
      i += static_cast<std::size_t>(n);
    } else {
      out += REPLACEMENT;
      i += static_cast<std::size_t>(-n);
    }
  }
  return out;
}

}  // namespace detail

}  // namespace orvanta::bank_parser
