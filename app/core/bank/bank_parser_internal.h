#pragma once

// The statement parser's pieces, shared among its own files and used by nobody else: the delimited
// text and its dialect (bank_text.cpp), dates, amounts and movement types (bank_values.cpp), the rows
// of a workbook (bank_workbook.cpp), the column mapping with its presets and the matching of column
// names (bank_presets.cpp). bank_parser.cpp reads the rows through them. Include only from
// app/core/bank.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/core/bank/bank_parser.h"
#include "app/core/base/xlsx.h"

namespace orvanta::bank_parser {

using detail::Value;

// A cell as the rows are read: the text points into the table it came from.
struct CellView {
  Value::Kind kind = Value::Kind::absent;
  double number = 0.0;
  std::string_view text;
};

inline CellView view_of(const Value& v) { return {v.kind, v.number, v.text}; }

// ---- text and dialect ----------------------------------------------------------------------------

// The code point as UTF-8.
void append_utf8(std::string& out, std::uint32_t cp);

// Whether the bytes are UTF-8 that can be read where they lie.
bool valid_utf8(std::string_view s);

// The text without the blanks around it.
std::string_view trim_view(std::string_view s);

// The records of a delimited text, read one at a time: a statement of millions of lines costs its text
// and the cells of one line, never a table of all of them. A cell is a slice of the text, or of a
// side buffer for a cell whose quotes had to be undone.
class CsvCursor {
 public:
  // `header_row`: the records before the one that names the columns (a bank's title lines); the
  // first line counts even when blank, later blank lines do not.
  CsvCursor(std::string_view text, char delimiter, std::size_t header_row = 0);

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

  void read_line();
  std::size_t quoted(std::size_t i);

  std::string_view text_;
  char delim_;
  std::size_t pos_ = 0;
  std::vector<std::string> headers_;
  std::vector<Span> spans_;
  std::string side_;
};

// ---- dates, amounts and types --------------------------------------------------------------------

// A whole decimal number with blanks around it allowed.
std::optional<long long> whole(std::string_view s);

// Which part of a date text is the year, from the format: only the place of "YYYY" counts.
struct DateOrder {
  bool year_first = false;
  // "MM/DD/YYYY": the month comes before the day.
  bool month_first = false;
  bool expand_two_digit_year = false;
  explicit DateOrder(std::string_view date_format);
};

// A date cell as read: nothing there, something that is no date, a day its month does not have, or
// the date.
struct DateRead {
  enum class Kind { empty, unreadable, nonexistent, ok };
  Kind kind = Kind::empty;
  std::string date;  // YYYY-MM-DD when ok
};

DateRead parse_date(const CellView& v, const DateOrder& order);

// An amount cell as read: nothing there, something that is no number, a number beyond MAX_AMOUNT,
// or the amount.
struct AmountRead {
  enum class Kind { empty, unreadable, out_of_range, ok };
  Kind kind = Kind::empty;
  // The number when it is finite, in range or not.
  std::optional<double> number;

  std::optional<double> amount() const { return kind == Kind::ok ? number : std::nullopt; }
};

AmountRead parse_amount(const CellView& v);

// The configured debit and credit texts, trimmed and in upper case once per file.
struct TypeValues {
  std::optional<std::string> debit, credit;
  TypeValues(const std::optional<std::string>& debit_value, const std::optional<std::string>& credit_value);
};

std::optional<std::string> detect_type(const CellView& v, const TypeValues& values);

// ---- workbook rows -------------------------------------------------------------------------------

// A workbook's records, one at a time: the header row gives the names, each later row (empty ones
// too) is a record whose cells are turned into values only when it is reached.
class ExcelCursor {
 public:
  // `header_row`: the sheet rows before the one that names the columns.
  explicit ExcelCursor(std::string_view content, std::size_t header_row = 0);

  const std::vector<std::string>& headers() const { return headers_; }
  // The share of the rows read so far.
  double progress() const {
    return sheet_.rows.empty() ? 1.0
                               : static_cast<double>(current_ + 1) / static_cast<double>(sheet_.rows.size());
  }

  bool next();
  CellView cell(std::size_t c) const;

 private:
  xlsx::Sheet sheet_;
  std::size_t width_ = 0;
  std::vector<std::string> headers_;
  std::size_t current_ = 0;  // the header row
  std::vector<std::pair<std::uint32_t, Value>> cells_;
};

// ---- mapping, presets and column names -----------------------------------------------------------

// The preset named by `format_key` (an unknown one counts as none) with the given entries on top.
ColumnMapping mapping_of(const std::optional<std::string>& format_key,
                         const std::optional<ColumnMapping>& column_mapping);

// A text entry of the mapping; absent for a missing key or null, the text form for a number.
std::optional<std::string> entry(const ColumnMapping& m, const char* key);
// Named: present and not empty.
std::optional<std::string> named(const ColumnMapping& m, const char* key);
// The skip_rows entry; ValueError when it is not a whole number or is negative.
long long skip_rows_of(const ColumnMapping& m);
// The header_row entry (rows before the header row); ValueError like skip_rows.
std::size_t header_row_of(const ColumnMapping& m);

// A column name as names are compared: lower case, without accents, only letters, digits, blanks
// and "_/-", trimmed.
std::string normalize(std::string_view name);

// Headers of a table as the records see them: each name once, in the order of its first column,
// reading the cell of its last column.
struct Keys {
  std::vector<std::string> names;
  std::vector<std::size_t> column;
  std::vector<std::string> normalized;
};

Keys keys_of(const std::vector<std::string>& headers);
// The key a configured column name reads; nullopt for none.
std::optional<std::size_t> find_key(const Keys& k, std::string_view col_name);
// The first header that holds one of the keywords, tried in their order.
std::optional<std::string> autodetect(const Keys& k, const std::vector<std::string>& keywords);

// ---- a file of no known layout -------------------------------------------------------------------

// The first rows of a file as texts (and the numbers of a workbook's cells), before any is taken for
// the header.
struct Muestra {
  bool spreadsheet = false;
  char delimiter = ',';
  std::vector<std::vector<Value>> rows;
};
// The first `max_rows` rows read with `delimiter` (a workbook ignores it).
Muestra muestra_de(std::string_view text_or_workbook, bool spreadsheet, char delimiter, std::size_t max_rows);

// Whether the content is a workbook: "PK" (ZIP) or D0 CF (the old binary form).
bool is_spreadsheet(std::string_view content);
// The content as UTF-8 text: valid UTF-8 as it lies, else decoded into `buffer`.
std::string_view text_of(std::string_view content, bool latin1, std::string& buffer);

}  // namespace orvanta::bank_parser
