/*
 * Builds the column layout of a statement and matches the column names it gives against a file's
 * headers. mapping_of copies a preset, or starts from an empty object, and lays the caller's
 * entries over it. entry, named, skip_rows_of and header_row_of then read single entries as text
 * or as counts. For names, keys_of turns a header row into Keys once, with a normalized form of
 * each name, and find_key and autodetect compare normalized texts against those forms. The detail
 * wrappers rebuild Keys from the headers on every call.
 */
#include "app/core/bank/bank_parser_internal.h"

// What the caller says of a statement's layout (a preset and its own entries on top), and how the
// column names it gives are found among a file's headers.

#include <utf8proc.h>

#include <cmath>
#include <map>

#include "app/core/base/errors.h"
#include "app/core/base/numfmt.h"
#include "app/core/base/text.h"

namespace orvanta::bank_parser {

// The keys are the accepted format_key texts, and the entries use the same keys that entry, named
// and the count readers look up.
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

ColumnMapping mapping_of(const std::optional<std::string>& format_key,
                         const std::optional<ColumnMapping>& column_mapping) {
  ColumnMapping mapping = ColumnMapping::object();
  if (format_key) {
    if (auto it = FILE_FORMAT_PRESETS.find(*format_key); it != FILE_FORMAT_PRESETS.end())
      mapping = it->second;
  }
  // Caller entries replace preset entries key by key and leave the rest. For example,
  // "generic_csv" with {"date_format": "YYYY-MM-DD"} keeps "Fecha" and "Importe" but reads dates
  // year first. A column_mapping that is not an object is ignored.
  if (column_mapping && column_mapping->is_object()) {
    for (const auto& [k, v] : column_mapping->items()) mapping[k] = v;
  }
  return mapping;
}

std::optional<std::string> entry(const ColumnMapping& m, const char* key) {
  auto it = m.find(key);
  if (it == m.end() || it->is_null()) return std::nullopt;
  if (it->is_string()) return it->get<std::string>();
  // Every non-null kind becomes text: true gives "True", 5 gives "5", a float goes through
  // format_float, and an array or object gives the text dump() produces.
  if (it->is_boolean()) return it->get<bool>() ? "True" : "False";
  if (it->is_number_integer()) return std::to_string(it->get<long long>());
  if (it->is_number()) return numfmt::format_float(it->get<double>());
  return it->dump();
}

std::optional<std::string> named(const ColumnMapping& m, const char* key) {
  auto v = entry(m, key);
  // An empty string counts as no name, so "" for a column leaves it unconfigured instead of
  // matching against headers.
  if (v && v->empty()) return std::nullopt;
  return v;
}

namespace {

// Missing or null gives 0, and a boolean gives 0 or 1. A float is truncated toward zero (2.9 gives
// 2), but only when it is finite and no larger than 1e15. A string is trimmed: blank gives 0, and
// otherwise whole() must read all of it, so "3" passes and "3a" throws.
long long count_of(const ColumnMapping& m, const char* key) {
  auto it = m.find(key);
  if (it == m.end() || it->is_null()) return 0;
  const std::string name = key;
  long long n = 0;
  if (it->is_boolean()) {
    n = it->get<bool>() ? 1 : 0;
  } else if (it->is_number_integer()) {
    n = it->get<long long>();
  } else if (it->is_number()) {
    const double d = it->get<double>();
    if (!std::isfinite(d) || std::fabs(d) > 1e15)
      throw ValueError(name + " debe ser un número entero: " + it->dump());
    n = static_cast<long long>(std::trunc(d));
  } else if (it->is_string()) {
    const std::string s = text::trim(it->get<std::string>());
    if (s.empty()) return 0;
    auto w = whole(s);
    if (!w) throw ValueError(name + " debe ser un número entero: \"" + it->get<std::string>() + "\"");
    n = *w;
  } else {
    throw ValueError(name + " debe ser un número entero: " + it->dump());
  }
  // Counting from the end, as a negative count would, is never what a statement layout means.
  if (n < 0) throw ValueError(name + " no puede ser negativo: " + std::to_string(n));
  return n;
}

}  // namespace

long long skip_rows_of(const ColumnMapping& m) { return count_of(m, "skip_rows"); }

std::size_t header_row_of(const ColumnMapping& m) {
  // Far more title rows than any bank writes would only make a file read as empty.
  constexpr long long MAX_HEADER_ROW = 1000;
  const long long n = count_of(m, "header_row");
  // The cap is checked after count_of, so a negative value fails with the negative-count error
  // first.
  if (n > MAX_HEADER_ROW)
    throw ValueError("header_row no puede pasar de " + std::to_string(MAX_HEADER_ROW) + ": " +
                     std::to_string(n));
  return static_cast<std::size_t>(n);
}

// ASCII bytes are lowercased in place. Other characters are decoded, lowercased and decomposed,
// and keep then drops everything outside its set, so an accent split off its letter disappears:
// "Día" becomes "dia". "Saldo ($)" becomes "saldo " and then "saldo" after the final trim. Inner
// blanks are not collapsed.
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
    // A byte that starts no valid sequence is skipped alone, so the rest of the name still counts.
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
    // A character whose decomposition fails or needs more than eight code points is dropped whole.
    if (k <= 0 || k > 8) continue;
    for (utf8proc_ssize_t j = 0; j < k; ++j) keep(parts[j]);
  }
  const auto b = out.find_first_not_of(' ');
  if (b == std::string::npos) return {};
  return out.substr(b, out.find_last_not_of(' ') - b + 1);
}

// Repeated header names keep the position of their first occurrence but read the last column. For
// example, ["Fecha", "Importe", "Fecha"] gives names [Fecha, Importe] and column [2, 1].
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

// Names match when normalized forms are equal or either contains the other, and the first header
// in order wins. So "cargo" finds "Cargos", and "Importe total" finds "Importe". Empty normalized
// headers are skipped because an empty text is contained in every name.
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
  // A name that normalizes to nothing, such as "#", can still match a header with exactly the same
  // raw text.
  for (std::size_t i = 0; i < k.names.size(); ++i)
    if (k.names[i] == col_name) return i;
  return std::nullopt;
}

// Keyword order comes before header order, and only a header containing the keyword matches, not
// the reverse. A keyword that normalizes to empty matches the first header.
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

namespace detail {

std::string normalize_col(std::string_view name) { return normalize(name); }

std::optional<std::size_t> get_col(const std::vector<std::string>& headers, std::string_view col_name) {
  const Keys k = keys_of(headers);
  auto i = find_key(k, col_name);
  if (!i) return std::nullopt;
  // Returns the sheet column, not the key index, so a repeated name gives its last column.
  return k.column[*i];
}

std::optional<std::string> autodetect_col(const std::vector<std::string>& headers,
                                          const std::vector<std::string>& keywords) {
  return autodetect(keys_of(headers), keywords);
}

}  // namespace detail

}  // namespace orvanta::bank_parser
