#pragma once

// The bank side of reconciliation: accounts, statement loading (one upload with its movements, a file
// loaded before refused unless forced), movement lists and the monthly report of one account. Every
// operation opens its own database sessions; records come back as detached copies.
//
// Messages: "Cuenta bancaria no encontrada." when loading into an unknown account, "Cuenta no
// encontrada." for the report of one; both ValueError.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/core/bank/bank_parser.h"
#include "app/core/base/json.h"
#include "app/core/data/models.h"

namespace orvanta::reconciliation_service {

// Where a bank movement stands in its reconciliation, worked out by the matcher from its match rows and
// read by the reports. The database keeps it as text in bank_movements.reconciliation_status
// ("unreconciled", "partially_reconciled", "reconciled"); the code compares the values, and turns
// them into text only where rows are read and written.
enum class ReconciliationStatus { unreconciled, partially_reconciled, reconciled };

// The stored text of a status, and the status of a stored text (absent for any other text).
std::string_view to_text(ReconciliationStatus status);
std::optional<ReconciliationStatus> status_of(std::string_view text);

struct UploadResult {
  bool uploaded = false;
  bool duplicate = false;
  bool can_force = false;
  std::string file_hash;  // SHA-256 of the bytes, lower-case hexadecimal; always filled
  std::string status;
  std::int64_t parsed_count = 0;
  std::int64_t error_count = 0;                 // every parse error, kept or not
  std::vector<bank_parser::ParseError> errors;  // the first 10
  std::string force_url;

  json::Json to_json() const;
};

// Parts "account", "period", "summary" and "movements" (see generate_monthly_report).
struct MonthlyReport {
  json::Json account;
  json::Json period;
  json::Json summary;
  json::Json movements;

  json::Json to_json() const;
};

// How many parse errors travel back in UploadResult::errors. The upload stores the ones the parser
// keeps (up to bank_parser::MAX_KEPT_ERRORS) and, after them, an entry {"omitted": N, "error": ...}
// with the number of the rest; its error_count is the whole number.
inline constexpr std::size_t ERRORS_RETURNED = 10;

// Stores a new active account; `opening_balance` is kept as the decimal text of its value rounded to
// cents. The table's rules decide what is refused (a currency other than MXN or USD, an account number
// another account has), and the database's failure reaches the caller.
models::BankAccount crear_cuenta(const std::string& name, const std::string& bank_name = "",
                                 const std::string& account_number = "", const std::string& clabe = "",
                                 const std::string& currency = "MXN", double opening_balance = 0.0,
                                 const std::optional<std::string>& file_format = std::nullopt);

// Every account, ordered by name.
std::vector<models::BankAccount> listar_cuentas();

// Movements stored so far and how many the load stores, from the loading thread.
using AvanceCarga = std::function<void(std::int64_t hecho, std::int64_t total)>;

// Loads a statement into the account. A file whose bytes were loaded before (into any account) comes
// back as a duplicate unless `force`, which replaces the earlier upload, its movements and their
// matches. A file the parser cannot read, or one that lacks the date or amount columns (ValueError
// naming them), fails before anything is deleted or written; the deletion of a forced reload and the
// new upload are one unit of work, so a failure leaves the earlier one whole.
UploadResult cargar_estado_cuenta(
    const std::string& cuenta_id, std::string_view content,
    const std::optional<std::string>& file_name = std::nullopt,
    const std::optional<std::string>& format_key = std::nullopt,
    const std::optional<bank_parser::ColumnMapping>& column_mapping = std::nullopt, bool force = false,
    const AvanceCarga& avance = {});

// By date, then by loading order. All accounts' movements when `cuenta_id` is absent or empty.
std::vector<models::BankMovement> listar_movimientos(
    const std::optional<std::string>& cuenta_id = std::nullopt, bool solo_no_conciliados = false);

// The WHERE and ORDER BY of listar_movimientos; with `por_cuenta`, the account is its one parameter.
std::string clausula_movimientos(bool por_cuenta, bool solo_no_conciliados = false);

// A movement as the reconciliation view lists it: only the columns it shows. The texts point into the
// row being read and last only for the call that receives them.
struct MovementLine {
  std::string_view id;
  std::string_view date;
  std::optional<std::string_view> description;
  std::string_view amount;
  std::string_view type;
  std::optional<std::string_view> reference;
  std::string_view reconciliation_status;
};

// Hands `fila` the movements of listar_movimientos(cuenta_id), in its order, one at a time and reading
// only what the view shows: an account of tens of thousands of movements is listed without building
// a record, or a copy of a text, per movement.
void recorrer_lineas_movimientos(const std::optional<std::string>& cuenta_id,
                                 const std::function<void(const MovementLine&)>& fila);

// The report of month `mes` (1 to 12; another value is a ValueError) of year `anio`.
MonthlyReport generate_monthly_report(const std::string& cuenta_id, int mes, int anio);

// An amount stored as text: empty, absent or unreadable text counts as 0.
double to_amount(const std::optional<std::string>& text);

// Rounded to four decimals, half to even on the number's exact value.
double round4(double x);

// The SHA-256 of the bytes in lower-case hexadecimal.
std::string sha256_hex(std::string_view bytes);

}  // namespace orvanta::reconciliation_service
