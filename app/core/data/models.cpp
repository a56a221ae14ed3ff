#include "app/core/data/models.h"

#include <openssl/rand.h>

#include <cstdio>
#include <stdexcept>

#include "app/core/base/timeutil.h"
#include "app/core/data/store.h"

namespace orvanta::models {

std::string _uuid() {
  unsigned char b[16];
  if (RAND_bytes(b, sizeof b) != 1) throw std::runtime_error("random source failed");
  b[6] = static_cast<unsigned char>((b[6] & 0x0F) | 0x40);
  b[8] = static_cast<unsigned char>((b[8] & 0x3F) | 0x80);
  char out[37];
  std::snprintf(out, sizeof out, "%02x%02x%02x%02x-%02x%02x-%02x%02x-%02x%02x-%02x%02x%02x%02x%02x%02x", b[0],
                b[1], b[2], b[3], b[4], b[5], b[6], b[7], b[8], b[9], b[10], b[11], b[12], b[13], b[14],
                b[15]);
  return out;
}

std::string _now_utc() { return timeutil::now_utc(timeutil::UtcForm::offset_micros); }

std::vector<std::string> Rfc::regimenes() const {
  std::vector<std::string> out;
  if (regimenes_json.empty()) return out;
  try {
    auto j = json::parse(regimenes_json);
    if (!j.is_array()) return out;
    for (const auto& item : j) {
      if (item.is_string())
        out.push_back(item.get<std::string>());
      else
        out.push_back(json::dump(item));
    }
  } catch (const std::exception&) {
    out.clear();
  }
  return out;
}

void Rfc::set_regimenes(const std::vector<std::string>& values) {
  json::Json arr = json::Json::array();
  for (const auto& v : values) arr.push_back(v);
  regimenes_json = json::dump(arr);
}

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
  impuestos_json = value.is_object() && !value.empty() ? json::dump(value) : "{}";
}

namespace {
// The texts of a JSON array; anything else reads as an empty list.
std::vector<std::string> textos_json(const std::string& texto) {
  std::vector<std::string> out;
  try {
    auto j = json::parse(texto);
    if (!j.is_array()) return out;
    for (const auto& item : j)
      if (item.is_string()) out.push_back(item.get<std::string>());
  } catch (const std::exception&) {
    out.clear();
  }
  return out;
}
}  // namespace

std::vector<std::string> SatSolicitud::paquetes() const { return textos_json(paquetes_json); }
std::vector<std::string> SatSolicitud::descargados() const { return textos_json(descargados_json); }

const std::vector<std::string>& schema_statements() {
  static const std::vector<std::string> statements = {
      R"sql(CREATE TABLE IF NOT EXISTS organization (
    id VARCHAR(36) NOT NULL,
    name VARCHAR(255) NOT NULL,
    rfc VARCHAR(13),
    razon_social VARCHAR(500),
    settings_json TEXT NOT NULL,
    created_at VARCHAR NOT NULL,
    updated_at VARCHAR NOT NULL,
    PRIMARY KEY (id)
))sql",
      R"sql(CREATE TABLE IF NOT EXISTS users (
    id VARCHAR(36) NOT NULL,
    username VARCHAR(100) NOT NULL,
    password_hash VARCHAR(255) NOT NULL,
    full_name VARCHAR(255) NOT NULL,
    role VARCHAR(20) NOT NULL,
    is_active BOOLEAN NOT NULL,
    must_change_password BOOLEAN NOT NULL,
    last_login_at VARCHAR,
    created_at VARCHAR NOT NULL,
    updated_at VARCHAR NOT NULL,
    PRIMARY KEY (id),
    CONSTRAINT ck_users_role CHECK (role IN ('admin', 'operador', 'visualizador'))
))sql",
      "CREATE UNIQUE INDEX IF NOT EXISTS ix_users_username ON users (username)",
      R"sql(CREATE TABLE IF NOT EXISTS rfcs (
    id VARCHAR(36) NOT NULL,
    rfc VARCHAR(13) NOT NULL,
    razon_social VARCHAR(500),
    tipo VARCHAR(10) NOT NULL,
    regimenes_json TEXT NOT NULL,
    is_active BOOLEAN NOT NULL,
    created_at VARCHAR NOT NULL,
    PRIMARY KEY (id),
    CONSTRAINT uq_rfcs_rfc UNIQUE (rfc),
    CONSTRAINT ck_rfcs_tipo CHECK (tipo IN ('emisor', 'receptor', 'ambos'))
))sql",
      "CREATE INDEX IF NOT EXISTS ix_rfcs_rfc ON rfcs (rfc)",
      R"sql(CREATE TABLE IF NOT EXISTS fiel (
    id VARCHAR(36) NOT NULL,
    rfc_id VARCHAR(36) NOT NULL,
    cert_b64 TEXT NOT NULL,
    encrypted_key BLOB NOT NULL,
    numero_serie VARCHAR(64),
    rfc_cert VARCHAR(13),
    razon_social_cert VARCHAR(500),
    valid_from VARCHAR,
    valid_to VARCHAR,
    issuer_dn TEXT,
    is_active BOOLEAN NOT NULL,
    created_at VARCHAR NOT NULL,
    updated_at VARCHAR NOT NULL,
    PRIMARY KEY (id),
    CONSTRAINT uq_fiel_rfc UNIQUE (rfc_id),
    FOREIGN KEY(rfc_id) REFERENCES rfcs (id) ON DELETE CASCADE
))sql",
      "CREATE INDEX IF NOT EXISTS ix_fiel_rfc_id ON fiel (rfc_id)",
      R"sql(CREATE TABLE IF NOT EXISTS rfc_coeficientes (
    id VARCHAR(36) NOT NULL,
    rfc_id VARCHAR(36) NOT NULL,
    anio INTEGER NOT NULL,
    mes INTEGER NOT NULL,
    coeficiente VARCHAR(32) NOT NULL,
    PRIMARY KEY (id),
    CONSTRAINT uq_coef_rfc_anio_mes UNIQUE (rfc_id, anio, mes),
    FOREIGN KEY(rfc_id) REFERENCES rfcs (id) ON DELETE CASCADE
))sql",
      "CREATE INDEX IF NOT EXISTS ix_rfc_coeficientes_rfc_id ON rfc_coeficientes (rfc_id)",
      R"sql(CREATE TABLE IF NOT EXISTS validation_batches (
    id VARCHAR(36) NOT NULL,
    name VARCHAR(255),
    total_documents INTEGER NOT NULL,
    processed_documents INTEGER NOT NULL,
    success_count INTEGER NOT NULL,
    error_count INTEGER NOT NULL,
    status VARCHAR(20) NOT NULL,
    created_by VARCHAR(36),
    created_at VARCHAR NOT NULL,
    completed_at VARCHAR,
    error_message TEXT,
    PRIMARY KEY (id),
    CONSTRAINT ck_batches_status CHECK (status IN ('pending', 'processing', 'completed', 'partial', 'failed'))
))sql",
      "CREATE INDEX IF NOT EXISTS ix_validation_batches_status ON validation_batches (status)",
      "CREATE INDEX IF NOT EXISTS ix_validation_batches_created_at ON validation_batches (created_at)",
      R"sql(CREATE TABLE IF NOT EXISTS cfdi_documents (
    id VARCHAR(36) NOT NULL,
    rfc_owner_id VARCHAR(36),
    batch_id VARCHAR(36),
    uuid_cfdi VARCHAR(36) NOT NULL,
    rfc_emisor VARCHAR(13) NOT NULL,
    rfc_receptor VARCHAR(13) NOT NULL,
    nombre_emisor VARCHAR(500),
    nombre_receptor VARCHAR(500),
    total VARCHAR(32),
    sello_digital TEXT,
    expresion_impresa TEXT,
    fecha_emision VARCHAR,
    tipo_comprobante VARCHAR(1),
    serie VARCHAR(100),
    folio VARCHAR(100),
    forma_pago VARCHAR(10),
    metodo_pago VARCHAR(10),
    moneda VARCHAR(10),
    tipo_cambio VARCHAR(32),
    impuestos_json TEXT NOT NULL,
    file_name VARCHAR(500),
    file_path TEXT,
    file_size_bytes INTEGER,
    status VARCHAR(20) NOT NULL,
    semaforo VARCHAR(15) NOT NULL,
    validacion_codigo VARCHAR(10),
    validacion_mensaje VARCHAR(255),
    validacion_efos VARCHAR(10),
    validated_at VARCHAR,
    error_message TEXT,
    created_at VARCHAR NOT NULL,
    updated_at VARCHAR NOT NULL,
    PRIMARY KEY (id),
    CONSTRAINT uq_cfdi_uuid UNIQUE (uuid_cfdi),
    CONSTRAINT ck_cfdi_status CHECK (status IN ('pending', 'processing', 'validated', 'error')),
    CONSTRAINT ck_cfdi_semaforo CHECK (semaforo IN ('verde', 'amarillo', 'rojo', 'gris', 'pendiente')),
    FOREIGN KEY(rfc_owner_id) REFERENCES rfcs (id) ON DELETE SET NULL,
    FOREIGN KEY(batch_id) REFERENCES validation_batches (id) ON DELETE SET NULL
))sql",
      "CREATE INDEX IF NOT EXISTS ix_cfdi_documents_rfc_owner_id ON cfdi_documents (rfc_owner_id)",
      "CREATE INDEX IF NOT EXISTS ix_cfdi_documents_uuid_cfdi ON cfdi_documents (uuid_cfdi)",
      "CREATE INDEX IF NOT EXISTS ix_cfdi_documents_rfc_emisor ON cfdi_documents (rfc_emisor)",
      "CREATE INDEX IF NOT EXISTS ix_cfdi_documents_rfc_receptor ON cfdi_documents (rfc_receptor)",
      "CREATE INDEX IF NOT EXISTS ix_cfdi_documents_fecha_emision ON cfdi_documents (fecha_emision)",
      "CREATE INDEX IF NOT EXISTS ix_cfdi_documents_status ON cfdi_documents (status)",
      "CREATE INDEX IF NOT EXISTS ix_cfdi_documents_semaforo ON cfdi_documents (semaforo)",
      R"sql(CREATE TABLE IF NOT EXISTS pagos_relaciones (
    id VARCHAR(36) NOT NULL,
    uuid_factura VARCHAR(36) NOT NULL,
    uuid_pago VARCHAR(36),
    rfc_emisor VARCHAR(13),
    rfc_receptor VARCHAR(13),
    monto_pagado VARCHAR(32) NOT NULL,
    num_parcialidad VARCHAR(10) NOT NULL,
    fecha_pago VARCHAR,
    moneda VARCHAR(10),
    created_at VARCHAR NOT NULL,
    PRIMARY KEY (id),
    CONSTRAINT uq_pago_uuid_parcialidad UNIQUE (uuid_factura, num_parcialidad)
))sql",
      "CREATE INDEX IF NOT EXISTS ix_pagos_relaciones_uuid_factura ON pagos_relaciones (uuid_factura)",
      "CREATE INDEX IF NOT EXISTS ix_pagos_relaciones_uuid_pago ON pagos_relaciones (uuid_pago)",
      R"sql(CREATE TABLE IF NOT EXISTS diot_clasificacion (
    id VARCHAR(36) NOT NULL,
    rfc_receptor VARCHAR(13) NOT NULL,
    rfc_emisor VARCHAR(13) NOT NULL,
    tipo_operacion VARCHAR(2) NOT NULL,
    created_at VARCHAR NOT NULL,
    PRIMARY KEY (id),
    CONSTRAINT uq_diot_rfc_receptor_emisor UNIQUE (rfc_receptor, rfc_emisor)
))sql",
      "CREATE INDEX IF NOT EXISTS ix_diot_clasificacion_rfc_receptor ON diot_clasificacion (rfc_receptor)",
      "CREATE INDEX IF NOT EXISTS ix_diot_clasificacion_rfc_emisor ON diot_clasificacion (rfc_emisor)",
      R"sql(CREATE TABLE IF NOT EXISTS bank_accounts (
    id VARCHAR(36) NOT NULL,
    rfc_id VARCHAR(36),
    name VARCHAR(200) NOT NULL,
    bank_name VARCHAR(100),
    account_number VARCHAR(50),
    clabe VARCHAR(18),
    currency VARCHAR(3) NOT NULL,
    opening_balance VARCHAR(32) NOT NULL,
    opening_date VARCHAR,
    is_active BOOLEAN NOT NULL,
    file_format VARCHAR(30),
    created_at VARCHAR NOT NULL,
    updated_at VARCHAR NOT NULL,
    PRIMARY KEY (id),
    CONSTRAINT uq_bank_account_number UNIQUE (account_number),
    CONSTRAINT ck_bank_currency CHECK (currency IN ('MXN', 'USD')),
    FOREIGN KEY(rfc_id) REFERENCES rfcs (id) ON DELETE CASCADE
))sql",
      "CREATE INDEX IF NOT EXISTS ix_bank_accounts_rfc_id ON bank_accounts (rfc_id)",
      R"sql(CREATE TABLE IF NOT EXISTS movement_classifications (
    id VARCHAR(36) NOT NULL,
    name VARCHAR(100) NOT NULL,
    description TEXT,
    is_deductible BOOLEAN NOT NULL,
    is_active BOOLEAN NOT NULL,
    sort_order INTEGER NOT NULL,
    created_at VARCHAR NOT NULL,
    updated_at VARCHAR NOT NULL,
    PRIMARY KEY (id),
    CONSTRAINT uq_classification_name UNIQUE (name)
))sql",
      R"sql(CREATE TABLE IF NOT EXISTS bank_uploads (
    id VARCHAR(36) NOT NULL,
    bank_account_id VARCHAR(36) NOT NULL,
    file_name VARCHAR(500),
    file_path TEXT,
    file_hash VARCHAR(64),
    file_size_bytes INTEGER,
    status VARCHAR(20) NOT NULL,
    row_count INTEGER NOT NULL,
    parsed_count INTEGER NOT NULL,
    error_count INTEGER NOT NULL,
    error_details TEXT NOT NULL,
    column_mapping TEXT NOT NULL,
    created_at VARCHAR NOT NULL,
    completed_at VARCHAR,
    PRIMARY KEY (id),
    FOREIGN KEY(bank_account_id) REFERENCES bank_accounts (id) ON DELETE CASCADE
))sql",
      "CREATE INDEX IF NOT EXISTS ix_bank_uploads_bank_account_id ON bank_uploads (bank_account_id)",
      "CREATE INDEX IF NOT EXISTS ix_bank_uploads_file_hash ON bank_uploads (file_hash)",
      R"sql(CREATE TABLE IF NOT EXISTS bank_movements (
    id VARCHAR(36) NOT NULL,
    bank_account_id VARCHAR(36) NOT NULL,
    upload_batch_id VARCHAR(36),
    date VARCHAR NOT NULL,
    description TEXT,
    amount VARCHAR(32) NOT NULL,
    type VARCHAR(10) NOT NULL,
    reference VARCHAR(200),
    balance VARCHAR(32),
    currency VARCHAR(3) NOT NULL,
    reconciliation_status VARCHAR(20) NOT NULL,
    classification_id VARCHAR(36),
    created_at VARCHAR NOT NULL,
    PRIMARY KEY (id),
    CONSTRAINT ck_bank_mov_type CHECK (type IN ('debit', 'credit')),
    CONSTRAINT ck_bank_mov_status CHECK (reconciliation_status IN ('unreconciled', 'partially_reconciled', 'reconciled')),
    FOREIGN KEY(bank_account_id) REFERENCES bank_accounts (id) ON DELETE CASCADE,
    FOREIGN KEY(upload_batch_id) REFERENCES bank_uploads (id) ON DELETE SET NULL,
    FOREIGN KEY(classification_id) REFERENCES movement_classifications (id) ON DELETE SET NULL
))sql",
      "CREATE INDEX IF NOT EXISTS ix_bank_movements_bank_account_id ON bank_movements (bank_account_id)",
      "CREATE INDEX IF NOT EXISTS ix_bank_movements_date ON bank_movements (date)",
      "CREATE INDEX IF NOT EXISTS ix_bank_movements_reconciliation_status ON bank_movements "
      "(reconciliation_status)",
      R"sql(CREATE TABLE IF NOT EXISTS reconciliation_matches (
    id VARCHAR(36) NOT NULL,
    bank_movement_id VARCHAR(36) NOT NULL,
    cfdi_document_id VARCHAR(36) NOT NULL,
    amount_matched VARCHAR(32) NOT NULL,
    match_type VARCHAR(10) NOT NULL,
    confidence_score VARCHAR(16),
    notes TEXT,
    created_at VARCHAR NOT NULL,
    PRIMARY KEY (id),
    CONSTRAINT uq_match_mov_doc UNIQUE (bank_movement_id, cfdi_document_id),
    CONSTRAINT ck_match_type CHECK (match_type IN ('auto', 'manual')),
    FOREIGN KEY(bank_movement_id) REFERENCES bank_movements (id) ON DELETE CASCADE,
    FOREIGN KEY(cfdi_document_id) REFERENCES cfdi_documents (id) ON DELETE CASCADE
))sql",
      "CREATE INDEX IF NOT EXISTS ix_reconciliation_matches_bank_movement_id ON reconciliation_matches "
      "(bank_movement_id)",
      "CREATE INDEX IF NOT EXISTS ix_reconciliation_matches_cfdi_document_id ON reconciliation_matches "
      "(cfdi_document_id)",
      R"sql(CREATE TABLE IF NOT EXISTS petty_cash_assignments (
    id VARCHAR(36) NOT NULL,
    cfdi_document_id VARCHAR(36) NOT NULL,
    amount VARCHAR(32) NOT NULL,
    notes TEXT,
    created_at VARCHAR NOT NULL,
    PRIMARY KEY (id),
    CONSTRAINT uq_petty_cash_doc UNIQUE (cfdi_document_id),
    FOREIGN KEY(cfdi_document_id) REFERENCES cfdi_documents (id) ON DELETE CASCADE
))sql",
      "CREATE INDEX IF NOT EXISTS ix_petty_cash_assignments_cfdi_document_id ON petty_cash_assignments "
      "(cfdi_document_id)",
      R"sql(CREATE TABLE IF NOT EXISTS reconciliation_periods (
    id VARCHAR(36) NOT NULL,
    bank_account_id VARCHAR(36) NOT NULL,
    period_start VARCHAR NOT NULL,
    period_end VARCHAR NOT NULL,
    opening_balance VARCHAR(32) NOT NULL,
    closing_balance VARCHAR(32),
    total_debits VARCHAR(32) NOT NULL,
    total_credits VARCHAR(32) NOT NULL,
    reconciled_amount VARCHAR(32) NOT NULL,
    unreconciled_amount VARCHAR(32) NOT NULL,
    status VARCHAR(10) NOT NULL,
    closed_at VARCHAR,
    created_at VARCHAR NOT NULL,
    updated_at VARCHAR NOT NULL,
    PRIMARY KEY (id),
    CONSTRAINT uq_period_range UNIQUE (bank_account_id, period_start, period_end),
    CONSTRAINT ck_period_status CHECK (status IN ('open', 'closed')),
    FOREIGN KEY(bank_account_id) REFERENCES bank_accounts (id) ON DELETE CASCADE
))sql",
      "CREATE INDEX IF NOT EXISTS ix_reconciliation_periods_bank_account_id ON reconciliation_periods "
      "(bank_account_id)",
      R"sql(CREATE TABLE IF NOT EXISTS sat_solicitudes (
    id_solicitud VARCHAR(64) NOT NULL,
    rfc_id VARCHAR(36) NOT NULL,
    rfc VARCHAR(13) NOT NULL,
    tipo VARCHAR(10) NOT NULL,
    fecha_inicial VARCHAR NOT NULL,
    fecha_final VARCHAR NOT NULL,
    estado VARCHAR(12) NOT NULL,
    estado_sat VARCHAR(4),
    numero_cfdis INTEGER NOT NULL,
    paquetes_json TEXT NOT NULL,
    descargados_json TEXT NOT NULL,
    directorio TEXT,
    batch_id VARCHAR(36),
    mensaje TEXT,
    created_at VARCHAR NOT NULL,
    updated_at VARCHAR NOT NULL,
    intentos INTEGER NOT NULL,
    lista_at VARCHAR,
    reservada_hasta VARCHAR,
    reservada_por INTEGER,
    PRIMARY KEY (id_solicitud),
    CONSTRAINT ck_sat_solicitudes_estado CHECK (estado IN ('pendiente', 'lista', 'descargada', 'rechazada', 'vencida', 'error'))
))sql",
      "CREATE INDEX IF NOT EXISTS ix_sat_solicitudes_rango ON sat_solicitudes (rfc_id, tipo, fecha_inicial, "
      "fecha_final)",
      "CREATE INDEX IF NOT EXISTS ix_sat_solicitudes_estado ON sat_solicitudes (estado)",
  };
  return statements;
}

}  // namespace orvanta::models

namespace orvanta::store {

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
  static const std::vector<Column<T>> cols = {ORVANTA_COL(T, id), ORVANTA_COL(T, rfc_id),
                                              ORVANTA_COL(T, anio), ORVANTA_COL(T, mes),
                                              ORVANTA_COL(T, coeficiente)};
  return cols;
}

const std::vector<Column<models::ValidationBatch>>& Table<models::ValidationBatch>::columns() {
  using T = models::ValidationBatch;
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
                                              ORVANTA_COL(T, updated_at)};
  return cols;
}

const std::vector<Column<models::PagoRelacion>>& Table<models::PagoRelacion>::columns() {
  using T = models::PagoRelacion;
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
  static const std::vector<Column<T>> cols = {ORVANTA_COL(T, id), ORVANTA_COL(T, rfc_receptor),
                                              ORVANTA_COL(T, rfc_emisor), ORVANTA_COL(T, tipo_operacion),
                                              ORVANTA_COL(T, created_at)};
  return cols;
}

const std::vector<Column<models::BankAccount>>& Table<models::BankAccount>::columns() {
  using T = models::BankAccount;
  static const std::vector<Column<T>> cols = {
      ORVANTA_COL(T, id),        ORVANTA_COL(T, rfc_id),          ORVANTA_COL(T, name),
      ORVANTA_COL(T, bank_name), ORVANTA_COL(T, account_number),  ORVANTA_COL(T, clabe),
      ORVANTA_COL(T, currency),  ORVANTA_COL(T, opening_balance), ORVANTA_COL(T, opening_date),
      ORVANTA_COL(T, is_active), ORVANTA_COL(T, file_format),     ORVANTA_COL(T, created_at),
      ORVANTA_COL(T, updated_at)};
  return cols;
}

const std::vector<Column<models::MovementClassification>>& Table<models::MovementClassification>::columns() {
  using T = models::MovementClassification;
  static const std::vector<Column<T>> cols = {ORVANTA_COL(T, id),          ORVANTA_COL(T, name),
                                              ORVANTA_COL(T, description), ORVANTA_COL(T, is_deductible),
                                              ORVANTA_COL(T, is_active),   ORVANTA_COL(T, sort_order),
                                              ORVANTA_COL(T, created_at),  ORVANTA_COL(T, updated_at)};
  return cols;
}

const std::vector<Column<models::SatSolicitud>>& Table<models::SatSolicitud>::columns() {
  using T = models::SatSolicitud;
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
                                              ORVANTA_COL(T, reservada_por)};
  return cols;
}

const std::vector<Column<models::BankUpload>>& Table<models::BankUpload>::columns() {
  using T = models::BankUpload;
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
  static const std::vector<Column<T>> cols = {ORVANTA_COL(T, id), ORVANTA_COL(T, cfdi_document_id),
                                              ORVANTA_COL(T, amount), ORVANTA_COL(T, notes),
                                              ORVANTA_COL(T, created_at)};
  return cols;
}

const std::vector<Column<models::ReconciliationPeriod>>& Table<models::ReconciliationPeriod>::columns() {
  using T = models::ReconciliationPeriod;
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
