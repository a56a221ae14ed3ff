/*
 * Reads the active sheet of a workbook and hands its rows to the statement rules one at a time,
 * with columns keyed by position under a header row. ExcelCursor loads the whole sheet when it is
 * built and takes the header row's texts as column names. Each next() converts the following row
 * into Values and frees the raw cells. cell() looks a column up in that converted row. muestra_de
 * builds a preview of the first rows, from a workbook or from a delimited text, in the same Value
 * form.
 */
#include "app/core/bank/bank_parser_internal.h"

// The rows of a workbook statement, as cells the rules read like a delimited text's.

#include <algorithm>
#include <charconv>

#include "app/core/base/numfmt.h"

namespace orvanta::bank_parser {

namespace {

// The text form of a workbook number: whole numbers as the integers they are stored as, others in
// their shortest form.
std::string number_text(const xlsx::Cell& c) {
  const std::string& raw = c.text;
  // Text with no decimal point or exponent is tried as an integer, so "+12" gives "12" and "007"
  // gives "7"; from_chars does not accept a leading '+', which is why it is stripped first. Text
  // that does not parse in full, such as a value too large for long long, is returned as stored.
  if (raw.find_first_of(".eE") == std::string::npos) {
    long long n = 0;
    std::string_view v = raw;
    if (!v.empty() && v[0] == '+') v.remove_prefix(1);
    auto [end, ec] = std::from_chars(v.data(), v.data() + v.size(), n);
    if (ec == std::errc() && end == v.data() + v.size()) return std::to_string(n);
    return raw;
  }
  // Otherwise the parsed double is formatted, not the stored text.
  return numfmt::format_float(c.number);
}

// Numbers and booleans become numeric Values that also carry a display text; a boolean reads
// "True" for any nonzero number. Every other kind becomes a text Value that takes over the cell's
// text.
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

}  // namespace

ExcelCursor::ExcelCursor(std::string_view content, std::size_t header_row)
    : sheet_(xlsx::read_active_sheet(content)) {
  // With no row at header_row, current_ is set to the row count, so the first next() already
  // returns false.
  if (sheet_.rows.size() <= header_row) {
    current_ = sheet_.rows.size();
    return;
  }
  current_ = header_row;
  auto& first = sheet_.rows[header_row].cells;
  // The width is one past the last header column, which relies on cells being ordered by column;
  // gaps stay as empty names. Headers in columns 0 and 3 give a width of 4 and names {"A", "", "",
  // "D"}.
  width_ = first.empty() ? 0 : first.back().first + 1;
  headers_.assign(width_, std::string());
  for (auto& [col, cell] : first) headers_[col] = value_of(std::move(cell)).text;
}

bool ExcelCursor::next() {
  cells_.clear();
  // current_ starts on the header row, so the first call reads header_row + 1.
  if (current_ + 1 >= sheet_.rows.size()) return false;
  auto& row = sheet_.rows[++current_].cells;
  for (auto& [col, cell] : row) {
    // break, rather than skipping the cell, relies on the columns rising along the row.
    if (col >= width_) break;  // no header: no key in the record
    cells_.emplace_back(col, value_of(std::move(cell)));
  }
  // The raw cells are released once converted, so a row cannot be read twice.
  row.clear();
  row.shrink_to_fit();
  return true;
}

CellView ExcelCursor::cell(std::size_t c) const {
  // The binary search needs cells_ in column order, which it keeps from the row; a column the row
  // lacks yields a default CellView.
  auto it = std::lower_bound(cells_.begin(), cells_.end(), c,
                             [](const auto& p, std::size_t col) { return p.first < col; });
  if (it == cells_.end() || it->first != c) return {};
  return view_of(it->second);
}

Muestra muestra_de(std::string_view content, bool spreadsheet, char delimiter, std::size_t max_rows) {
  Muestra m;
  m.spreadsheet = spreadsheet;
  m.delimiter = delimiter;
  if (spreadsheet) {
    xlsx::Sheet sheet = xlsx::read_active_sheet(content);
    // Workbook rows are not split into header and data: each row, up to max_rows, becomes a vector
    // sized to its last column + 1, with default Values in the gaps.
    for (std::size_t r = 0; r < sheet.rows.size() && r < max_rows; ++r) {
      auto& cells = sheet.rows[r].cells;
      std::vector<Value> row(cells.empty() ? 0 : cells.back().first + 1);
      for (auto& [col, cell] : cells) row[col] = value_of(std::move(cell));
      m.rows.push_back(std::move(row));
    }
    return m;
  }
  CsvCursor csv(content, delimiter);
  std::vector<Value> first;
  for (const auto& h : csv.headers()) first.push_back(Value::of(h));
  // The header row counts toward max_rows, so at most max_rows - 1 data rows follow it.
  m.rows.push_back(std::move(first));
  while (m.rows.size() < max_rows && csv.next()) {
    std::vector<Value> row;
    for (std::size_t c = 0; c < csv.size(); ++c) row.push_back(Value::of(std::string(csv.cell(c).text)));
    m.rows.push_back(std::move(row));
  }
  return m;
}

}  // namespace orvanta::bank_parser
