#include "app/core/bank/bank_parser.h"

#include <cmath>
#include <memory>
#include <string>

#include "app/core/bank/bank_parser_internal.h"

namespace orvanta::bank_parser {

namespace {

bool is_hex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// The columns a table's records are read by: the ones the mapping names, found among the headers, and
// the ones it leaves to keywords, looked up when the first record that is not skipped arrives.
struct Columns {
  Columns(const ColumnMapping& mapping, const std::vector<std::string>& headers)
      : keys(keys_of(headers)),
        two_columns(named(mapping, "debit_column") && named(mapping, "credit_column")),
        has_date_col(named(mapping, "date_column").has_value()),
        date_col(column(named(mapping, "date_column"))),
        amount_name(named(mapping, "amount_column")),
        amount_col(column(amount_name)),
        debit_col(column(named(mapping, "debit_column"))),
        credit_col(column(named(mapping, "credit_column"))),
        desc_name(named(mapping, "description_column")),
        ref_name(named(mapping, "reference_column")),
        type_name(named(mapping, "type_column")),
        balance_name(named(mapping, "balance_column")) {}

  std::optional<std::size_t> column(const std::optional<std::string>& name) const {
    if (!name) return std::nullopt;
    auto k = find_key(keys, *name);
    if (!k) return std::nullopt;
    return keys.column[*k];
  }

  void detect() {
    if (found) return;
    if (!desc_name) desc_name = autodetect(keys, {"concepto", "descripcion", "detalle"});
    if (!ref_name) ref_name = autodetect(keys, {"referencia", "uuid", "reference"});
    if (!type_name) type_name = autodetect(keys, {"tipo", "type"});
    if (!balance_name) balance_name = autodetect(keys, {"saldo", "balance"});
    desc_col = column(desc_name), ref_col = column(ref_name), type_col = column(type_name),
    balance_col = column(balance_name);
    found = true;
  }

  const Keys keys;
  const bool two_columns;
  const bool has_date_col;
  const std::optional<std::size_t> date_col;
  const std::optional<std::string> amount_name;
  const std::optional<std::size_t> amount_col, debit_col, credit_col;
  std::optional<std::string> desc_name, ref_name, type_name, balance_name;
  std::optional<std::size_t> desc_col, ref_col, type_col, balance_col;
  bool found = false;
};

template <class Cursor>
CellView cell_of(const Cursor& table, const std::optional<std::size_t>& c) {
  return c ? table.cell(*c) : CellView{};
}

// What a record says of its amount: what was read, the cell an error about it quotes, and the direction
// of the money when the record tells it. `both` when a debit and a credit column both hold an amount.
struct AmountCells {
  CellView cell;
  AmountRead amount;
  std::optional<std::string> type;
  bool both = false;
};

// Debit and credit in columns of their own: the one that holds an amount says the direction.
template <class Cursor>
AmountCells two_column_amount(const Cursor& table, const Columns& cols) {
  AmountCells a;
  const CellView debit_cell = cell_of(table, cols.debit_col), credit_cell = cell_of(table, cols.credit_col);
  const AmountRead debit = parse_amount(debit_cell), credit = parse_amount(credit_cell);
  const auto dv = debit.amount(), cv = credit.amount();
  if (dv && cv && *dv != 0.0 && *cv != 0.0) {
    a.both = true;
  } else if (debit.kind == AmountRead::Kind::out_of_range) {
    a.cell = debit_cell, a.amount = debit;
  } else if (credit.kind == AmountRead::Kind::out_of_range) {
    a.cell = credit_cell, a.amount = credit;
  } else if (dv && *dv != 0.0) {
    a.amount = debit;
    a.type = "debit";
  } else if (cv && *cv != 0.0) {
    a.amount = credit;
    a.type = "credit";
  } else if (debit.kind == AmountRead::Kind::unreadable || credit.kind == AmountRead::Kind::unreadable) {
    a.amount.kind = AmountRead::Kind::unreadable;
  }  // else nothing but zeros or empty cells
  return a;
}

// One amount column, the direction from a type column or else from the sign.
template <class Cursor>
AmountCells one_column_amount(const Cursor& table, const Columns& cols, const TypeValues& type_values) {
  AmountCells a;
  if (cols.amount_name) {
    a.cell = cell_of(table, cols.amount_col);
    a.amount = parse_amount(a.cell);
  }
  if (cols.type_name) a.type = detect_type(cell_of(table, cols.type_col), type_values);
  // With no column to say which way the money went, the sign says it.
  if (!cols.type_col && a.amount.amount() && *a.amount.amount() < 0) a.type = "debit";
  return a;
}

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

// Whether a record's date and amount make a movement; the errors of one that does not are added.
bool is_movement(ParseResult& result, std::int64_t row_number, bool spreadsheet, const DateRead& date,
                 const CellView& date_cell, const AmountCells& a) {
  const bool date_ok = date.kind == DateRead::Kind::ok;
  // A spreadsheet's row may leave the amount empty; the other forms of a bad amount are errors.
  const bool amount_ok =
      a.amount.kind == AmountRead::Kind::ok || (spreadsheet && a.amount.kind == AmountRead::Kind::empty);
  if (date_ok && amount_ok) return true;
  if (date.kind == DateRead::Kind::nonexistent)
    add_error(result, row_number, "Fecha inexistente: " + shown(date_cell));
  else if (!date_ok)
    add_error(result, row_number, "Fecha inválida");
  if (a.amount.kind == AmountRead::Kind::out_of_range)
    add_error(result, row_number, "Monto fuera de rango: " + shown(a.cell));
  else if (!amount_ok)
    add_error(result, row_number, "Monto inválido");
  return false;
}

// The cells of a movement besides its date and amount.
template <class Cursor>
void fill_details(ParsedRow& row, const Cursor& table, const Columns& cols) {
  if (cols.ref_name) {
    const CellView v = cell_of(table, cols.ref_col);
    if (v.kind != Value::Kind::absent) row.reference = std::string(v.text);
  }
  if (cols.desc_name) {
    const CellView v = cell_of(table, cols.desc_col);
    if (v.kind != Value::Kind::absent) row.description = std::string(v.text);
  }
  if (cols.balance_name) row.balance = parse_amount(cell_of(table, cols.balance_col)).number;
}

// Room for what the rest of the file will likely hold, judged by the rows the part read so far gave:
// a statement of good lines is reserved about once, one of garbage lines never (a reserve by its line
// count was the largest cost of such a file). The guess is bounded by the input's size, since every
// row takes some bytes of it.
void add_row(ParseResult& result, ParsedRow&& row, double progress) {
  if (result.rows.size() == result.rows.capacity() && result.rows.size() >= 256) {
    const double guess = static_cast<double>(result.rows.size()) / progress * 1.05 + 16;
    if (guess > static_cast<double>(result.rows.capacity()))
      result.rows.reserve(static_cast<std::size_t>(guess));
  }
  result.rows.push_back(std::move(row));
}

template <class Cursor>
void read_rows(Cursor& table, const ColumnMapping& mapping, bool spreadsheet, long long skip,
               ParseResult& result) {
  const DateOrder date_order(entry(mapping, "date_format").value_or("DD/MM/YYYY"));
  Columns cols(mapping, table.headers());
  const TypeValues type_values(entry(mapping, "debit_value"), entry(mapping, "credit_value"));
  std::int64_t records = 0;
  while (table.next()) {
    ++records;
    if (records <= skip || !result.faltantes.empty()) continue;
    cols.detect();
    const std::int64_t row_number = records;  // skipped records keep their numbers
    const CellView date_cell = cols.has_date_col ? cell_of(table, cols.date_col) : CellView{};
    DateRead date = parse_date(date_cell, date_order);
    AmountCells a =
        cols.two_columns ? two_column_amount(table, cols) : one_column_amount(table, cols, type_values);
    if (a.both) {
      add_error(result, row_number, "Ambas columnas (cargo/abono) tienen valor");
      continue;
    }
    // A spreadsheet's row with neither a date nor an amount is not a movement (a blank or a note).
    if (spreadsheet && date.kind == DateRead::Kind::empty && a.amount.kind == AmountRead::Kind::empty)
      continue;
    if (!is_movement(result, row_number, spreadsheet, date, date_cell, a)) continue;
    ParsedRow row;
    row.row_index = row_number;
    row.type = std::move(a.type);
    row.date = std::move(date.date);
    fill_details(row, table, cols);
    if (auto v = a.amount.amount()) row.amount = std::fabs(*v);
    add_row(result, std::move(row), table.progress());
  }
  result.total_rows = records;
}

}  // namespace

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
  if (!faltantes.empty()) out["faltantes"] = faltantes;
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

namespace {

// The statement as its mapping reads it: the form of the file, its text, and where its header row is.
struct Lectura {
  Lectura(const Lectura&) = delete;
  Lectura& operator=(const Lectura&) = delete;
  bool spreadsheet = false;
  std::string buffer;
  std::string_view text;  // the workbook's bytes, or the text
  std::size_t header_row = 0;
  char delimiter = ',';

  Lectura(std::string_view content, const ColumnMapping& mapping) {
    spreadsheet = is_spreadsheet(content);
    text = spreadsheet ? content : text_of(content, entry(mapping, "encoding") == "latin1", buffer);
    header_row = header_row_of(mapping);
    if (auto d = entry(mapping, "delimiter"); d == "," || d == ";" || d == "\t") {
      delimiter = (*d)[0];
    } else {
      // Told from the header line, not from a title line above it.
      std::string_view line = text;
      for (std::size_t i = 0; i < header_row && line.find('\n') != std::string_view::npos; ++i)
        line.remove_prefix(line.find('\n') + 1);
      delimiter = detail::detect_delimiter(line);
    }
  }
};

// The columns the rows need, missing: found by their names instead, the caller's own entries kept.
ColumnMapping detected_mapping(std::string_view content, const std::optional<ColumnMapping>& column_mapping) {
  // A preset's encoding is a guess for a file it does not fit; only the caller's own is kept.
  std::optional<std::string> encoding;
  if (column_mapping && column_mapping->is_object()) encoding = entry(*column_mapping, "encoding");
  ColumnMapping out = detectar(content, encoding, 0).mapping();
  if (column_mapping && column_mapping->is_object())
    for (const auto& [k, v] : column_mapping->items()) out[k] = v;
  return out;
}

bool lacks_columns(std::string_view content, const ColumnMapping& mapping,
                   const std::vector<std::string>& headers) {
  return !content.empty() && !columnas_faltantes(mapping, headers).empty();
}

}  // namespace

ParseResult parse_bank_file(std::string_view content, const std::optional<std::string>& format_key,
                            const std::optional<ColumnMapping>& column_mapping,
                            const std::optional<std::string>& /*file_name*/) {
  ColumnMapping mapping = mapping_of(format_key, column_mapping);
  skip_rows_of(mapping);  // a bad entry fails before the file is read
  ParseResult result;
  if (is_spreadsheet(content)) {
    auto table = std::make_unique<ExcelCursor>(content, header_row_of(mapping));
    if (lacks_columns(content, mapping, table->headers())) {
      mapping = detected_mapping(content, column_mapping);
      table = std::make_unique<ExcelCursor>(content, header_row_of(mapping));
    }
    if (!content.empty()) result.faltantes = columnas_faltantes(mapping, table->headers());
    read_rows(*table, mapping, true, skip_rows_of(mapping), result);
    return result;
  }
  auto lectura = std::make_unique<Lectura>(content, mapping);
  auto table = std::make_unique<CsvCursor>(lectura->text, lectura->delimiter, lectura->header_row);
  if (lacks_columns(content, mapping, table->headers())) {
    mapping = detected_mapping(content, column_mapping);
    lectura = std::make_unique<Lectura>(content, mapping);
    table = std::make_unique<CsvCursor>(lectura->text, lectura->delimiter, lectura->header_row);
  }
  if (!content.empty()) result.faltantes = columnas_faltantes(mapping, table->headers());
  read_rows(*table, mapping, false, skip_rows_of(mapping), result);
  return result;
}

std::vector<std::string> encabezados(std::string_view content, const ColumnMapping& mapping) {
  const Lectura lectura(content, mapping);
  if (lectura.spreadsheet) return ExcelCursor(lectura.text, lectura.header_row).headers();
  return CsvCursor(lectura.text, lectura.delimiter, lectura.header_row).headers();
}

}  // namespace orvanta::bank_parser
