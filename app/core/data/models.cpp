/*
 * Creates random identifiers and timestamps for new rows, turns the JSON text held in some model
 * fields into C++ values and back, and lists the database columns of each model. The readers parse
 * leniently: text that is empty, malformed or of the wrong JSON shape comes back as an empty list
 * or object instead of throwing. The setters write JSON text that the matching reader accepts.
 * Each Table<T>::columns() specialization builds a function-local static list the first time it is
 * called and returns it by reference, so every caller shares one vector. Each list pairs a column
 * name with a pointer to a member of T.
 */
#include "app/core/data/models.h"

#include <openssl/rand.h>

#include <cstdio>
#include <stdexcept>

#include "app/core/base/timeutil.h"
#include "app/core/data/store.h"

namespace orvanta::models {

// Takes 16 bytes from OpenSSL's generator and throws std::runtime_error when RAND_bytes reports
// failure, so it never returns an identifier built from an uninitialised buffer.
std::string new_uuid() {
  unsigned char b[16];
  if (RAND_bytes(b, sizeof b) != 1) throw std::runtime_error("random source failed");
  // Keeps the low nibble of byte 6 and sets the high nibble to 4, so the third group always starts
  // with '4'; for example 0xA7 becomes 0x47.
  b[6] = static_cast<unsigned char>((b[6] & 0x0F) | 0x40);
  // Keeps the low six bits of byte 8 and sets the top two to binary 10, so the fourth group starts
  // with 8, 9, a or b; for example 0xF3 becomes 0xB3.
  b[8] = static_cast<unsigned char>((b[8] & 0x3F) | 0x80);
  // Holds 32 hex digits, 4 hyphens and the terminating null, 37 bytes in all.
  char out[37];
  // Writes each byte as two zero-padded lower-case hex digits in groups of 4, 2, 2, 2 and 6 bytes,
  // so a byte 0x05 appears as "05".
  std::snprintf(out, sizeof out, "%02x%02x%02x%02x-%02x%02x-%02x%02x-%02x%02x-%02x%02x%02x%02x%02x%02x", b[0],
                b[1], b[2], b[3], b[4], b[5], b[6], b[7], b[8], b[9], b[10], b[11], b[12], b[13], b[14],
                b[15]);
  return out;
}

// Fixes the timeutil form here, so every caller of models::now_utc gets the same text shape.
std::string now_utc() { return timeutil::now_utc(timeutil::UtcForm::offset_micros); }

// Returns the list in array order. Returns an empty list at once for empty text, because the
// default is "[]" and empty text would not parse.
std::vector<std::string> Rfc::regimenes() const {
  std::vector<std::string> out;
  if (regimenes_json.empty()) return out;
  try {
    auto j = json::parse(regimenes_json);
    if (!j.is_array()) return out;
    for (const auto& item : j) {
      // Keeps string elements as they are. Any other element becomes its JSON text, so [601,
      // "612"] reads as "601" and "612".
      if (item.is_string())
        out.push_back(item.get<std::string>());
      else
        out.push_back(json::dump(item));
    }
  } catch (const std::exception&) {
    // Discards anything gathered before the failure, so the caller gets either the whole array or
    // nothing.
    out.clear();
  }
  return out;
}

// Writes every value as a JSON string, so regimenes() returns the same list. An empty vector
// writes "[]", the same text as the default.
void Rfc::set_regimenes(const std::vector<std::string>& values) {
  json::Json arr = json::Json::array();
  for (const auto& v : values) arr.push_back(v);
  regimenes_json = json::dump(arr);
}

// Returns the stored object only when the text parses to a JSON object. Empty text, an array, a
// scalar or malformed text all give an empty object.
json::Json CfdiDocument::impuestos() const {
  if (impuestos_json.empty()) return json::Json::object();
  try {
    auto j = json::parse(impuestos_json);
    if (j.is_object()) return j;
  } catch (const std::exception&) {
  }
  return json::Json::object();
}

void CfdiDocument::set_impuestos(const json::Json& value) {
  // Stores "{}" for an empty object and for any value that is not an object, so an array passed in
  // is dropped and the field always holds object text.
  impuestos_json = value.is_object() && !value.empty() ? json::dump(value) : "{}";
}

namespace {
// The texts of a JSON array; anything else reads as an empty list.
std::vector<std::string> textos_json(const std::string& texto) {
  // Unlike Rfc::regimenes(), empty text still goes to the parser, and any exception it raises is
  // caught, giving an empty list.
  std::vector<std::string> out;
  try {
    auto j = json::parse(texto);
    if (!j.is_array()) return out;
    // Skips elements that are not strings instead of converting them, so ["a", 3, "b"] reads as
    // "a" and "b".
    for (const auto& item : j)
      if (item.is_string()) out.push_back(item.get<std::string>());
  } catch (const std::exception&) {
    // Drops any partial result, so a failure part-way through yields an empty list.
    out.clear();
  }
  return out;
}
}  // namespace

// Both lists are read fresh from their JSON text on every call, so repeated calls parse again.
std::vector<std::string> SatSolicitud::paquetes() const { return textos_json(paquetes_json); }
std::vector<std::string> SatSolicitud::descargados() const { return textos_json(descargados_json); }

}  // namespace orvanta::models

namespace orvanta::store {

// The static is initialised once, on the first call; the language makes that first initialisation
// thread-safe. The list order need not follow member order; see CfdiDocument, where
// semaforo_origen comes last here but sits before error_message in the struct.
const std::vector<Column<models::Organization>>& Table<models::Organization>::columns() {
  using T = models::Organization;
  static const std::vector<Column<T>> cols = {
      ORVANTA_COL(T, id),           ORVANTA_COL(T, name),          ORVANTA_COL(T, rfc),
      ORVANTA_COL(T, razon_social), ORVANTA_COL(T, settings_json), ORVANTA_COL(T, created_at),
      ORVANTA_COL(T, updated_at)};
  return cols;
}

const std::vector<Column<models::User>>& Table<models::User>::columns() {
  using T = models::User;
  // Lists every User member, including password_hash, so any code that walks this list for reads
  // or writes handles the hash like any other text column.
  static const std::vector<Column<T>> cols = {ORVANTA_COL(T, id),
                                              ORVANTA_COL(T, username),
                                              ORVANTA_COL(T, password_hash),
                                              ORVANTA_COL(T, full_name),
                                              ORVANTA_COL(T, role),
                                              ORVANTA_COL(T, is_active),
                                              ORVANTA_COL(T, must_change_password),
                                              ORVANTA_COL(T, last_login_at),
                                              ORVANTA_COL(T, created_at),
                                              ORVANTA_COL(T, updated_at)};
  return cols;
}

const std::vector<Column<models::Rfc>>& Table<models::Rfc>::columns() {
  using T = models::Rfc;
  // regimenes_json is listed as raw text; the parsed list exists only through regimenes() and
  // set_regimenes().
  static const std::vector<Column<T>> cols = {ORVANTA_COL(T, id),
                                              ORVANTA_COL(T, rfc),
                                              ORVANTA_COL(T, razon_social),
                                              ORVANTA_COL(T, tipo),
                                              ORVANTA_COL(T, regimenes_json),
                                              ORVANTA_COL(T, is_active),
                                              ORVANTA_COL(T, created_at)};
  return cols;
}

const std::vector<Column<models::Fiel>>& Table<models::Fiel>::columns() {
  using T = models::Fiel;
  // The members listed here have several types (plain text, optional text, bytes for
  // encrypted_key, bool), so Column<T> must hold member pointers of each of these types.
  static const std::vector<Column<T>> cols = {ORVANTA_COL(T, id),
                                              ORVANTA_COL(T, rfc_id),
                                              ORVANTA_COL(T, cert_b64),
                                              ORVANTA_COL(T, encrypted_key),
                                              ORVANTA_COL(T, numero_serie),
                                              ORVANTA_COL(T, rfc_cert),
                                              ORVANTA_COL(T, razon_social_cert),
                                              ORVANTA_COL(T, valid_from),
                                              ORVANTA_COL(T, valid_to),
                                              ORVANTA_COL(T, issuer_dn),
                                              ORVANTA_COL(T, is_active),
                                              ORVANTA_COL(T, created_at),
                                              ORVANTA_COL(T, updated_at)};
  return cols;
}

const std::vector<Column<models::RfcCoeficiente>>& Table<models::RfcCoeficiente>::columns() {
  using T = models::RfcCoeficiente;
  // anio and mes are 64-bit integers with default 0, while coeficiente is kept as text.
  static const std::vector<Column<T>> cols = {ORVANTA_COL(T, id), ORVANTA_COL(T, rfc_id),
                                              ORVANTA_COL(T, anio), ORVANTA_COL(T, mes),
                                              ORVANTA_COL(T, coeficiente)};
  return cols;
}

const std::vector<Column<models::ValidationBatch>>& Table<models::ValidationBatch>::columns() {
  using T = models::ValidationBatch;
  // error_message comes last, the position that ALTER TABLE ADD COLUMN in schema migration gives
  // it in older database files.
  static const std::vector<Column<T>> cols = {ORVANTA_COL(T, id),
                                              ORVANTA_COL(T, name),
                                              ORVANTA_COL(T, total_documents),
                                              ORVANTA_COL(T, processed_documents),
                                              ORVANTA_COL(T, success_count),
                                              ORVANTA_COL(T, error_count),
                                              ORVANTA_COL(T, status),
                                              ORVANTA_COL(T, created_by),
                                              ORVANTA_COL(T, created_at),
                                              ORVANTA_COL(T, completed_at),
                                              ORVANTA_COL(T, error_message)};
  return cols;
}

const std::vector<Column<models::CfdiDocument>>& Table<models::CfdiDocument>::columns() {
  using T = models::CfdiDocument;
  // Lists impuestos_json as raw text; impuestos() and set_impuestos() are the only shown ways to
  // read and write it as an object.
  static const std::vector<Column<T>> cols = {ORVANTA_COL(T, id),
                                              ORVANTA_COL(T, rfc_owner_id),
                                              ORVANTA_COL(T, batch_id),
                                              ORVANTA_COL(T, uuid_cfdi),
                                              ORVANTA_COL(T, rfc_emisor),
                                              ORVANTA_COL(T, rfc_receptor),
                                              ORVANTA_COL(T, nombre_emisor),
                                              ORVANTA_COL(T, nombre_receptor),
                                              ORVANTA_COL(T, total),
                                              ORVANTA_COL(T, sello_digital),
                                              ORVANTA_COL(T, expresion_impresa),
                                              ORVANTA_COL(T, fecha_emision),
                                              ORVANTA_COL(T, tipo_comprobante),
                                              ORVANTA_COL(T, serie),
                                              ORVANTA_COL(T, folio),
                                              ORVANTA_COL(T, forma_pago),
                                              ORVANTA_COL(T, metodo_pago),
                                              ORVANTA_COL(T, moneda),
                                              ORVANTA_COL(T, tipo_cambio),
                                              ORVANTA_COL(T, impuestos_json),
                                              ORVANTA_COL(T, file_name),
                                              ORVANTA_COL(T, file_path),
                                              ORVANTA_COL(T, file_size_bytes),
                                              ORVANTA_COL(T, status),
                                              ORVANTA_COL(T, semaforo),
                                              ORVANTA_COL(T, validacion_codigo),
                                              ORVANTA_COL(T, validacion_mensaje),
                                              ORVANTA_COL(T, validacion_efos),
                                              ORVANTA_COL(T, validated_at),
                                              ORVANTA_COL(T, error_message),
                                              ORVANTA_COL(T, created_at),
                                              ORVANTA_COL(T, updated_at),
                                              ORVANTA_COL(T, semaforo_origen)};
  return cols;
}

const std::vector<Column<models::PagoRelacion>>& Table<models::PagoRelacion>::columns() {
  using T = models::PagoRelacion;
  // Amounts such as monto_pagado are std::string members, so a decimal like "0.10" is stored
  // exactly as written, with no binary floating-point conversion. num_parcialidad is text too,
  // with default "1".
  static const std::vector<Column<T>> cols = {ORVANTA_COL(T, id),
                                              ORVANTA_COL(T, uuid_factura),
                                              ORVANTA_COL(T, uuid_pago),
                                              ORVANTA_COL(T, rfc_emisor),
                                              ORVANTA_COL(T, rfc_receptor),
                                              ORVANTA_COL(T, monto_pagado),
                                              ORVANTA_COL(T, num_parcialidad),
                                              ORVANTA_COL(T, fecha_pago),
                                              ORVANTA_COL(T, moneda),
                                              ORVANTA_COL(T, created_at)};
  return cols;
}

const std::vector<Column<models::DiotClasificacion>>& Table<models::DiotClasificacion>::columns() {
  using T = models::DiotClasificacion;
  // Holds only text columns; each row pairs a receptor RFC and an emisor RFC with a
  // tipo_operacion.
  static const std::vector<Column<T>> cols = {ORVANTA_COL(T, id), ORVANTA_COL(T, rfc_receptor),
                                              ORVANTA_COL(T, rfc_emisor), ORVANTA_COL(T, tipo_operacion),
                                              ORVANTA_COL(T, created_at)};
  return cols;
}

const std::vector<Column<models::BankAccount>>& Table<models::BankAccount>::columns() {
  using T = models::BankAccount;
  // column_mapping here is optional text with no default. The BankUpload column of the same name
  // is plain text defaulting to "{}".
  static const std::vector<Column<T>> cols = {
      ORVANTA_COL(T, id),         ORVANTA_COL(T, rfc_id),          ORVANTA_COL(T, name),
      ORVANTA_COL(T, bank_name),  ORVANTA_COL(T, account_number),  ORVANTA_COL(T, clabe),
      ORVANTA_COL(T, currency),   ORVANTA_COL(T, opening_balance), ORVANTA_COL(T, opening_date),
      ORVANTA_COL(T, is_active),  ORVANTA_COL(T, file_format),     ORVANTA_COL(T, created_at),
      ORVANTA_COL(T, updated_at), ORVANTA_COL(T, column_mapping)};
  return cols;
}

const std::vector<Column<models::MovementClassification>>& Table<models::MovementClassification>::columns() {
  using T = models::MovementClassification;
  // sort_order is a 64-bit integer defaulting to 0. is_deductible and is_active both default to
  // true.
  static const std::vector<Column<T>> cols = {ORVANTA_COL(T, id),          ORVANTA_COL(T, name),
                                              ORVANTA_COL(T, description), ORVANTA_COL(T, is_deductible),
                                              ORVANTA_COL(T, is_active),   ORVANTA_COL(T, sort_order),
                                              ORVANTA_COL(T, created_at),  ORVANTA_COL(T, updated_at)};
  return cols;
}

const std::vector<Column<models::SatSolicitud>>& Table<models::SatSolicitud>::columns() {
  using T = models::SatSolicitud;
  // The only entry here named explicitly: the member id is stored under the column id_solicitud,
  // while every other entry uses ORVANTA_COL.
  static const std::vector<Column<T>> cols = {Column<T>{"id_solicitud", &T::id},
                                              ORVANTA_COL(T, rfc_id),
                                              ORVANTA_COL(T, rfc),
                                              ORVANTA_COL(T, tipo),
                                              ORVANTA_COL(T, fecha_inicial),
                                              ORVANTA_COL(T, fecha_final),
                                              ORVANTA_COL(T, estado),
                                              ORVANTA_COL(T, estado_sat),
                                              ORVANTA_COL(T, numero_cfdis),
                                              ORVANTA_COL(T, paquetes_json),
                                              ORVANTA_COL(T, descargados_json),
                                              ORVANTA_COL(T, directorio),
                                              ORVANTA_COL(T, batch_id),
                                              ORVANTA_COL(T, mensaje),
                                              ORVANTA_COL(T, created_at),
                                              ORVANTA_COL(T, updated_at),
                                              ORVANTA_COL(T, intentos),
                                              ORVANTA_COL(T, lista_at),
                                              ORVANTA_COL(T, reservada_hasta),
                                              ORVANTA_COL(T, reservada_por),
                                              ORVANTA_COL(T, tipo_solicitud)};
  return cols;
}

const std::vector<Column<models::BankUpload>>& Table<models::BankUpload>::columns() {
  using T = models::BankUpload;
  // error_details and column_mapping are plain text defaulting to "[]" and "{}". The three
  // counters default to 0.
  static const std::vector<Column<T>> cols = {
      ORVANTA_COL(T, id),          ORVANTA_COL(T, bank_account_id), ORVANTA_COL(T, file_name),
      ORVANTA_COL(T, file_path),   ORVANTA_COL(T, file_hash),       ORVANTA_COL(T, file_size_bytes),
      ORVANTA_COL(T, status),      ORVANTA_COL(T, row_count),       ORVANTA_COL(T, parsed_count),
      ORVANTA_COL(T, error_count), ORVANTA_COL(T, error_details),   ORVANTA_COL(T, column_mapping),
      ORVANTA_COL(T, created_at),  ORVANTA_COL(T, completed_at)};
  return cols;
}

const std::vector<Column<models::BankMovement>>& Table<models::BankMovement>::columns() {
  using T = models::BankMovement;
  // amount and balance are text like the other money values. reconciliation_status defaults to
  // "unreconciled". classification_id is optional.
  static const std::vector<Column<T>> cols = {ORVANTA_COL(T, id),
                                              ORVANTA_COL(T, bank_account_id),
                                              ORVANTA_COL(T, upload_batch_id),
                                              ORVANTA_COL(T, date),
                                              ORVANTA_COL(T, description),
                                              ORVANTA_COL(T, amount),
                                              ORVANTA_COL(T, type),
                                              ORVANTA_COL(T, reference),
                                              ORVANTA_COL(T, balance),
                                              ORVANTA_COL(T, currency),
                                              ORVANTA_COL(T, reconciliation_status),
                                              ORVANTA_COL(T, classification_id),
                                              ORVANTA_COL(T, created_at)};
  return cols;
}

const std::vector<Column<models::ReconciliationMatch>>& Table<models::ReconciliationMatch>::columns() {
  using T = models::ReconciliationMatch;
  // confidence_score is optional text, not a number, and match_type defaults to "auto".
  static const std::vector<Column<T>> cols = {ORVANTA_COL(T, id),
                                              ORVANTA_COL(T, bank_movement_id),
                                              ORVANTA_COL(T, cfdi_document_id),
                                              ORVANTA_COL(T, amount_matched),
                                              ORVANTA_COL(T, match_type),
                                              ORVANTA_COL(T, confidence_score),
                                              ORVANTA_COL(T, notes),
                                              ORVANTA_COL(T, created_at)};
  return cols;
}

const std::vector<Column<models::PettyCashAssignment>>& Table<models::PettyCashAssignment>::columns() {
  using T = models::PettyCashAssignment;
  // amount is required text, while notes may be absent.
  static const std::vector<Column<T>> cols = {ORVANTA_COL(T, id), ORVANTA_COL(T, cfdi_document_id),
                                              ORVANTA_COL(T, amount), ORVANTA_COL(T, notes),
                                              ORVANTA_COL(T, created_at)};
  return cols;
}

const std::vector<Column<models::ReconciliationPeriod>>& Table<models::ReconciliationPeriod>::columns() {
  using T = models::ReconciliationPeriod;
  // Every balance and total except closing_balance defaults to "0". closing_balance and closed_at
  // stay absent while status is at its default "open".
  static const std::vector<Column<T>> cols = {ORVANTA_COL(T, id),
                                              ORVANTA_COL(T, bank_account_id),
                                              ORVANTA_COL(T, period_start),
                                              ORVANTA_COL(T, period_end),
                                              ORVANTA_COL(T, opening_balance),
                                              ORVANTA_COL(T, closing_balance),
                                              ORVANTA_COL(T, total_debits),
                                              ORVANTA_COL(T, total_credits),
                                              ORVANTA_COL(T, reconciled_amount),
                                              ORVANTA_COL(T, unreconciled_amount),
                                              ORVANTA_COL(T, status),
                                              ORVANTA_COL(T, closed_at),
                                              ORVANTA_COL(T, created_at),
                                              ORVANTA_COL(T, updated_at)};
  return cols;
}

}  // namespace orvanta::store
