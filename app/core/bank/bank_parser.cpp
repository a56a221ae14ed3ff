#include "app/core/bank/bank_parser.h"

#include <utf8proc.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>

#include "app/core/base/errors.h"
#include "app/core/base/numfmt.h"
#include "app/core/base/text.h"
#include "app/core/base/timeutil.h"
#include "app/core/base/xlsx.h"

namespace orvanta::bank_parser {

using detail::Value;

const std::map<std::string, ColumnMapping> FILE_FORMAT_PRESETS = {
    {"bancomer_sxp", ColumnMapping{{"date_column", "Día"},
                                   {"description_column", "Concepto / Referencia"},
                                   {"debit_column", "cargo"},
                                   {"credit_column", "Abono"},
                                   {"balance_column", "Saldo"},
                                   {"date_format", "DD-MM-YYYY"},
                                   {"skip_rows", 0},
                                   {"encoding", "latin1"}}},
    {"generic_csv", ColumnMapping{{"date_column", "Fecha"},
                                  {"amount_column", "Importe"},
                                  {"date_format", "DD/MM/YYYY"},
                                  {"skip_rows", 0},
                                  {"encoding", "utf8"}}},
    {"generic_excel", ColumnMapping{{"date_column", "Fecha"},
                                    {"amount_column", "Importe"},
                                    {"date_format", "DD/MM/YYYY"},
                                    {"skip_rows", 0},
                                    {"encoding", "utf8"}}},
};

namespace {

// A cell as the rows are read: the text points into the table it came from.
struct CellView {
  Value::Kind kind = Value::Kind::absent;
  double number = 0.0;
  std::string_view text;
};

CellView view_of(const Value& v) { return {v.kind, v.number, v.text}; }

bool is_hex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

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

// ---- reading text --------------------------------------------------------------------------------

// The records of a delimited text, read one at a time: a statement of millions of lines costs its text
// and the cells of one line, never a table of all of them. A cell is a slice of the text, or of a
// side buffer for a cell whose quotes had to be undone.
class CsvCursor {
 public:
  CsvCursor(std::string_view text, char delimiter) : text_(text), delim_(delimiter) {
    if (text_.empty()) return;
    // The first line names the columns even when it is blank.
    read_line();
    for (const auto& s : spans_) headers_.emplace_back(cell_text(s));
  }

  const std::vector<std::string>& headers() const { return headers_; }

  // The next record; blank lines are none. False at the end of the text.
  bool next() {
    while (pos_ < text_.size()) {
      read_line();
      if (!spans_.empty()) return true;
    }
    spans_.clear();
    return false;
  }
  std::size_t size() const { return spans_.size(); }
  // The share of the text read so far.
  double progress() const {
    return text_.empty() ? 1.0 : static_cast<double>(pos_) / static_cast<double>(text_.size());
  }
  // Cell c of the current record; absent beyond the end of a short record.
  CellView cell(std::size_t c) const {
    if (c >= spans_.size()) return {};
    return {Value::Kind::text, 0.0, cell_text(spans_[c])};
  }

 private:
  struct Span {
    std::size_t offset;
    std::size_t length;
    bool side;  // the slice is in side_
  };

  std::string_view cell_text(const Span& s) const {
    return (s.side ? std::string_view(side_) : text_).substr(s.offset, s.length);
  }

  void read_line() {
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
  std::size_t quoted(std::size_t i) {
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

  std::string_view text_;
  char delim_;
  std::size_t pos_ = 0;
  std::vector<std::string> headers_;
  std::vector<Span> spans_;
  std::string side_;
};

// ---- the rules -----------------------------------------------------------------------------------

std::string normalize(std::string_view name) {
  std::string out;
  out.reserve(name.size());
  const auto* p = reinterpret_cast<const utf8proc_uint8_t*>(name.data());
  auto left = static_cast<utf8proc_ssize_t>(name.size());
  auto keep = [&](utf8proc_int32_t cp) {
    if ((cp >= 'a' && cp <= 'z') || (cp >= '0' && cp <= '9') || cp == ' ' || cp == '_' || cp == '/' ||
        cp == '-')
      out += static_cast<char>(cp);
  };
  while (left > 0) {
    if (*p < 0x80) {
      char c = static_cast<char>(*p);
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
      keep(c);
      ++p;
      --left;
      continue;
    }
    utf8proc_int32_t cp = -1;
    utf8proc_ssize_t n = utf8proc_iterate(p, left, &cp);
    if (n <= 0) {
      ++p;
      --left;
      continue;
    }
    p += n;
    left -= n;
    cp = utf8proc_tolower(cp);
    utf8proc_int32_t parts[8];
    int last = 0;
    const utf8proc_ssize_t k = utf8proc_decompose_char(cp, parts, 8, UTF8PROC_DECOMPOSE, &last);
    if (k <= 0 || k > 8) continue;
    for (utf8proc_ssize_t j = 0; j < k; ++j) keep(parts[j]);
  }
  const auto b = out.find_first_not_of(' ');
  if (b == std::string::npos) return {};
  return out.substr(b, out.find_last_not_of(' ') - b + 1);
}

// Headers of a table as the records see them: each name once, in the order of its first column,
// reading the cell of its last column.
struct Keys {
  std::vector<std::string> names;
  std::vector<std::size_t> column;
  std::vector<std::string> normalized;
};

Keys keys_of(const std::vector<std::string>& headers) {
  Keys k;
  std::map<std::string, std::size_t> seen;
  for (std::size_t i = 0; i < headers.size(); ++i) {
    auto [it, fresh] = seen.emplace(headers[i], k.names.size());
    if (fresh) {
      k.names.push_back(headers[i]);
      k.column.push_back(i);
      k.normalized.push_back(normalize(headers[i]));
    } else {
      k.column[it->second] = i;
    }
  }
  return k;
}

std::optional<std::size_t> find_key(const Keys& k, std::string_view col_name) {
  const std::string want = normalize(col_name);
  if (!want.empty()) {
    for (std::size_t i = 0; i < k.names.size(); ++i) {
      const std::string& have = k.normalized[i];
      if (have.empty()) continue;
      if (have == want || have.find(want) != std::string::npos || want.find(have) != std::string::npos)
        return i;
    }
  }
  for (std::size_t i = 0; i < k.names.size(); ++i)
    if (k.names[i] == col_name) return i;
  return std::nullopt;
}

std::optional<std::string> autodetect(const Keys& k, const std::vector<std::string>& keywords) {
  for (const auto& kw : keywords) {
    const std::string want = normalize(kw);
    for (std::size_t i = 0; i < k.names.size(); ++i) {
      const std::string& have = k.normalized[i];
      if (have == want || have.find(want) != std::string::npos) return k.names[i];
    }
  }
  return std::nullopt;
}

// A whole decimal number with blanks around it allowed.
std::string_view trim_view(std::string_view s) {
  std::size_t b = 0, e = s.size();
  while (b < e && text::is_blank(s[b])) ++b;
  while (e > b && text::is_blank(s[e - 1])) --e;
  return s.substr(b, e - b);
}

std::optional<long long> whole(std::string_view s) {
  std::string_view v = trim_view(s);
  if (!v.empty() && v[0] == '+') v.remove_prefix(1);
  if (v.empty() || v[0] == '+') return std::nullopt;
  long long n = 0;
  auto [end, ec] = std::from_chars(v.data(), v.data() + v.size(), n);
  if (ec != std::errc() || end != v.data() + v.size()) return std::nullopt;
  return n;
}

std::string ymd(long long y, unsigned m, unsigned d) {
  std::string out(10, '0');
  for (int i = 3; i >= 0; --i, y /= 10) out[static_cast<std::size_t>(i)] = static_cast<char>('0' + y % 10);
  out[4] = out[7] = '-';
  out[5] = static_cast<char>('0' + m / 10);
  out[6] = static_cast<char>('0' + m % 10);
  out[8] = static_cast<char>('0' + d / 10);
  out[9] = static_cast<char>('0' + d % 10);
  return out;
}

// Which part of a date text is the year, from the format: only the place of "YYYY" counts.
struct DateOrder {
  bool year_first = false;
  bool expand_two_digit_year = false;
  explicit DateOrder(std::string_view date_format) {
    const std::string fmt = text::upper(date_format);
    const auto yyyy = fmt.find("YYYY");
    year_first = yyyy == 0;
    expand_two_digit_year = yyyy == std::string::npos;
  }
};

// A date cell as read: nothing there, something that is no date, a day its month does not have, or
// the date.
struct DateRead {
  enum class Kind { empty, unreadable, nonexistent, ok };
  Kind kind = Kind::empty;
  std::string date;  // YYYY-MM-DD when ok
};

DateRead parse_date(const CellView& v, const DateOrder& order) {
  using K = DateRead::Kind;
  if (v.kind == Value::Kind::absent) return {};
  if (v.kind == Value::Kind::number) {
    if (!std::isfinite(v.number) || std::fabs(v.number) > 4e6) return {K::unreadable, {}};
    const long long serial = static_cast<long long>(std::trunc(v.number));
    long long y;
    unsigned m, d;
    timeutil::civil_from_days(timeutil::days_from_civil(1899, 12, 30) + serial, y, m, d);
    if (y < 1 || y > 9999) return {K::unreadable, {}};
    return {K::ok, ymd(y, m, d)};
  }
  const std::string_view s = trim_view(v.text);
  if (s.empty()) return {};
  const char sep = s.find('/') != std::string_view::npos ? '/' : '-';
  const auto first = s.find(sep);
  if (first == std::string_view::npos) return {K::unreadable, {}};
  const auto second = s.find(sep, first + 1);
  if (second == std::string_view::npos || s.find(sep, second + 1) != std::string_view::npos)
    return {K::unreadable, {}};
  const std::string_view p0 = s.substr(0, first), p1 = s.substr(first + 1, second - first - 1),
                         p2 = s.substr(second + 1);
  std::optional<long long> y, m = whole(p1), d;
  if (order.year_first) {
    y = whole(p0);
    d = whole(p2);
  } else {
    d = whole(p0);
    if (order.expand_two_digit_year && p2.size() == 2) {
      // "20" before a two-character year: only two digits make a number of it.
      const bool digits = p2[0] >= '0' && p2[0] <= '9' && p2[1] >= '0' && p2[1] <= '9';
      if (digits) y = 2000 + (p2[0] - '0') * 10 + (p2[1] - '0');
    } else {
      y = whole(p2);
    }
  }
  if (!y || !m || !d) return {K::unreadable, {}};
  if (*m < 1 || *m > 12 || *d < 1 || *d > 31 || *y < 1900 || *y > 2100) return {K::unreadable, {}};
  // A 30 of February would be stored and then fall in no month's report.
  if (*d > timeutil::days_in_month(*y, static_cast<unsigned>(*m))) return {K::nonexistent, {}};
  return {K::ok, ymd(*y, static_cast<unsigned>(*m), static_cast<unsigned>(*d))};
}

// The white space a statement may carry inside an amount, Unicode's as well as ASCII's.
std::size_t space_at(std::string_view s, std::size_t i) {
  const unsigned char c = static_cast<unsigned char>(s[i]);
  if (c == ' ' || (c >= 0x09 && c <= 0x0D) || (c >= 0x1C && c <= 0x1F)) return 1;
  if (c < 0x80) return 0;
  const auto rest = s.substr(i);
  static constexpr std::string_view two[] = {"\xC2\x85", "\xC2\xA0"};
  for (auto t : two)
    if (rest.starts_with(t)) return 2;
  static constexpr std::string_view three[] = {
      "\xE1\x9A\x80", "\xE2\x80\x80", "\xE2\x80\x81", "\xE2\x80\x82", "\xE2\x80\x83", "\xE2\x80\x84",
      "\xE2\x80\x85", "\xE2\x80\x86", "\xE2\x80\x87", "\xE2\x80\x88", "\xE2\x80\x89", "\xE2\x80\x8A",
      "\xE2\x80\xA8", "\xE2\x80\xA9", "\xE2\x80\xAF", "\xE2\x81\x9F", "\xE3\x80\x80"};
  for (auto t : three)
    if (rest.starts_with(t)) return 3;
  return 0;
}

std::size_t currency_at(std::string_view s, std::size_t i) {
  if (s[i] == '$') return 1;
  const auto rest = s.substr(i);
  if (rest.starts_with("\xE2\x82\xAC")) return 3;                              // €
  if (rest.starts_with("\xC2\xA3") || rest.starts_with("\xC2\xA5")) return 2;  // £ ¥
  return 0;
}

// Sign, digits with at most one point, optional exponent; nothing else.
bool plain_number(std::string_view s) {
  std::size_t i = 0;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
  std::size_t digits = 0;
  while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i, ++digits;
  if (i < s.size() && s[i] == '.') {
    ++i;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i, ++digits;
  }
  if (digits == 0) return false;
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
    std::size_t exp = 0;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i, ++exp;
    if (exp == 0) return false;
  }
  return i == s.size();
}

// An amount cell as read: nothing there, something that is no number, a number beyond MAX_AMOUNT,
// or the amount.
struct AmountRead {
  enum class Kind { empty, unreadable, out_of_range, ok };
  Kind kind = Kind::empty;
  // The number when it is finite, in range or not.
  std::optional<double> number;

  std::optional<double> amount() const { return kind == Kind::ok ? number : std::nullopt; }
};

AmountRead checked(double d) {
  if (!std::isfinite(d)) return {AmountRead::Kind::out_of_range, std::nullopt};
  if (std::fabs(d) > MAX_AMOUNT) return {AmountRead::Kind::out_of_range, d};
  return {AmountRead::Kind::ok, d};
}

AmountRead read_plain(std::string_view s) {
  if (!plain_number(s)) return {AmountRead::Kind::unreadable, std::nullopt};
  if (!s.empty() && s[0] == '+') s.remove_prefix(1);
  double d = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), d);
  if (ec == std::errc::result_out_of_range) return {AmountRead::Kind::out_of_range, std::nullopt};
  if (ec != std::errc() || end != s.data() + s.size()) return {AmountRead::Kind::unreadable, std::nullopt};
  return checked(d);
}

AmountRead parse_amount(const CellView& v) {
  if (v.kind == Value::Kind::absent) return {};
  if (v.kind == Value::Kind::number) return checked(v.number);
  const std::string_view raw = v.text;
  if (trim_view(raw).empty()) return {};
  // Most cells are a plain number already: no copy for them.
  if (raw.find_first_not_of("0123456789.-+eE") == std::string_view::npos && raw.find('.') == raw.rfind('.'))
    return read_plain(raw);
  std::string s;
  s.reserve(raw.size());
  for (std::size_t i = 0; i < raw.size();) {
    if (std::size_t n = space_at(raw, i)) {
      i += n;
    } else if (std::size_t m = currency_at(raw, i)) {
      i += m;
    } else {
      s += raw[i++];
    }
  }
  const auto last_comma = s.rfind(','), last_point = s.rfind('.');
  if (last_comma != std::string::npos && last_point != std::string::npos) {
    if (last_comma > last_point) {
      s.erase(std::remove(s.begin(), s.end(), '.'), s.end());
      std::replace(s.begin(), s.end(), ',', '.');
    } else {
      s.erase(std::remove(s.begin(), s.end(), ','), s.end());
    }
  } else if (last_comma != std::string::npos) {
    std::replace(s.begin(), s.end(), ',', '.');
  } else if (last_point != std::string::npos && s.find('.') != last_point) {
    std::string t;
    for (std::size_t i = 0; i < s.size(); ++i)
      if (s[i] != '.' || i == last_point) t += s[i];
    s = std::move(t);
  }
  return read_plain(s);
}

// Upper case of every letter, as the type column and its configured values are compared.
std::string upper_unicode(std::string_view s) {
  std::string out;
  if (std::all_of(s.begin(), s.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; })) {
    out.assign(s);
    for (auto& c : out)
      if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return out;
  }
  const auto* p = reinterpret_cast<const utf8proc_uint8_t*>(s.data());
  auto left = static_cast<utf8proc_ssize_t>(s.size());
  while (left > 0) {
    utf8proc_int32_t cp = -1;
    utf8proc_ssize_t n = utf8proc_iterate(p, left, &cp);
    if (n <= 0) {
      out += static_cast<char>(*p);
      ++p;
      --left;
      continue;
    }
    append_utf8(out, static_cast<std::uint32_t>(utf8proc_toupper(cp)));
    p += n;
    left -= n;
  }
  return out;
}

// The configured debit and credit texts, trimmed and in upper case once per file.
struct TypeValues {
  std::optional<std::string> debit, credit;
  TypeValues(const std::optional<std::string>& debit_value, const std::optional<std::string>& credit_value) {
    if (debit_value && !debit_value->empty()) debit = upper_unicode(trim_view(*debit_value));
    if (credit_value && !credit_value->empty()) credit = upper_unicode(trim_view(*credit_value));
  }
};

std::optional<std::string> detect_type(const CellView& v, const TypeValues& values) {
  if (v.kind == Value::Kind::absent) return std::nullopt;
  const std::string t = upper_unicode(trim_view(v.text));
  if (values.debit && t == *values.debit) return "debit";
  if (values.credit && t == *values.credit) return "credit";
  if (t == "CARGO" || t == "D" || t == "DEBITO" || t == "DEBE") return "debit";
  if (t == "ABONO" || t == "C" || t == "CREDITO" || t == "HABER") return "credit";
  return std::nullopt;
}

// A text entry of the mapping; absent for a missing key or null, the text form for a number.
std::optional<std::string> entry(const ColumnMapping& m, const char* key) {
  auto it = m.find(key);
  if (it == m.end() || it->is_null()) return std::nullopt;
  if (it->is_string()) return it->get<std::string>();
  if (it->is_boolean()) return it->get<bool>() ? "True" : "False";
  if (it->is_number_integer()) return std::to_string(it->get<long long>());
  if (it->is_number()) return numfmt::format_float(it->get<double>());
  return it->dump();
}

// Named: present and not empty.
std::optional<std::string> named(const ColumnMapping& m, const char* key) {
  auto v = entry(m, key);
  if (v && v->empty()) return std::nullopt;
  return v;
}

long long skip_rows_of(const ColumnMapping& m) {
  auto it = m.find("skip_rows");
  if (it == m.end() || it->is_null()) return 0;
  long long n = 0;
  if (it->is_boolean()) {
    n = it->get<bool>() ? 1 : 0;
  } else if (it->is_number_integer()) {
    n = it->get<long long>();
  } else if (it->is_number()) {
    const double d = it->get<double>();
    if (!std::isfinite(d) || std::fabs(d) > 1e15)
      throw ValueError("skip_rows debe ser un número entero: " + it->dump());
    n = static_cast<long long>(std::trunc(d));
  } else if (it->is_string()) {
    const std::string s = text::trim(it->get<std::string>());
    if (s.empty()) return 0;
    auto w = whole(s);
    if (!w) throw ValueError("skip_rows debe ser un número entero: \"" + it->get<std::string>() + "\"");
    n = *w;
  } else {
    throw ValueError("skip_rows debe ser un número entero: " + it->dump());
  }
  // Counting from the end, as a negative count would, is never what a statement layout means.
  if (n < 0) throw ValueError("skip_rows no puede ser negativo: " + std::to_string(n));
  return n;
}

// The text form of a workbook number: whole numbers as the integers they are stored as, others in
// their shortest form.
std::string number_text(const xlsx::Cell& c) {
  const std::string& raw = c.text;
  if (raw.find_first_of(".eE") == std::string::npos) {
    long long n = 0;
    std::string_view v = raw;
    if (!v.empty() && v[0] == '+') v.remove_prefix(1);
    auto [end, ec] = std::from_chars(v.data(), v.data() + v.size(), n);
    if (ec == std::errc() && end == v.data() + v.size()) return std::to_string(n);
    return raw;
  }
  return numfmt::format_float(c.number);
}

Value value_of(xlsx::Cell&& c) {
  switch (c.kind) {
    case xlsx::Cell::Kind::number: {
      Value v = Value::num(c.number);
      v.text = number_text(c);
      return v;
    }
    case xlsx::Cell::Kind::boolean: {
      Value v = Value::num(c.number);
      v.text = c.number != 0.0 ? "True" : "False";
      return v;
    }
    default:
      return Value::of(std::move(c.text));
  }
}

// A workbook's records, one at a time: the header row gives the names, each later row (empty ones
// too) is a record whose cells are turned into values only when it is reached.
class ExcelCursor {
 public:
  explicit ExcelCursor(std::string_view content) : sheet_(xlsx::read_active_sheet(content)) {
    if (sheet_.rows.empty()) return;
    auto& first = sheet_.rows.front().cells;
    width_ = first.empty() ? 0 : first.back().first + 1;
    headers_.assign(width_, std::string());
    for (auto& [col, cell] : first) headers_[col] = value_of(std::move(cell)).text;
  }

  const std::vector<std::string>& headers() const { return headers_; }
  // The share of the rows read so far.
  double progress() const {
    return sheet_.rows.empty() ? 1.0
                               : static_cast<double>(current_ + 1) / static_cast<double>(sheet_.rows.size());
  }

  bool next() {
    cells_.clear();
    if (current_ + 1 >= sheet_.rows.size()) return false;
    auto& row = sheet_.rows[++current_].cells;
    for (auto& [col, cell] : row) {
      if (col >= width_) break;  // no header: no key in the record
      cells_.emplace_back(col, value_of(std::move(cell)));
    }
    row.clear();
    row.shrink_to_fit();
    return true;
  }
  CellView cell(std::size_t c) const {
    auto it = std::lower_bound(cells_.begin(), cells_.end(), c,
                               [](const auto& p, std::size_t col) { return p.first < col; });
    if (it == cells_.end() || it->first != c) return {};
    return view_of(it->second);
  }

 private:
  xlsx::Sheet sheet_;
  std::size_t width_ = 0;
  std::vector<std::string> headers_;
  std::size_t current_ = 0;  // the header row
  std::vector<std::pair<std::uint32_t, Value>> cells_;
};

// A cell's text as an error message quotes it: trimmed, and cut short when it is long, so that a
// message stays a line whatever the cell holds.
std::string shown(const CellView& v) {
  constexpr std::size_t MAX_SHOWN = 40;
  std::string_view t = trim_view(v.text);
  if (t.size() <= MAX_SHOWN) return std::string(t);
  std::size_t cut = MAX_SHOWN;
  while (cut > 0 && (static_cast<unsigned char>(t[cut]) & 0xC0) == 0x80) --cut;  // not inside a character
  return std::string(t.substr(0, cut)) + "…";
}

void add_error(ParseResult& result, std::int64_t row, std::string message) {
  if (result.errors.size() < MAX_KEPT_ERRORS)
    result.errors.push_back({row, std::move(message)});
  else
    ++result.errors_omitted;
}

template <class Cursor>
void read_rows(Cursor& table, const ColumnMapping& mapping, bool spreadsheet, long long skip,
               ParseResult& result) {
  const DateOrder date_order(entry(mapping, "date_format").value_or("DD/MM/YYYY"));
  const Keys keys = keys_of(table.headers());
  auto column = [&](const std::optional<std::string>& name) -> std::optional<std::size_t> {
    if (!name) return std::nullopt;
    auto k = find_key(keys, *name);
    if (!k) return std::nullopt;
    return keys.column[*k];
  };
  const auto debit_col_name = named(mapping, "debit_column");
  const auto credit_col_name = named(mapping, "credit_column");
  const bool two_columns = debit_col_name && credit_col_name;
  const auto date_col = column(named(mapping, "date_column"));
  const bool has_date_col = named(mapping, "date_column").has_value();
  const auto amount_name = named(mapping, "amount_column");
  const auto amount_col = column(amount_name);
  const auto debit_col = column(debit_col_name), credit_col = column(credit_col_name);
  const TypeValues type_values(entry(mapping, "debit_value"), entry(mapping, "credit_value"));
  auto get = [&](const std::optional<std::size_t>& c) -> CellView { return c ? table.cell(*c) : CellView{}; };

  // The columns found by keyword, looked up when the first record that is not skipped arrives.
  std::optional<std::string> desc_name = named(mapping, "description_column");
  std::optional<std::string> ref_name = named(mapping, "reference_column");
  std::optional<std::string> type_name = named(mapping, "type_column");
  std::optional<std::string> balance_name = named(mapping, "balance_column");
  std::optional<std::size_t> desc_col, ref_col, type_col, balance_col;
  bool found = false;

  std::int64_t records = 0;
  while (table.next()) {
    ++records;
    if (records <= skip) continue;
    if (!found) {
      if (!desc_name) desc_name = autodetect(keys, {"concepto", "descripcion", "detalle"});
      if (!ref_name) ref_name = autodetect(keys, {"referencia", "uuid", "reference"});
      if (!type_name) type_name = autodetect(keys, {"tipo", "type"});
      if (!balance_name) balance_name = autodetect(keys, {"saldo", "balance"});
      desc_col = column(desc_name), ref_col = column(ref_name), type_col = column(type_name),
      balance_col = column(balance_name);
      found = true;
    }
    const std::int64_t row_number = records;  // skipped records keep their numbers
    ParsedRow row;
    row.row_index = row_number;

    const CellView date_cell = has_date_col ? get(date_col) : CellView{};
    DateRead date = parse_date(date_cell, date_order);

    // The amount cell the row's error quotes, and what was read of it.
    CellView amount_cell;
    AmountRead amount;
    if (two_columns) {
      const CellView debit_cell = get(debit_col), credit_cell = get(credit_col);
      const AmountRead debit = parse_amount(debit_cell), credit = parse_amount(credit_cell);
      const auto dv = debit.amount(), cv = credit.amount();
      if (dv && cv && *dv != 0.0 && *cv != 0.0) {
        add_error(result, row_number, "Ambas columnas (cargo/abono) tienen valor");
        continue;
      }
      if (debit.kind == AmountRead::Kind::out_of_range) {
        amount_cell = debit_cell, amount = debit;
      } else if (credit.kind == AmountRead::Kind::out_of_range) {
        amount_cell = credit_cell, amount = credit;
      } else if (dv && *dv != 0.0) {
        amount = debit;
        row.type = "debit";
      } else if (cv && *cv != 0.0) {
        amount = credit;
        row.type = "credit";
      } else if (debit.kind == AmountRead::Kind::unreadable || credit.kind == AmountRead::Kind::unreadable) {
        amount.kind = AmountRead::Kind::unreadable;
      } else {
        amount = {};  // nothing but zeros or empty cells
      }
    } else {
      if (amount_name) {
        amount_cell = get(amount_col);
        amount = parse_amount(amount_cell);
      }
      if (type_name) row.type = detect_type(get(type_col), type_values);
      // With no column to say which way the money went, the sign says it.
      if (!type_col && amount.amount() && *amount.amount() < 0) row.type = "debit";
    }

    // A spreadsheet's row with neither a date nor an amount is not a movement (a blank or a note).
    if (spreadsheet && date.kind == DateRead::Kind::empty && amount.kind == AmountRead::Kind::empty) continue;
    const bool date_ok = date.kind == DateRead::Kind::ok;
    // A spreadsheet's row may leave the amount empty; the other forms of a bad amount are errors.
    const bool amount_ok =
        amount.kind == AmountRead::Kind::ok || (spreadsheet && amount.kind == AmountRead::Kind::empty);
    if (!date_ok || !amount_ok) {
      if (date.kind == DateRead::Kind::nonexistent)
        add_error(result, row_number, "Fecha inexistente: " + shown(date_cell));
      else if (!date_ok)
        add_error(result, row_number, "Fecha inválida");
      if (amount.kind == AmountRead::Kind::out_of_range)
        add_error(result, row_number, "Monto fuera de rango: " + shown(amount_cell));
      else if (!amount_ok)
        add_error(result, row_number, "Monto inválido");
      continue;
    }
    row.date = std::move(date.date);
    if (ref_name) {
      const CellView v = get(ref_col);
      if (v.kind != Value::Kind::absent) row.reference = std::string(v.text);
    }
    if (desc_name) {
      const CellView v = get(desc_col);
      if (v.kind != Value::Kind::absent) row.description = std::string(v.text);
    }
    if (balance_name) row.balance = parse_amount(get(balance_col)).number;
    if (auto a = amount.amount()) row.amount = std::fabs(*a);
    // Room for what the rest of the file will likely hold, judged by the rows the part read so far
    // gave: a statement of good lines is reserved about once, one of garbage lines never (a reserve
    // by its line count was the largest cost of such a file). The guess is bounded by the input's
    // size, since every row takes some bytes of it.
    if (result.rows.size() == result.rows.capacity() && result.rows.size() >= 256) {
      const double guess = static_cast<double>(result.rows.size()) / table.progress() * 1.05 + 16;
      if (guess > static_cast<double>(result.rows.capacity()))
        result.rows.reserve(static_cast<std::size_t>(guess));
    }
    result.rows.push_back(std::move(row));
  }
  result.total_rows = records;
}

}  // namespace

Value Value::num(double d) { return {Kind::number, d, numfmt::format_float(d)}; }

json::Json ParseResult::to_json() const {
  json::Json out = json::Json::object();
  json::Json r = json::Json::array();
  for (const auto& row : rows) {
    r.push_back(json::Json{{"date", json::or_null(row.date)},
                           {"description", json::or_null(row.description)},
                           {"amount", json::or_null(row.amount)},
                           {"type", json::or_null(row.type)},
                           {"reference", json::or_null(row.reference)},
                           {"balance", json::or_null(row.balance)},
                           {"row_index", row.row_index}});
  }
  json::Json e = json::Json::array();
  for (const auto& err : errors) e.push_back(json::Json{{"row", err.row}, {"error", err.error}});
  out["rows"] = std::move(r);
  out["errors"] = std::move(e);
  out["total_rows"] = total_rows;
  // "errors" holds the first MAX_KEPT_ERRORS; this is all of them.
  out["error_count"] = error_count();
  return out;
}

bool contains_uuid(const std::optional<std::string>& value) {
  if (!value || value->size() < 36) return false;
  static constexpr int groups[] = {8, 4, 4, 4, 12};
  const std::string& s = *value;
  for (std::size_t start = 0; start + 36 <= s.size(); ++start) {
    std::size_t i = start;
    bool ok = true;
    for (int g = 0; g < 5 && ok; ++g) {
      if (g > 0) {
        if (s[i] != '-') ok = false;
        ++i;
      }
      for (int k = 0; k < groups[g] && ok; ++k, ++i)
        if (!is_hex(s[i])) ok = false;
    }
    if (ok) return true;
  }
  return false;
}

ParseResult parse_bank_file(std::string_view content, const std::optional<std::string>& format_key,
                            const std::optional<ColumnMapping>& column_mapping,
                            const std::optional<std::string>& /*file_name*/) {
  ColumnMapping mapping = ColumnMapping::object();
  if (format_key) {
    if (auto it = FILE_FORMAT_PRESETS.find(*format_key); it != FILE_FORMAT_PRESETS.end())
      mapping = it->second;
  }
  if (column_mapping && column_mapping->is_object()) {
    for (const auto& [k, v] : column_mapping->items()) mapping[k] = v;
  }
  const std::string encoding = entry(mapping, "encoding").value_or("utf8");
  const long long skip = skip_rows_of(mapping);

  ParseResult result;
  const bool spreadsheet =
      content.size() >= 2 &&
      ((content[0] == 'P' && content[1] == 'K') ||
       (static_cast<unsigned char>(content[0]) == 0xD0 && static_cast<unsigned char>(content[1]) == 0xCF));
  if (spreadsheet) {
    ExcelCursor table(content);
    read_rows(table, mapping, true, skip, result);
    return result;
  }

  // Valid UTF-8 is read where it lies; anything else is decoded once.
  std::string decoded;
  std::string_view text = content;
  if (encoding == "latin1" || !valid_utf8(content)) {
    decoded = detail::decode(content, encoding == "latin1");
    text = decoded;
  }
  CsvCursor csv(text, detail::_detect_delimiter(text));
  read_rows(csv, mapping, false, skip, result);
  return result;
}

namespace detail {

std::string _normalize_col(std::string_view name) { return normalize(name); }

std::optional<std::size_t> _get_col(const std::vector<std::string>& headers, std::string_view col_name) {
  const Keys k = keys_of(headers);
  auto i = find_key(k, col_name);
  if (!i) return std::nullopt;
  return k.column[*i];
}

std::optional<std::string> _autodetect_col(const std::vector<std::string>& headers,
                                           const std::vector<std::string>& keywords) {
  return autodetect(keys_of(headers), keywords);
}

char _detect_delimiter(std::string_view text) {
  const auto line = text.substr(0, text.find('\n'));
  const auto semis = std::count(line.begin(), line.end(), ';');
  const auto commas = std::count(line.begin(), line.end(), ',');
  const auto tabs = std::count(line.begin(), line.end(), '\t');
  if (semis > commas && semis > tabs) return ';';
  if (tabs > commas && tabs > semis) return '\t';
  return ',';
}

CsvTable _parse_csv(std::string_view text) {
  CsvCursor csv(text, _detect_delimiter(text));
  CsvTable t;
  t.headers = csv.headers();
  while (csv.next()) {
    std::vector<std::string> rec;
    for (std::size_t c = 0; c < csv.size(); ++c) rec.emplace_back(csv.cell(c).text);
    t.records.push_back(std::move(rec));
  }
  return t;
}

std::optional<std::string> _parse_date(const Value& value, std::string_view date_format) {
  DateRead d = parse_date(view_of(value), DateOrder(date_format));
  if (d.kind != DateRead::Kind::ok) return std::nullopt;
  return std::move(d.date);
}

std::optional<double> _parse_amount(const Value& value) { return parse_amount(view_of(value)).amount(); }

std::optional<std::string> _detect_type(const Value& value, const std::optional<std::string>& debit_value,
                                        const std::optional<std::string>& credit_value) {
  return detect_type(view_of(value), TypeValues(debit_value, credit_value));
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
