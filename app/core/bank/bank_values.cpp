/*
 * Reads statement cells as dates, amounts and movement directions. parse_amount removes spaces and
 * currency marks, turns accounting negatives into a leading minus and picks the decimal mark from
 * the last comma or point. It then reads the result strictly and checks it against MAX_AMOUNT.
 * parse_date takes a workbook serial as a day count, or splits text into exactly three parts whose
 * order comes from DateOrder. detect_type compares the trimmed, upper-cased cell with the
 * configured debit and credit texts before fixed Spanish words. The detail functions build a
 * DateOrder or TypeValues per call and reduce every result that is not ok to nullopt.
 */
#include "app/core/bank/bank_parser_internal.h"

// The values of a statement's cells: dates, amounts and the direction of a movement.

#include <algorithm>
#include <charconv>
#include <cmath>

#include "app/core/base/numfmt.h"
#include "app/core/base/text.h"
#include "app/core/base/timeutil.h"
#include "app/core/base/utf8.h"

namespace orvanta::bank_parser {

namespace {

// The white space a statement may carry inside an amount, Unicode's as well as ASCII's.
std::size_t space_at(std::string_view s, std::size_t i) {
  const unsigned char c = static_cast<unsigned char>(s[i]);
  if (c == ' ' || (c >= 0x09 && c <= 0x0D) || (c >= 0x1C && c <= 0x1F)) return 1;
  // A byte below 0x80 is never part of a multibyte sequence, so only higher bytes need the table
  // comparisons.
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

// Only symbols are removed here; currency codes go later, in drop_currency_code, once blanks are
// gone.
std::size_t currency_at(std::string_view s, std::size_t i) {
  if (s[i] == '$') return 1;
  const auto rest = s.substr(i);
  if (rest.starts_with("\xE2\x82\xAC")) return 3;                              // €
  if (rest.starts_with("\xC2\xA3") || rest.starts_with("\xC2\xA5")) return 2;  // £ ¥
  return 0;
}

// Sign, digits with at most one point, optional exponent; nothing else.
bool plain_number(std::string_view s) {
  // Digits may sit on either side of the point, so ".5" and "5." pass. "e5", "1e" and "1.2.3"
  // fail.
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

// A currency code around the number ("1,250.00 MXN", "USD 10") says nothing about the amount.
void drop_currency_code(std::string& s) {
  // This runs after blanks are removed, so "1,250.00 MXN" arrives as "1,250.00MXN". The size check
  // leaves a text that is only a code, which then fails as unreadable.
  for (std::string_view code : {"MXN", "MN", "USD"}) {
    if (s.size() > code.size() && s.ends_with(code)) s.erase(s.size() - code.size());
    if (s.size() > code.size() && s.starts_with(code)) s.erase(0, code.size());
  }
}

// Accountants write a charge in parentheses, "(1,250.00)", and some banks put the sign after the
// number, "1,250.00-". Both become a leading minus (the text is left without them).
bool accounting_negative(std::string& s) {
  drop_currency_code(s);
  // Parentheses count only when no sign is inside them, so "(-5)" stays unreadable. The second
  // drop handles a code inside them: "(MXN1,250.00)" becomes "1,250.00".
  if (s.size() > 2 && s.front() == '(' && s.back() == ')' && s.find_first_of("+-") == std::string::npos) {
    s = s.substr(1, s.size() - 2);
    drop_currency_code(s);
    return true;
  }
  // The trailing minus must be the only sign: "1,250.00-" becomes "1,250.00", while "-5-" is left
  // to fail.
  if (s.size() > 1 && s.back() == '-' && s.find_first_of("+-") == s.size() - 1) {
    s.pop_back();
    return true;
  }
  return false;
}

// "1,250,000": more than one comma, no point, groups of three digits after the first. Commas that
// can only be thousands separators (a single comma stays a decimal comma: "1234,5").
bool thousands_only(std::string_view s) {
  // "1,250,000" has groups "250" and "000", so it is true. "1,25,000" is false.
  if (s.find('.') != std::string_view::npos || std::count(s.begin(), s.end(), ',') < 2) return false;
  std::size_t start = s.find(',');
  while (start != std::string_view::npos) {
    const auto next = s.find(',', start + 1);
    const auto group =
        s.substr(start + 1, next == std::string_view::npos ? std::string_view::npos : next - start - 1);
    if (group.size() != 3) return false;
    start = next;
  }
  return true;
}

AmountRead checked(double d) {
  // NaN and infinity carry no number, while a finite value beyond MAX_AMOUNT keeps its number in
  // the result.
  if (!std::isfinite(d)) return {AmountRead::Kind::out_of_range, std::nullopt};
  if (std::fabs(d) > MAX_AMOUNT) return {AmountRead::Kind::out_of_range, d};
  return {AmountRead::Kind::ok, d};
}

AmountRead read_plain(std::string_view s) {
  if (!plain_number(s)) return {AmountRead::Kind::unreadable, std::nullopt};
  // A leading '+' is removed because from_chars does not accept one.
  if (!s.empty() && s[0] == '+') s.remove_prefix(1);
  double d = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), d);
  if (ec == std::errc::result_out_of_range) return {AmountRead::Kind::out_of_range, std::nullopt};
  if (ec != std::errc() || end != s.data() + s.size()) return {AmountRead::Kind::unreadable, std::nullopt};
  return checked(d);
}

}  // namespace

// The text is the formatted number, so code that reads a number cell's text sees the same value.
Value Value::num(double d) { return {Kind::number, d, numfmt::format_float(d)}; }

std::optional<long long> whole(std::string_view s) {
  std::string_view v = trim_view(s);
  if (!v.empty() && v[0] == '+') v.remove_prefix(1);
  // One '+' is allowed, and "++5" is refused. A leading '-' reaches from_chars, so " -3 " gives
  // -3, while "3.0" and overflow give nullopt.
  if (v.empty() || v[0] == '+') return std::nullopt;
  long long n = 0;
  auto [end, ec] = std::from_chars(v.data(), v.data() + v.size(), n);
  if (ec != std::errc() || end != v.data() + v.size()) return std::nullopt;
  return n;
}

// "YYYY-MM-DD" sets year_first. "MM/DD/YYYY" sets month_first. A format with no "YYYY", such as
// "DD/MM/YY", expands two-digit years.
DateOrder::DateOrder(std::string_view date_format) {
  const std::string fmt = text::upper(date_format);
  const auto yyyy = fmt.find("YYYY");
  year_first = yyyy == 0;
  month_first = fmt.starts_with("MM");
  expand_two_digit_year = yyyy == std::string::npos;
}

namespace {

// A month written in words, as Mexican banks abbreviate it ("ENE", "ago.", "Septiembre") or in
// English ("JAN", "AUG"); 0 for anything else.
long long month_named(std::string_view part) {
  std::string t = utf8::upper(trim_view(part));
  if (!t.empty() && t.back() == '.') t.pop_back();
  // At least three letters are needed, so "MA" matches no month. "MAR" goes to MARZO because
  // months are tried in order, and "JUN" reaches JUNIO before JULIO.
  if (t.size() < 3) return 0;
  static constexpr std::string_view names[][2] = {
      {"ENERO", "JANUARY"},   {"FEBRERO", "FEBRUARY"},   {"MARZO", "MARCH"},
      {"ABRIL", "APRIL"},     {"MAYO", "MAY"},           {"JUNIO", "JUNE"},
      {"JULIO", "JULY"},      {"AGOSTO", "AUGUST"},      {"SEPTIEMBRE", "SEPTEMBER"},
      {"OCTUBRE", "OCTOBER"}, {"NOVIEMBRE", "NOVEMBER"}, {"DICIEMBRE", "DECEMBER"}};
  for (long long m = 0; m < 12; ++m) {
    for (auto name : names[m]) {
      if (name.starts_with(t) && t.size() <= name.size()) return m + 1;
    }
    // "SETIEMBRE" and its "SET" as some statements write it.
    if (m == 8 && std::string_view("SETIEMBRE").starts_with(t)) return 9;
  }
  return 0;
}

// The date without a time of day after it ("2024-01-15 00:00:00", "15/01/2024 10:30", ISO's "T").
std::string_view without_time(std::string_view s) {
  // The cut is at the last blank or 'T' before the first colon: "2024-01-15T10:30" becomes
  // "2024-01-15".
  const auto colon = s.find(':');
  if (colon == std::string_view::npos) return s;
  const auto cut = s.substr(0, colon).find_last_of(" T");
  if (cut == std::string_view::npos) return s;
  return trim_view(s.substr(0, cut));
}

char separator_of(std::string_view s) {
  // The first of '/', '-', '.' that appears is the separator, so "2024/01-15" has one '/' and is
  // unreadable.
  for (char c : {'/', '-', '.'})
    if (s.find(c) != std::string_view::npos) return c;
  return '\0';
}

}  // namespace

DateRead parse_date(const CellView& v, const DateOrder& order) {
  using K = DateRead::Kind;
  if (v.kind == Value::Kind::absent) return {};
  if (v.kind == Value::Kind::number) {
    if (!std::isfinite(v.number) || std::fabs(v.number) > 4e6) return {K::unreadable, {}};
    // The serial is truncated to whole days counted from 1899-12-30, so 1.75 gives 1899-12-31.
    // Unlike text dates, it is only held to years 1 to 9999.
    const long long serial = static_cast<long long>(std::trunc(v.number));
    long long y;
    unsigned m, d;
    timeutil::civil_from_days(timeutil::days_from_civil(1899, 12, 30) + serial, y, m, d);
    if (y < 1 || y > 9999) return {K::unreadable, {}};
    return {K::ok, timeutil::iso_date(y, m, d)};
  }
  const std::string_view s = without_time(trim_view(v.text));
  if (s.empty()) return {};
  const char sep = separator_of(s);
  const auto first = s.find(sep);
  if (sep == '\0' || first == std::string_view::npos) return {K::unreadable, {}};
  const auto second = s.find(sep, first + 1);
  // Exactly two separators are accepted; anything else is unreadable.
  if (second == std::string_view::npos || s.find(sep, second + 1) != std::string_view::npos)
    return {K::unreadable, {}};
  const std::string_view p0 = s.substr(0, first), p1 = s.substr(first + 1, second - first - 1),
                         p2 = s.substr(second + 1);
  // The month may be written in words; then it is plainly the middle part, whatever the format says.
  const long long named_month = month_named(p1);
  std::optional<long long> y, m = named_month ? std::optional<long long>(named_month) : whole(p1), d;
  if (order.year_first) {
    y = whole(p0);
    d = whole(p2);
  } else {
    // A month in words overrides month_first: "15/ENE/2024" under "MM/DD/YYYY" still gives day 15.
    const bool month_first = order.month_first && !named_month;
    d = whole(month_first ? p1 : p0);
    if (month_first) m = whole(p0);
    // "15/01/24" under "DD/MM/YY" gives 2024. A four-character year is still read whole, and a
    // non-digit pair leaves y unset, which makes the date unreadable.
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
  return {K::ok, timeutil::iso_date(*y, static_cast<unsigned>(*m), static_cast<unsigned>(*d))};
}

AmountRead parse_amount(const CellView& v) {
  if (v.kind == Value::Kind::absent) return {};
  if (v.kind == Value::Kind::number) return checked(v.number);
  const std::string_view raw = v.text;
  // A blank text is empty, not unreadable.
  if (trim_view(raw).empty()) return {};
  // Most cells are a plain number already: no copy for them.
  if (raw.find_first_not_of("0123456789.-+eE") == std::string_view::npos && raw.find('.') == raw.rfind('.'))
    return read_plain(raw);
  std::string s;
  s.reserve(raw.size());
  // Blanks and symbols are removed wherever they stand: "$ 1 250,50" becomes "1250,50".
  for (std::size_t i = 0; i < raw.size();) {
    if (std::size_t n = space_at(raw, i)) {
      i += n;
    } else if (std::size_t m = currency_at(raw, i)) {
      i += m;
    } else {
      s += raw[i++];
    }
  }
  const bool negative = accounting_negative(s);
  if (negative) s = "-" + s;
  if (thousands_only(s)) s.erase(std::remove(s.begin(), s.end(), ','), s.end());
  // When both marks appear, the later one is the decimal mark: "1.250,50" and "1,250.50" both give
  // "1250.50". A comma alone is decimal. With several points and no comma, only the last point is
  // kept.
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
  // Anything still left, such as letters or stray signs, makes the amount unreadable.
  return read_plain(s);
}

TypeValues::TypeValues(const std::optional<std::string>& debit_value,
                       const std::optional<std::string>& credit_value) {
  if (debit_value && !debit_value->empty()) debit = utf8::upper(trim_view(*debit_value));
  if (credit_value && !credit_value->empty()) credit = utf8::upper(trim_view(*credit_value));
}

std::optional<std::string> detect_type(const CellView& v, const TypeValues& values) {
  if (v.kind == Value::Kind::absent) return std::nullopt;
  const std::string t = utf8::upper(trim_view(v.text));
  // Configured texts win over the built-in words, so configuring "C" as the debit text makes "C" a
  // debit.
  if (values.debit && t == *values.debit) return "debit";
  if (values.credit && t == *values.credit) return "credit";
  if (t == "CARGO" || t == "D" || t == "DEBITO" || t == "DEBE") return "debit";
  if (t == "ABONO" || t == "C" || t == "CREDITO" || t == "HABER") return "credit";
  return std::nullopt;
}

namespace detail {

std::optional<std::string> parse_date(const Value& value, std::string_view date_format) {
  DateRead d = bank_parser::parse_date(view_of(value), DateOrder(date_format));
  // Empty, unreadable and nonexistent dates all become nullopt here.
  if (d.kind != DateRead::Kind::ok) return std::nullopt;
  return std::move(d.date);
}

std::optional<double> parse_amount(const Value& value) {
  return bank_parser::parse_amount(view_of(value)).amount();
}

std::optional<std::string> detect_type(const Value& value, const std::optional<std::string>& debit_value,
                                       const std::optional<std::string>& credit_value) {
  return bank_parser::detect_type(view_of(value), TypeValues(debit_value, credit_value));
}

}  // namespace detail

}  // namespace orvanta::bank_parser
