#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "app/core/base/json.h"

namespace orvanta::models {

using Text = std::optional<std::string>;
using Int = std::optional<std::int64_t>;
using Bytes = std::vector<std::uint8_t>;

// A new version-4 UUID, lower case with hyphens.
std::string new_uuid();
// The current UTC time as ISO-8601 with microseconds (left out when zero) and +00:00.
std::string now_utc();

struct Organization {
  std::string id;
  std::string name;
  Text rfc;
  Text razon_social;
  std::string settings_json = "{}";
  std::string created_at;
  std::string updated_at;
};

struct User {
  std::string id;
  std::string username;
  std::string password_hash;
  std::string full_name;
  std::string role = "operador";
  bool is_active = true;
  bool must_change_password = false;
  Text last_login_at;
  std::string created_at;
  std::string updated_at;
};

struct Rfc {
  std::string id;
  std::string rfc;
  Text razon_social;
  std::string tipo = "ambos";
  std::string regimenes_json = "[]";
  bool is_active = true;
  std::string created_at;

  // Reads regimenes_json; text that is not a JSON array of texts reads as an empty list.
  std::vector<std::string> regimenes() const;
  void set_regimenes(const std::vector<std::string>& values);
};

struct Fiel {
  std::string id;
  std::string rfc_id;
  std::string cert_b64;
  Bytes encrypted_key;
  Text numero_serie;
  Text rfc_cert;
  Text razon_social_cert;
  Text valid_from;
  Text valid_to;
  Text issuer_dn;
  bool is_active = true;
  std::string created_at;
  std::string updated_at;
};

struct RfcCoeficiente {
  std::string id;
  std::string rfc_id;
  std::int64_t anio = 0;
  std::int64_t mes = 0;
  std::string coeficiente;
};

struct ValidationBatch {
  std::string id;
  Text name;
  std::int64_t total_documents = 0;
  std::int64_t processed_documents = 0;
  std::int64_t success_count = 0;
  std::int64_t error_count = 0;
  std::string status = "pending";
  Text created_by;
  std::string created_at;
  Text completed_at;
  // Why the batch ended short of its files (an import cut off before its end).
  Text error_message;
};

struct CfdiDocument {
  std::string id;
  Text rfc_owner_id;
  Text batch_id;
  std::string uuid_cfdi;
  std::string rfc_emisor;
  std::string rfc_receptor;
  Text nombre_emisor;
  Text nombre_receptor;
  Text total;
  Text sello_digital;
  Text expresion_impresa;
  Text fecha_emision;
  Text tipo_comprobante;
  Text serie;
  Text folio;
  Text forma_pago;
  Text metodo_pago;
  Text moneda;
  Text tipo_cambio;
  std::string impuestos_json = "{}";
  Text file_name;
  Text file_path;
  Int file_size_bytes;
  std::string status = "pending";
  std::string semaforo = "pendiente";
  Text validacion_codigo;
  Text validacion_mensaje;
  Text validacion_efos;
  Text validated_at;
  // Where the semáforo came from: "servicio", "metadatos" or "lista_69b"; absent while it has none.
  Text semaforo_origen;
  Text error_message;
  std::string created_at;
  std::string updated_at;

  // Reads impuestos_json; text that is not a JSON object reads as an empty map.
  json::Json impuestos() const;
  void set_impuestos(const json::Json& value);
};

struct PagoRelacion {
  std::string id;
  std::string uuid_factura;
  Text uuid_pago;
  Text rfc_emisor;
  Text rfc_receptor;
  std::string monto_pagado = "0";
  std::string num_parcialidad = "1";
  Text fecha_pago;
  Text moneda;
  std::string created_at;
};

struct DiotClasificacion {
  std::string id;
  std::string rfc_receptor;
  std::string rfc_emisor;
  std::string tipo_operacion;
  std::string created_at;
};

struct BankAccount {
  std::string id;
  Text rfc_id;
  std::string name;
  Text bank_name;
  Text account_number;
  Text clabe;
  std::string currency = "MXN";
  std::string opening_balance = "0";
  Text opening_date;
  bool is_active = true;
  Text file_format;
  std::string created_at;
  std::string updated_at;
  // The columns its statements were last read by (JSON), for the next file with the same headers.
  Text column_mapping;
};

struct BankUpload {
  std::string id;
  std::string bank_account_id;
  Text file_name;
  Text file_path;
  Text file_hash;
  Int file_size_bytes;
  std::string status = "pending";
  std::int64_t row_count = 0;
  std::int64_t parsed_count = 0;
  std::int64_t error_count = 0;
  std::string error_details = "[]";
  std::string column_mapping = "{}";
  std::string created_at;
  Text completed_at;
};

struct BankMovement {
  std::string id;
  std::string bank_account_id;
  Text upload_batch_id;
  std::string date;
  Text description;
  std::string amount;
  std::string type;
  Text reference;
  Text balance;
  std::string currency = "MXN";
  std::string reconciliation_status = "unreconciled";
  Text classification_id;
  std::string created_at;
};

struct ReconciliationMatch {
  std::string id;
  std::string bank_movement_id;
  std::string cfdi_document_id;
  std::string amount_matched;
  std::string match_type = "auto";
  Text confidence_score;
  Text notes;
  std::string created_at;
};

struct PettyCashAssignment {
  std::string id;
  std::string cfdi_document_id;
  std::string amount;
  Text notes;
  std::string created_at;
};

struct ReconciliationPeriod {
  std::string id;
  std::string bank_account_id;
  std::string period_start;
  std::string period_end;
  std::string opening_balance = "0";
  Text closing_balance;
  std::string total_debits = "0";
  std::string total_credits = "0";
  std::string reconciled_amount = "0";
  std::string unreconciled_amount = "0";
  std::string status = "open";
  Text closed_at;
  std::string created_at;
  std::string updated_at;
};

struct MovementClassification {
  std::string id;
  std::string name;
  Text description;
  bool is_deductible = true;
  bool is_active = true;
  std::int64_t sort_order = 0;
  std::string created_at;
  std::string updated_at;
};

// A SAT mass-download request, kept from the moment SAT gives its identifier until its packages are
// imported or SAT closes it, so that a run cut short is resumed instead of asked for again.
struct SatSolicitud {
  std::string id;      // SAT's IdSolicitud (column id_solicitud)
  std::string rfc_id;  // no reference: the history stays when the RFC is deleted
  std::string rfc;
  std::string tipo;
  std::string fecha_inicial;  // wall-clock date-times as sent to SAT, "YYYY-MM-DDTHH:MM:SS"
  std::string fecha_final;
  std::string estado = "pendiente";  // pendiente, lista, descargada, rechazada, vencida, error
  Text estado_sat;
  std::int64_t numero_cfdis = 0;
  std::string paquetes_json = "[]";     // the package identifiers SAT listed
  std::string descargados_json = "[]";  // those fetched, saved and imported
  Text directorio;
  Text batch_id;
  Text mensaje;
  std::string created_at;
  std::string updated_at;
  std::int64_t intentos = 0;  // verifications asked of SAT
  // When SAT first listed the packages (it keeps them for 72 hours).
  Text lista_at;
  // Until when a run holds the request; a run that died lets it go when this passes.
  Text reservada_hasta;
  // The process of the run holding it: once that process has ended, the hold is void at once, so a
  // download killed a moment ago can be taken up again without waiting for the hold to expire.
  Int reservada_por;
  // "CFDI" (the XML) or "Metadata" (SAT's list of what exists).
  std::string tipo_solicitud = "CFDI";

  std::vector<std::string> paquetes() const;
  std::vector<std::string> descargados() const;
};

}  // namespace orvanta::models
