/*
 * Previews a statement file with proposed columns, rejects a column choice that reads no movement,
 * and loads the file into an account through reconciliation_service. Every choice is first cut
 * down by limpio to the reading keys in CLAVES, so the check, the load and what is remembered all
 * use the same object. A stored load writes that choice to the account's column_mapping as JSON
 * beside the headers it read. previsualizar proposes that choice again only for a file whose
 * headers match those exactly.
 */
#include "app/core/bank/estado_cuenta.h"

#include "app/core/base/errors.h"
#include "app/core/base/log.h"
#include "app/core/data/db.h"
#include "app/core/data/store.h"

namespace orvanta::estado_cuenta {
namespace {

const log::Logger& logger() {
  static const log::Logger l = log::get("app.core.bank.estado_cuenta");
  return l;
}

// Only the entries that say how to read a file are remembered: nothing else of a caller's object
// reaches the account's row.
const char* const CLAVES[] = {"date_column",        "debit_column",     "credit_column",  "amount_column",
                              "description_column", "reference_column", "balance_column", "type_column",
                              "date_format",        "header_row",       "delimiter",      "encoding",
                              "skip_rows",          "debit_value",      "credit_value"};

// Keeps only the CLAVES entries whose value is a string or an integer, and any non-object input
// gives an empty object. For example {"date_column": "Fecha", "header_row": 2.5, "extra": 1}
// becomes {"date_column": "Fecha"}, since 2.5 is not an integer and extra is not a known key.
bank_parser::ColumnMapping limpio(const bank_parser::ColumnMapping& m) {
  bank_parser::ColumnMapping out = bank_parser::ColumnMapping::object();
  if (!m.is_object()) return out;
  for (const char* k : CLAVES)
    if (auto it = m.find(k); it != m.end() && (it->is_string() || it->is_number_integer())) out[k] = *it;
  return out;
}

}  // namespace

Vista previsualizar(const std::string& cuenta_id, std::string_view content) {
  const bank_parser::Deteccion d = bank_parser::detectar(content, std::nullopt, FILAS_VISTA);
  Vista v;
  v.headers = d.headers;
  v.filas = d.filas;
  v.mapping = d.mapping();
  if (cuenta_id.empty()) return v;
  try {
    if (auto m = eleccion_recordada(cuenta_id, bank_parser::encabezados(content, d.mapping()))) {
      // The remembered choice may put the header row elsewhere (the detection's rows are still shown
      // under its headers only when they are the same row).
      if (bank_parser::encabezados(content, *m) == d.headers) {
        v.mapping = *m;
        v.recordada = true;
      }
    }
  } catch (const std::exception& e) {
    // A damaged or unreadable account row only costs the proposal, and the detection is still
    // returned. detectar, outside this try, still passes its own failure to the caller.
    logger()->warn("No se pudo leer la elección recordada de la cuenta {}: {}", cuenta_id, e.what());
  }
  return v;
}

// Missing columns are reported first, as the parser's names joined by spaces: Fecha and Monto give
// "Fecha Monto". One row with a date is enough to accept the choice. Otherwise an empty file, or
// one without errors, gets the no-movements message, and a file whose rows all failed reports the
// first error's row and text.
std::optional<std::string> motivo_rechazo(std::string_view content,
                                          const bank_parser::ColumnMapping& mapping) {
  const auto parsed = bank_parser::parse_bank_file(content, std::nullopt, mapping);
  if (!parsed.faltantes.empty()) {
    std::string motivo;
    for (const auto& f : parsed.faltantes) motivo += (motivo.empty() ? "" : " ") + f;
    return motivo;
  }
  for (const auto& row : parsed.rows)
    if (row.date) return std::nullopt;
  if (parsed.total_rows == 0 || parsed.error_count() == 0)
    return "El archivo no tiene movimientos que cargar.";
  const auto& first = parsed.errors.front();
  return "Con estas columnas ninguna fila se puede cargar (fila " + std::to_string(first.row) + ": " +
         first.error + ").";
}

reconciliation_service::UploadResult cargar(const std::string& cuenta_id, std::string_view content,
                                            const std::string& file_name,
                                            const bank_parser::ColumnMapping& mapping, bool force,
                                            const reconciliation_service::AvanceCarga& avance) {
  const bank_parser::ColumnMapping choice = limpio(mapping);
  // The refusal comes before cargar_estado_cuenta, so a rejected choice stores nothing and leaves
  // the account's remembered choice as it was.
  if (auto motivo = motivo_rechazo(content, choice)) throw ValueError(*motivo);
  auto r = reconciliation_service::cargar_estado_cuenta(cuenta_id, content, file_name, std::nullopt, choice,
                                                        force, avance);
  // Only a stored upload is remembered. Its key is the headers the cleaned choice reads, which are
  // the same headers previsualizar looks the choice up by on the next file.
  if (r.uploaded) recordar_eleccion(cuenta_id, bank_parser::encabezados(content, choice), choice);
  return r;
}

std::optional<bank_parser::ColumnMapping> eleccion_recordada(const std::string& cuenta_id,
                                                             const std::vector<std::string>& headers) {
  auto s = db::get_session();
  const auto cuenta = store::get<models::BankAccount>(s.db(), cuenta_id);
  // A missing account, no column_mapping, text that is not JSON, or an object lacking headers or
  // mapping all mean there is nothing to propose. The returned mapping is cleaned again, so keys
  // added to the row by hand are dropped.
  if (!cuenta || !cuenta->column_mapping) return std::nullopt;
  json::Json saved;
  try {
    saved = json::parse(*cuenta->column_mapping);
  } catch (const std::exception&) {
    return std::nullopt;  // a row written by hand, or damaged: nothing to propose
  }
  if (!saved.is_object() || !saved.contains("headers") || !saved.contains("mapping")) return std::nullopt;
  const json::Json& h = saved["headers"];
  if (!h.is_array() || h.size() != headers.size()) return std::nullopt;
  for (std::size_t i = 0; i < headers.size(); ++i)
    if (!h[i].is_string() || h[i].get<std::string>() != headers[i]) return std::nullopt;
  return limpio(saved["mapping"]);
}

void recordar_eleccion(const std::string& cuenta_id, const std::vector<std::string>& headers,
                       const bank_parser::ColumnMapping& mapping) {
  json::Json saved = json::Json::object();
  saved["headers"] = headers;
  saved["mapping"] = limpio(mapping);
  // Overwrites any earlier choice for the account, and an id that matches no row changes nothing.
  db::with_write_retry([&](db::Session& s) {
    store::Query update(s.db(), "UPDATE bank_accounts SET column_mapping = ?, updated_at = ? WHERE id = ?");
    update.exec(json::dump(saved), models::now_utc(), cuenta_id);
  });
}

}  // namespace orvanta::estado_cuenta
