/*
 * Loads bank statements into accounts and builds each account's monthly report. A load hashes the
 * file's bytes and looks for an earlier upload with the same hash. It refuses a repeat unless
 * forced, then parses the file and turns it into an upload record. The earlier upload is removed
 * and the new one and its dated movements are written in one retried write. The report checks the
 * month, finds the opening balance, then passes each movement of the month through one reused
 * match query into a shared running sum. The movement listings share one WHERE/ORDER BY builder,
 * so they come back in the same order.
 */
#include "app/core/bank/reconciliation_service.h"

#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>
#include <openssl/evp.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "app/core/base/errors.h"
#include "app/core/base/log.h"
#include "app/core/base/numfmt.h"
#include "app/core/base/timeutil.h"
#include "app/core/cfdi/catalogos.h"
#include "app/core/data/db.h"
#include "app/core/data/store.h"

namespace orvanta::reconciliation_service {
namespace {

// Built on the first call and reused by every later one.
const log::Logger& logger() {
  static const log::Logger l = log::get("app.core.services.reconciliation_service");
  return l;
}

// rowid breaks ties between movements with the same date and created_at, so the order is the same
// on every read.
constexpr std::string_view MOVEMENT_ORDER = " ORDER BY date, created_at, rowid";

json::Json text_or_null(const models::Text& t) { return t ? json::Json(*t) : json::Json(nullptr); }

// The account a statement goes into and the earlier upload of the same bytes, if any.
struct Destino {
  models::BankAccount account;
  std::optional<models::BankUpload> earlier;
};

// Throws before anything is hashed against or written. The hash lookup has no account filter, so a
// file loaded into another account also counts as earlier; of several, the oldest is taken.
Destino destino_de(const std::string& cuenta_id, const std::string& file_hash) {
  auto s = db::get_session();
  auto found = store::get<models::BankAccount>(s.db(), cuenta_id);
  if (!found) throw ValueError("Cuenta bancaria no encontrada.");
  Destino out;
  out.account = std::move(*found);
  out.earlier = store::find_one<models::BankUpload>(s.db(), "WHERE file_hash = ? ORDER BY created_at, rowid",
                                                    file_hash);
  return out;
}

// The parse errors as the upload stores them: [{"row", "error"}, ...].
std::string detalles_de_errores(const bank_parser::ParseResult& parsed) {
  std::string details;
  json::Writer w(details);
  w.begin_array();
  for (const auto& e : parsed.errors) {
    w.begin_object();
    w.key("row");
    // Each error keeps the row number the parser gave it.
    w.value(e.row);
    w.key("error");
    w.string(e.error);
    w.end_object();
  }
  // The parser keeps only the first errors of a file full of them; the last entry says how many
  // more there were, so that the stored list never passes for the whole.
  if (parsed.errors_omitted > 0) {
    w.begin_object();
    w.key("omitted");
    w.value(parsed.errors_omitted);
    w.key("error");
    // Only this entry carries the "omitted" key, so a reader can tell it apart from a real row
    // error.
    w.string("Y " + std::to_string(parsed.errors_omitted) + " errores más, no guardados");
    w.end_object();
  }
  w.end_array();
  return details;
}

// The upload record of a parsed statement (its column mapping is the caller's to set).
models::BankUpload carga_de(const std::string& cuenta_id, const std::optional<std::string>& file_name,
                            const std::string& file_hash, std::size_t size,
                            const bank_parser::ParseResult& parsed) {
  models::BankUpload upload;
  upload.bank_account_id = cuenta_id;
  upload.file_name = file_name;
  upload.file_hash = file_hash;
  upload.file_size_bytes = static_cast<std::int64_t>(size);
  // Any parse error at all, even one, makes the status completed_with_errors.
  upload.status = parsed.error_count() == 0 ? "completed" : "completed_with_errors";
  // row_count is every row the parser read; parsed_count is every row it kept, including rows
  // without a date, which guardar_carga does not store.
  upload.row_count = parsed.total_rows;
  upload.parsed_count = static_cast<std::int64_t>(parsed.rows.size());
  upload.error_count = parsed.error_count();
  upload.error_details = detalles_de_errores(parsed);
  return upload;
}

// A parsed row as a movement of the upload.
models::BankMovement movimiento_de(const bank_parser::ParsedRow& row, const models::BankUpload& up,
                                   const std::string& currency) {
  models::BankMovement m;
  m.bank_account_id = up.bank_account_id;
  // The upload's id is taken as it stands after it was inserted, so this is only called after
  // store::insert.
  m.upload_batch_id = up.id;
  // Dereferenced without a check: the only caller skips rows with no date.
  m.date = *row.date;
  m.description = row.description;
  // A missing amount is stored as "0", while a missing balance is stored as empty text, which the
  // report and to_amount treat as no balance.
  m.amount = row.amount ? numfmt::format_float(*row.amount) : "0";
  // Any type other than exactly "debit" is stored as a credit.
  m.type = row.type == "debit" ? "debit" : "credit";
  m.reference = row.reference;
  m.balance = row.balance ? numfmt::format_float(*row.balance) : "";
  m.currency = currency;
  m.reconciliation_status = to_text(ReconciliationStatus::unreconciled);
  return m;
}

// Stores the upload and its dated rows as movements; the number stored. The old upload goes in the
// same unit of work as the new one arrives: a load that fails halfway leaves the earlier one as it was.
std::int64_t guardar_carga(const Destino& destino, const models::BankUpload& upload,
                           const bank_parser::ParseResult& parsed, const AvanceCarga& avance) {
  // Counted before the write so that every progress call reports the same total, which equals the
  // final count.
  std::int64_t total = 0;
  for (const auto& row : parsed.rows)
    if (row.date) ++total;
  // The lambda may run more than once, so every deletion and insert lives inside it. Matches are
  // deleted before the movements they point to, and the movements before their upload.
  return db::with_write_retry([&](db::Session& s) -> std::int64_t {
    auto& d = s.db();
    if (destino.earlier) {
      store::Query drop_matches(d,
                                "DELETE FROM reconciliation_matches WHERE bank_movement_id IN "
                                "(SELECT id FROM bank_movements WHERE upload_batch_id = ?)");
      drop_matches.exec(destino.earlier->id);
      store::Query drop_movements(d, "DELETE FROM bank_movements WHERE upload_batch_id = ?");
      drop_movements.exec(destino.earlier->id);
      store::remove<models::BankUpload>(d, destino.earlier->id);
    }
    // Each run inserts a fresh copy of the given record, and the movements take this copy's id.
    models::BankUpload up = upload;
    store::insert(d, up);
    store::Inserter<models::BankMovement> insert(d);
    std::int64_t count = 0;
    for (const auto& row : parsed.rows) {
      if (!row.date) continue;
      models::BankMovement m = movimiento_de(row, up, destino.account.currency);
      insert(m);
      ++count;
      // Progress is reported from inside the write, once per stored movement: with 5 dated rows,
      // avance sees 1 of 5 through 5 of 5.
      if (avance) avance(count, total);
    }
    return count;
  });
}

// The balance the month opens with: the closing balance of the last closed period up to the month's
// end; without one, the balance of the last movement before the month; without that, the account's
// opening balance.
double saldo_inicial(SQLite::Database& d, const models::BankAccount& account,
                     const timeutil::MonthPeriod& month) {
  // The account's opening balance is the fallback when neither a closed period nor an earlier
  // movement gives a balance.
  double opening = to_amount(account.opening_balance);
  // period_end <= month.last, so a period closed on the month's own last day qualifies as well as
  // earlier ones; the latest end wins.
  const auto period = store::find_one<models::ReconciliationPeriod>(
      d, "WHERE bank_account_id = ? AND status = 'closed' AND period_end <= ? ORDER BY period_end DESC",
      account.id, month.last);
  // A closed period whose closing balance is empty counts as having none, and the search moves on
  // to movements.
  if (period && period->closing_balance && !period->closing_balance->empty()) {
    opening = to_amount(period->closing_balance);
  } else {
    // Only the single latest movement before the month is looked at. If its balance is empty, the
    // account's opening balance stays; older movements are not tried.
    const auto before = store::find_one<models::BankMovement>(
        d, "WHERE bank_account_id = ? AND date < ? ORDER BY date DESC, created_at DESC, rowid DESC",
        account.id, month.first);
    if (before && before->balance && !before->balance->empty()) opening = to_amount(before->balance);
  }
  return opening;
}

// The sums of a month's movements, as the report's summary shows them.
struct Resumen {
  // Running totals filled by fila_del_mes across every movement of the month.
  double debits = 0, credits = 0, reconciled_amount = 0, unreconciled_amount = 0;
  std::int64_t reconciled = 0;
};

// One movement of the month with the documents matched to it; its amounts go into the sums.
json::Json fila_del_mes(SQLite::Statement& matches_of, const models::BankMovement& m, Resumen& r) {
  const double amount = to_amount(m.amount);
  // A type that is neither "debit" nor "credit" adds to neither total.
  if (m.type == "debit") r.debits += amount;
  if (m.type == "credit") r.credits += amount;
  // Only "reconciled" counts here. partially_reconciled and any unknown text fall on the
  // unreconciled side of the sums.
  const bool is_reconciled = status_of(m.reconciliation_status) == ReconciliationStatus::reconciled;
  json::Json docs = json::Json::array();
  // One prepared statement serves every movement: reset and rebinding replace the previous
  // movement's id.
  matches_of.tryReset();
  matches_of.bind(1, m.id);
  while (matches_of.executeStep()) {
    // Columns follow the SELECT order: 0 match_type, 1 amount_matched, 2 uuid_cfdi, 3
    // tipo_comprobante, 4 total, 5 the document's id.
    auto text = [&](int i) -> models::Text {
      auto c = matches_of.getColumn(i);
      return c.isNull() ? models::Text() : models::Text(c.getString());
    };
    // Added before the missing-document check, so a match whose document is gone still counts.
    // Matches of 60 and 40 on a reconciled movement add 100.
    if (is_reconciled) r.reconciled_amount += to_amount(text(1));
    if (!text(5)) continue;  // the document is gone
    docs.push_back(json::Json{{"uuid_cfdi", text_or_null(text(2))},
                              {"tipo_comprobante", text_or_null(text(3))},
                              {"total", to_amount(text(4))},
                              {"match_type", text_or_null(text(0))}});
  }
  // An unreconciled movement adds its full amount, not the unmatched part.
  if (is_reconciled)
    ++r.reconciled;
  else
    r.unreconciled_amount += amount;
  // Empty balance text becomes null rather than 0, so the report does not show a zero balance.
  json::Json balance =
      m.balance && !m.balance->empty() ? json::Json(to_amount(m.balance)) : json::Json(nullptr);
  return json::Json{{"id", m.id},
                    {"date", m.date},
                    {"description", text_or_null(m.description)},
                    {"amount", amount},
                    {"type", m.type},
                    {"reference", text_or_null(m.reference)},
                    {"balance", std::move(balance)},
                    {"reconciliation_status", m.reconciliation_status},
                    {"matched_documents", std::move(docs)}};
}

}  // namespace

std::string_view to_text(ReconciliationStatus status) {
  switch (status) {
    case ReconciliationStatus::unreconciled:
      return "unreconciled";
    case ReconciliationStatus::partially_reconciled:
      return "partially_reconciled";
    case ReconciliationStatus::reconciled:
      return "reconciled";
  }
  // Reached only for a value outside the three enumerators.
  return "unreconciled";
}

// Tries each status's text in turn; text matching none of the three gives no status.
std::optional<ReconciliationStatus> status_of(std::string_view text) {
  for (auto s : {ReconciliationStatus::unreconciled, ReconciliationStatus::partially_reconciled,
                 ReconciliationStatus::reconciled})
    if (to_text(s) == text) return s;
  return std::nullopt;
}

json::Json UploadResult::to_json() const {
  json::Json errs = json::Json::array();
  // Holds only what cargar_estado_cuenta copied in, at most ERRORS_RETURNED entries.
  for (const auto& e : errors) errs.push_back(json::Json{{"row", e.row}, {"error", e.error}});
  return json::Json{{"uploaded", uploaded},       {"duplicate", duplicate},    {"can_force", can_force},
                    {"file_hash", file_hash},     {"status", status},          {"parsed_count", parsed_count},
                    {"error_count", error_count}, {"errors", std::move(errs)}, {"force_url", force_url}};
}

json::Json MonthlyReport::to_json() const {
  return json::Json{{"account", account}, {"period", period}, {"summary", summary}, {"movements", movements}};
}

// Absent text and text parse_decimal rejects both give 0.0.
double to_amount(const std::optional<std::string>& text) {
  if (!text) return 0.0;
  return numfmt::parse_decimal(*text).value_or(0.0);
}

// The value is printed with four decimals and read back. For example, 0.33333 becomes "0.3333" and
// then 0.3333. Infinities and NaN are returned untouched.
double round4(double x) {
  if (!std::isfinite(x)) return x;
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.4f", x);
  return std::strtod(buf, nullptr);
}

// Each digest byte becomes two hex digits, high nibble first, so the 32-byte SHA-256 gives 64
// characters.
std::string sha256_hex(std::string_view bytes) {
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  if (EVP_Digest(bytes.data(), bytes.size(), md, &len, EVP_sha256(), nullptr) != 1)
    throw RuntimeError("No se pudo calcular la huella SHA-256 del archivo.");
  static constexpr char hex[] = "0123456789abcdef";
  std::string out;
  for (unsigned int i = 0; i < len; ++i) {
    out += hex[md[i] >> 4];
    out += hex[md[i] & 0xF];
  }
  return out;
}

models::BankAccount crear_cuenta(const std::string& name, const std::string& bank_name,
                                 const std::string& account_number, const std::string& clabe,
                                 const std::string& currency, double opening_balance,
                                 const std::optional<std::string>& file_format) {
  models::BankAccount a;
  a.name = name;
  a.bank_name = bank_name;
  a.account_number = account_number;
  a.clabe = clabe;
  a.currency = currency;
  // Rounded to cents before it is turned into text, so 10.005 is stored as whatever round2 makes
  // of it.
  a.opening_balance = numfmt::format_float(catalogos::round2(opening_balance));
  a.is_active = true;
  a.file_format = file_format;
  return db::with_write_retry([&](db::Session& s) {
    models::BankAccount rec = a;  // a retry starts from the record as given
    store::insert(s.db(), rec);
    return rec;
  });
}

std::vector<models::BankAccount> listar_cuentas() {
  auto s = db::get_session();
  return store::select<models::BankAccount>(s.db(), "ORDER BY name");
}

UploadResult cargar_estado_cuenta(const std::string& cuenta_id, std::string_view content,
                                  const std::optional<std::string>& file_name,
                                  const std::optional<std::string>& format_key,
                                  const std::optional<bank_parser::ColumnMapping>& column_mapping, bool force,
                                  const AvanceCarga& avance) {
  UploadResult result;
  // The hash covers the raw bytes before parsing, so the same file with any byte changed is not a
  // duplicate.
  result.file_hash = sha256_hex(content);

  const Destino destino = destino_de(cuenta_id, result.file_hash);
  // A duplicate returns with uploaded false and nothing parsed or written.
  if (destino.earlier && !force) {
    result.duplicate = true;
    result.can_force = true;
    result.force_url = "?force=true";
    return result;
  }

  const bank_parser::ParseResult parsed =
      bank_parser::parse_bank_file(content, format_key, column_mapping, file_name);
  // Without its date or its amounts no row can be a movement: said once, and nothing is stored (an
  // empty upload would only make the corrected load a duplicate).
  if (!parsed.faltantes.empty()) {
    std::string motivo;
    // The missing-column messages are joined with single spaces into one error.
    for (const auto& f : parsed.faltantes) motivo += (motivo.empty() ? "" : " ") + f;
    throw ValueError(motivo);
  }
  result.parsed_count = static_cast<std::int64_t>(parsed.rows.size());
  result.error_count = parsed.error_count();
  // Only the first ERRORS_RETURNED errors travel back; error_count still holds all of them.
  for (std::size_t i = 0; i < parsed.errors.size() && i < ERRORS_RETURNED; ++i)
    result.errors.push_back(parsed.errors[i]);

  models::BankUpload upload = carga_de(cuenta_id, file_name, result.file_hash, content.size(), parsed);
  // The mapping is stored only when it is a non-empty JSON object; anything else is stored as
  // "{}".
  upload.column_mapping = column_mapping && column_mapping->is_object() && !column_mapping->empty()
                              ? json::dump(*column_mapping)
                              : "{}";
  const std::int64_t stored = guardar_carga(destino, upload, parsed, avance);
  logger()->info("Estado de cuenta cargado en {}: {} movimientos, {} errores{}", cuenta_id, stored,
                 parsed.error_count(), destino.earlier ? " (reemplaza una carga anterior)" : "");

  result.uploaded = true;
  result.status = "completed";
  // Replaces the parser's row count with the number actually stored, which leaves out rows without
  // a date.
  result.parsed_count = stored;
  return result;
}

std::string clausula_movimientos(bool por_cuenta, bool solo_no_conciliados) {
  // "1 = 1" lets each optional filter be appended as " AND ...".
  std::string clause = "WHERE 1 = 1";
  if (por_cuenta) clause += " AND bank_account_id = ?";
  // Uses the stored text of reconciled, so partially reconciled and unreconciled movements remain.
  // Under SQL's <> rule, a row whose status is NULL is dropped too.
  if (solo_no_conciliados)
    clause +=
        " AND reconciliation_status <> '" + std::string(to_text(ReconciliationStatus::reconciled)) + "'";
  clause += MOVEMENT_ORDER;
  return clause;
}

std::vector<models::BankMovement> listar_movimientos(const std::optional<std::string>& cuenta_id,
                                                     bool solo_no_conciliados) {
  auto s = db::get_session();
  // An empty id is treated like an absent one: all accounts.
  const bool all = !cuenta_id || cuenta_id->empty();
  const std::string clause = clausula_movimientos(!all, solo_no_conciliados);
  if (all) return store::select<models::BankMovement>(s.db(), clause);
  return store::select<models::BankMovement>(s.db(), clause, *cuenta_id);
}

void recorrer_lineas_movimientos(const std::optional<std::string>& cuenta_id,
                                 const std::function<void(const MovementLine&)>& fila) {
  auto s = db::get_session();
  const bool all = !cuenta_id || cuenta_id->empty();
  // Built on the same clause as listar_movimientos, so both give the same rows in the same order.
  SQLite::Statement st(s.db(),
                       "SELECT id, date, description, amount, type, reference, reconciliation_status "
                       "FROM bank_movements " +
                           clausula_movimientos(!all));
  // Bound only when the account filter is present, since that filter is the clause's one
  // parameter.
  if (!all) st.bind(1, *cuenta_id);
  // The column's own bytes, valid until the next step: no copy per movement.
  const auto optional_text = [&st](int i) -> std::optional<std::string_view> {
    const SQLite::Column c = st.getColumn(i);
    if (c.isNull()) return std::nullopt;
    const char* p = c.getText();
    // The view uses the column's byte count, so it does not rely on a terminating zero.
    return std::string_view(p, static_cast<std::size_t>(c.getBytes()));
  };
  const auto text = [&](int i) -> std::string_view { return optional_text(i).value_or(std::string_view()); };
  // Each view handed to fila points into the current row and is invalid after the next step.
  while (st.executeStep()) {
    MovementLine m;
    m.id = text(0);
    m.date = text(1);
    m.description = optional_text(2);
    m.amount = text(3);
    m.type = text(4);
    m.reference = optional_text(5);
    m.reconciliation_status = text(6);
    fila(m);
  }
}

MonthlyReport generate_monthly_report(const std::string& cuenta_id, int mes, int anio) {
  // The month and year are checked before any database access.
  switch (timeutil::check_month(anio, mes)) {
    case timeutil::MonthCheck::bad_month:
      throw ValueError("Mes inválido: " + std::to_string(mes) + " (debe ser de 1 a 12).");
    case timeutil::MonthCheck::bad_year:
      throw ValueError("Año inválido: " + std::to_string(anio) + ".");
    case timeutil::MonthCheck::ok:
      break;
  }
  const timeutil::MonthPeriod month = timeutil::month_period(anio, mes);

  auto s = db::get_session();
  auto& d = s.db();
  auto account = store::get<models::BankAccount>(d, cuenta_id);
  if (!account) throw ValueError("Cuenta no encontrada.");

  // Both ends are inclusive, and dates are compared as stored text within the month's first and
  // last day.
  const auto movements = store::select<models::BankMovement>(
      d, "WHERE bank_account_id = ? AND date >= ? AND date <= ? ORDER BY date, created_at, rowid", cuenta_id,
      month.first, month.last);
  const double opening = saldo_inicial(d, *account, month);

  Resumen r;
  json::Json rows = json::Json::array();
  // Prepared once for the whole report and reused for every movement through fila_del_mes.
  SQLite::Statement matches_of(
      d,
      "SELECT m.match_type, m.amount_matched, c.uuid_cfdi, c.tipo_comprobante, c.total, "
      "c.id FROM reconciliation_matches m LEFT JOIN cfdi_documents c "
      "ON c.id = m.cfdi_document_id WHERE m.bank_movement_id = ? ORDER BY m.rowid");
  for (const auto& m : movements) rows.push_back(fila_del_mes(matches_of, m, r));

  // The totals are rounded to cents first, and the computed closing balance is built from the
  // rounded totals.
  const double total_debits = catalogos::round2(r.debits);
  const double total_credits = catalogos::round2(r.credits);
  // With opening 1000, credits 500 and debits 200, closing is 1300, unless the month's last
  // movement carries a balance, which then wins.
  double closing = opening + total_credits - total_debits;
  if (!movements.empty() && movements.back().balance && !movements.back().balance->empty())
    closing = to_amount(movements.back().balance);
  const auto count = static_cast<std::int64_t>(movements.size());

  MonthlyReport out;
  out.account = json::Json{{"id", account->id},
                           {"name", account->name},
                           {"bank_name", text_or_null(account->bank_name)},
                           {"account_number", text_or_null(account->account_number)},
                           {"currency", account->currency}};
  out.period = json::Json{{"month", mes},
                          {"year", anio},
                          {"opening_balance", catalogos::round2(opening)},
                          {"closing_balance", catalogos::round2(closing)},
                          {"total_debits", total_debits},
                          {"total_credits", total_credits}};
  out.summary =
      json::Json{{"total_movements", count},
                 {"reconciled_count", r.reconciled},
                 {"reconciled_amount", catalogos::round2(r.reconciled_amount)},
                 {"unreconciled_count", count - r.reconciled},
                 {"unreconciled_amount", catalogos::round2(r.unreconciled_amount)},
                 {"reconciliation_rate", count ? round4(static_cast<double>(r.reconciled) / count) : 0.0}};
  out.movements = std::move(rows);
  return out;
}

}  // namespace orvanta::reconciliation_service
