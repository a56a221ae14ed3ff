#pragma once

// Turns the bytes of one bank statement (delimited text or an XLSX workbook) into movement rows and
// per-row errors. Pure: no database, no disk, no state between calls.
//
// Per-row problems never stop the parse; they become ParseError entries with one of the messages
// "Fecha inválida", "Fecha inexistente: {text}" (a day its month does not have), "Monto inválido",
// "Monto fuera de rango: {text}" or "Ambas columnas (cargo/abono) tienen valor". A workbook the XLSX
// reader refuses ends the call with the reader's xlsx::XlsxError; a `skip_rows` entry that is not a
// whole number (or is negative) with a ValueError.

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/core/base/json.h"

namespace orvanta::bank_parser {

// Keys read: date_column, amount_column, debit_column, credit_column, description_column,
// reference_column, type_column, balance_column, date_format, skip_rows, encoding, debit_value,
// credit_value, header_row (rows before the header row, for a bank's title lines) and delimiter
// (",", ";" or a tab). A JSON object; other keys are ignored.
using ColumnMapping = json::Json;

struct ParsedRow {
  std::optional<std::string> date;  // YYYY-MM-DD
  std::optional<std::string> description;
  std::optional<double> amount;     // never negative
  std::optional<std::string> type;  // "debit" or "credit"
  std::optional<std::string> reference;
  std::optional<double> balance;  // sign kept
  std::int64_t row_index = 0;
};

struct ParseError {
  std::int64_t row = 0;
  std::string error;
};

struct ParseResult {
  std::vector<ParsedRow> rows;
  // The first MAX_KEPT_ERRORS errors, in file order.
  std::vector<ParseError> errors;
  // Records read after the header row, before skip_rows drops any.
  std::int64_t total_rows = 0;
  // Errors found beyond the ones kept in `errors`.
  std::int64_t errors_omitted = 0;
  // A column the rows need (date, amount or debit and credit) that the file lacks, said once each
  // ("No se encontró la columna de fecha."): then no row is read and none counts as an error.
  std::vector<std::string> faltantes;

  // Every error found, kept or not.
  std::int64_t error_count() const { return static_cast<std::int64_t>(errors.size()) + errors_omitted; }

  json::Json to_json() const;
};

// The largest statement file the callers read: far above any real export, well below what would strain
// memory once turned into records.
inline constexpr std::size_t MAX_STATEMENT_BYTES = std::size_t{200} << 20;

// A file of garbage has an error or two on every line: past this many only their number is kept, so
// that a statement's errors never take more memory (or database space) than a page of them.
inline constexpr std::size_t MAX_KEPT_ERRORS = 1000;

// The largest amount a movement may have, either sign. Far beyond any account's movement, and low
// enough that a double still holds its cents exactly and a sum of a statement's rows stays finite.
inline constexpr double MAX_AMOUNT = 1e13;

// bancomer_sxp, generic_csv, generic_excel.
extern const std::map<std::string, ColumnMapping> FILE_FORMAT_PRESETS;

// Whether the text holds a UUID (8-4-4-4-12 hexadecimal digits with hyphens, any letter case).
bool contains_uuid(const std::optional<std::string>& value);

// `format_key` names a preset (an unknown one counts as none); `column_mapping` entries go on top of
// the preset's. When the file lacks the date or amount columns they name (or they name none), the
// columns are found as detectar() finds them, the caller's own entries still on top. `file_name` is
// not used: the form of the file is told by its first bytes ("PK" or D0 CF for a workbook).
ParseResult parse_bank_file(std::string_view content, const std::optional<std::string>& format_key = {},
                            const std::optional<ColumnMapping>& column_mapping = {},
                            const std::optional<std::string>& file_name = {});

// The columns of a statement of no known layout, found by their usual names (accents, case and
// spacing ignored) in the header row, which may come after a few title rows; and the date format its
// date cells are written in.
struct Deteccion {
  bool spreadsheet = false;
  std::int64_t header_row = 0;  // rows before the header row
  std::string delimiter;        // text files: ",", ";" or "\t"
  // Text that is not UTF-8 is read as Latin-1, as many banks still export it.
  bool latin1 = false;
  std::vector<std::string> headers;
  // Mapping key (date_column, debit_column, credit_column, amount_column, description_column,
  // reference_column, balance_column) → the header found for it.
  std::map<std::string, std::string> columnas;
  std::string date_format = "DD/MM/YYYY";
  // The first records after the header row, as texts.
  std::vector<std::vector<std::string>> filas;

  // The mapping that reads the file as found.
  ColumnMapping mapping() const;
};

// The roles a column can have, as the mapping names them and the user reads them, in the order the
// window lists them.
struct Rol {
  const char* clave;
  const char* etiqueta;
};
extern const std::vector<Rol> ROLES;

// `encoding` as the mapping's entry ("latin1" or UTF-8; without one, Latin-1 when the bytes are not
// UTF-8); `filas` records kept for a preview.
// A workbook the reader refuses fails with its xlsx::XlsxError.
Deteccion detectar(std::string_view content, const std::optional<std::string>& encoding = std::nullopt,
                   std::size_t filas = 8);

// The order the date cells are written in: "DD/MM/YYYY", "MM/DD/YYYY", "YYYY-MM-DD", "DD/MMM/YYYY",
// "DD/MM/YY"…, with the cells' separator. Day and month are told apart by the cells that can only be
// read one way (a 25 is a day); without any, the day comes first, as in Mexico.
std::string formato_fecha(const std::vector<std::string>& cells);

// The header row of the file as the mapping reads it (its header_row, delimiter and encoding).
std::vector<std::string> encabezados(std::string_view content, const ColumnMapping& mapping);

// What the mapping needs and the headers lack, each said once in the user's words.
std::vector<std::string> columnas_faltantes(const ColumnMapping& mapping,
                                            const std::vector<std::string>& headers);

// The module's rules, one by one, for the tests.
namespace detail {

// A cell as the rules see it: absent, a number (workbooks only) or a text.
struct Value {
  enum class Kind { absent, number, text };
  Kind kind = Kind::absent;
  double number = 0.0;
  // The text form ("12", "3.5" for numbers).
  std::string text;

  static Value none() { return {}; }
  static Value of(std::string s) { return {Kind::text, 0.0, std::move(s)}; }
  static Value num(double d);
};

std::string normalize_col(std::string_view name);
// The index among `headers` of the column get_col reads for `col_name`; nullopt for none.
std::optional<std::size_t> get_col(const std::vector<std::string>& headers, std::string_view col_name);
std::optional<std::string> autodetect_col(const std::vector<std::string>& headers,
                                          const std::vector<std::string>& keywords);
char detect_delimiter(std::string_view text);
// Records of a delimited text: the header row and each record's cells.
struct CsvTable {
  std::vector<std::string> headers;
  std::vector<std::vector<std::string>> records;
};
CsvTable parse_csv(std::string_view text);
// Absent also for a day its month does not have (31/04/2024).
std::optional<std::string> parse_date(const Value& value, std::string_view date_format);
// Absent also beyond MAX_AMOUNT.
std::optional<double> parse_amount(const Value& value);
std::optional<std::string> detect_type(const Value& value, const std::optional<std::string>& debit_value,
                                       const std::optional<std::string>& credit_value);
// Text as UTF-8: Latin-1 byte for byte, or UTF-8 with each invalid sequence replaced by U+FFFD.
std::string decode(std::string_view bytes, bool latin1);

}  // namespace detail

}  // namespace orvanta::bank_parser
