#pragma once

// The DIOT working paper: every invoice the firm's RFCs received in a month and that counts as paid in
// it, classified by operation type ("3" professional services, "6" leasing, "85" the rest, or a manual
// override from diot_clasificacion), with its IVA by rate and its withholdings in pesos, one row per
// invoice and grouped by supplier and type.
//
// The month's documents, the payment relations, the RFCs and the XML files are read through the
// domain's shared data access (extraccion.h). Documents come in order of fecha_emision and then in the
// order stored (rowid); payment relations in the order stored. That order decides the detail rows, the
// supplier name kept for a group and which relation decides a PPD invoice. Each invoice's XML file is read
// once; relations are indexed by invoice in memory.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "app/core/base/json.h"
#include "app/core/cfdi/xml_parser.h"
#include "app/core/data/models.h"
#include "app/core/reports/extraccion.h"

namespace orvanta::diot_service {

extern const std::vector<std::string> OPERATION_03_KEYWORDS;
extern const std::vector<std::string> OPERATION_06_KEYWORDS;

// Two thirds as the nearest double: the IVA withheld on professional services and leasing.
inline constexpr double FACTOR_RETENCION_IVA = 0.6666666666666666;
inline constexpr double FACTOR_RETENCION_ISR = 0.1;

// Amounts in the invoice's currency, not rounded.
struct TaxBreakdown {
  double base16 = 0.0;
  double iva16 = 0.0;
  double base08 = 0.0;
  double iva08 = 0.0;
  double base0 = 0.0;
  double base_exento = 0.0;
  double iva_retenido = 0.0;
  double isr_retenido = 0.0;
};

struct Withholdings {
  double iva_retenido = 0.0;
  double isr_retenido = 0.0;
};

struct PpdResolucion {
  bool incluido = false;
  std::optional<std::string> fecha_pago;
};

struct DiotDetalleRow {
  std::string uuid;
  std::string rfc_proveedor;
  std::string nombre_proveedor;
  std::string tipo_operacion;
  double total = 0.0;
  double base16 = 0.0;
  double iva16 = 0.0;
  double iva_retenido = 0.0;
  double isr_retenido = 0.0;
  std::string metodo_pago;
  std::string fecha_emision;
  std::string fecha_pago;
  std::string moneda;
};

struct DiotProveedorRow {
  std::string rfc_proveedor;
  std::string nombre_proveedor;
  std::string tipo_operacion;
  double total = 0.0;
  double base16 = 0.0;
  double iva16 = 0.0;
  double base08 = 0.0;
  double iva08 = 0.0;
  double base0 = 0.0;
  double base_exento = 0.0;
  double iva_retenido = 0.0;
  double isr_retenido = 0.0;
  std::int64_t num_operaciones = 0;
};

struct DiotPeriodo {
  int mes = 0;
  int anio = 0;
};

struct DiotReport {
  std::string cliente;
  std::vector<std::string> rfcs;
  DiotPeriodo periodo;
  std::string fecha_generacion;
  std::int64_t total_operaciones = 0;
  double total_iva_acreditable = 0.0;
  double total_iva_retenido = 0.0;
  double total_isr_retenido = 0.0;
  std::vector<DiotProveedorRow> proveedores;
  std::vector<DiotDetalleRow> detalle;
  bool sin_operaciones = false;
  // Invoices of the period whose XML could not be read: the DIOT needs each rate's base, which only
  // the file has, so they are left out and named here.
  extraccion::XmlNoLeidos xml_no_leidos{0, {}, /*omitidos=*/true};
};

// Lower case, Unicode NFD, combining marks U+0300..U+036F removed ("Consultoría Médica" gives
// "consultoria medica"). Bytes that are not UTF-8 stay as they are.
std::string normalize(const std::string& texto);

// "3" when any concept's description holds a type-3 keyword, else "6" for a type-6 keyword, else "85".
std::string classify_operation(const std::vector<xml_parser::ConceptoEntry>& conceptos);

// The stored type for the pair; absent when there is none or it is empty.
std::optional<std::string> get_override(const std::string& rfc_receptor, const std::string& rfc_emisor);

// Throws ValueError when an amount is not a number.
TaxBreakdown extract_tax_breakdown(const xml_parser::CfdiFull& xml);

// For types "3" and "6": IVA withheld round2(iva16 × 2/3), ISR withheld round2(base16 × 0.1); else 0.
Withholdings calculate_withholdings(double base16, double iva16, const std::string& tipo_op);

// Decided by the invoice's first relation: included with its payment date when that date falls in the
// month; otherwise (or without a relation) not included.
PpdResolucion resolve_ppd(const std::string& uuid_factura, const std::vector<models::PagoRelacion>& pagos,
                          int mes, int anio);

// `fecha_generacion` is the local time of the call ("2024-03-05 14:07"). With `rfc`, only the invoices
// that RFC received (see extraccion::get_rfcs); `rfcs` then names it alone, or none when it is not an
// active receiver.
DiotReport generate_diot_report(int mes, int anio, const std::string& cliente = "",
                                const std::optional<std::string>& rfc = std::nullopt);

// Stores (or replaces) the operation type of a receiver and supplier pair. Both RFCs are stored in their
// normal form (trimmed, upper case); `tipo` is 1 or 2 characters, trimmed, stored as given. Throws
// ValueError "Formato de RFC inválido: {as typed}" or "El tipo de operación debe tener 1 o 2 caracteres,
// no \"{tipo}\"."
models::DiotClasificacion guardar_clasificacion(const std::string& rfc_receptor,
                                                const std::string& rfc_emisor, const std::string& tipo);

json::Json to_json(const DiotReport& r);

}  // namespace orvanta::diot_service
