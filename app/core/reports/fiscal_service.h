#pragma once

// The monthly fiscal reports (ISR, IVA, withholdings, payroll) and the data access and tax extraction
// under them. Everything here only reads: the tables rfcs, cfdi_documents, pagos_relaciones and
// rfc_coeficientes, and the XML files whose paths the import stored. Each operation opens and closes
// its own short read session.
//
// Order: documents come in order of fecha_emision and then in the order their rows were stored
// (rowid); payment relations in the order they were stored. Where a report keeps the first value it
// meets (the coefficient, a supplier's or employee's name), that order decides.
//
// The reports give exactly what the one-document-at-a-time operations below give when called in a
// loop, but work from memory: the payment relations are loaded once and indexed by payment and by
// invoice, the invoices they name are looked up in one session, and each XML file is read and parsed
// at most once per report (a document whose file changes while a report runs is seen as it was first
// read).
//
// Amounts stored as text are read as numbers; absent or empty text counts as 0, and text that is not
// a number throws ValueError with the document it belongs to. A missing, unreadable or malformed XML
// file never fails a report: the extractions fall back to the stored tax summary.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "app/core/base/json.h"
#include "app/core/cfdi/xml_parser.h"
#include "app/core/data/models.h"

namespace orvanta::fiscal_service {

// ---- periods --------------------------------------------------------------------------------------

// The first and last day of a month as "YYYY-MM-DD" (2024-02-01 and 2024-02-29).
struct Periodo {
  std::string desde;
  std::string hasta;
};

// Throws ValueError "Mes inválido: {mes}. Debe estar entre 1 y 12." or "Año inválido: {anio}. Debe
// estar entre 1 y 9999."
Periodo periodo_mes(int mes, int anio);

// ---- documents read from their summary -----------------------------------------------------------

// The documents of a report whose XML could not be read (no file path, a missing, unreadable or
// malformed file): their figures come from the tax summary stored at import, which lacks the detail
// of the file (rates, payroll complements). A report says so rather than change silently.
struct XmlNoLeidos {
  std::int64_t cantidad = 0;
  std::vector<std::string> uuids;  // the first MAX_UUIDS_NO_LEIDOS, in the order met
  // True where a report leaves such documents out instead (the DIOT, which needs each rate's base).
  bool omitidos = false;

  void agregar(const std::string& uuid);
  void unir(const XmlNoLeidos& otro);
};
inline constexpr std::size_t MAX_UUIDS_NO_LEIDOS = 50;

// "No se pudo leer el XML de {n} CFDI; se usó el resumen guardado en la importación: {uuids}" (or
// "…; quedaron fuera del reporte: {uuids}" when omitidos) with ", …" after the UUIDs when there are
// more than were kept; empty when none.
std::string aviso(const XmlNoLeidos& x);

// {"cantidad", "uuids", "mensaje"}; a report's JSON carries it as "xml_no_leidos" only when some
// document was read from its summary.
json::Json to_json(const XmlNoLeidos& x);

// ---- data access ----------------------------------------------------------------------------------

// Active RFCs by role: "emisor" (tipo emisor or ambos), "receptor" (receptor or ambos), "ambos" (all);
// any other role gives none. In the order stored.
std::vector<std::string> _get_rfcs(const std::string& tipo);

// Documents whose fecha_emision lies in [desde, hasta] as text, of the given type when one is given.
std::vector<models::CfdiDocument> _docs_periodo(
    const std::string& fecha_desde, const std::string& fecha_hasta,
    const std::optional<std::string>& tipo_comprobante = std::nullopt);

// Every payment relation, in the order stored.
std::vector<models::PagoRelacion> _pagos_relaciones();

// The coefficient stored for exactly that RFC, year and month; no fallback to another period.
// Throws ValueError when the stored text is not a number.
std::optional<double> _get_coeficiente(const std::string& rfc_id, int anio, int mes);

// The id of the RFC with that text, active or not.
std::optional<std::string> _rfc_id_por_texto(const std::string& rfc_texto);

// One payroll complement (Nómina 1.2) of a document, its amounts as written.
struct NominaComplemento {
  std::optional<std::string> total_exento;               // Percepciones/@TotalExento
  std::vector<std::string> isr_deducciones;              // Importe of each TipoDeduccion "002" line
  std::optional<std::string> total_impuestos_retenidos;  // Deducciones/@TotalImpuestosRetenidos
};

// What a report reads from a document's XML file: the full-document map and, from the same parse, the
// payroll complements.
struct XmlLeido {
  xml_parser::CfdiFull full;
  std::vector<NominaComplemento> nominas;
};

// The document's file read and parsed; absent when there is no path, no file, or it cannot be read
// or parsed. Never throws.
std::optional<XmlLeido> _leer_xml(const models::CfdiDocument& doc);

// total − stored impuesto_trasladado + impuesto_retenido, through round2; never reads the file.
double _get_subtotal(const models::CfdiDocument& doc);

// The document-level IVA transfers of the file; when the file cannot be read and the stored summary
// has IVA, one entry of it all at 0.160000 (base, tasaOCuota and importe only).
std::vector<xml_parser::TaxEntry> _extract_traslados_iva(const models::CfdiDocument& doc);

struct Retenciones {
  double isr = 0.0;
  double iva = 0.0;
};
// The document-level withholdings of the file (ISR 001, IVA 002); from the stored summary when the file
// cannot be read (its IVA withheld then 0 unless the summary carries iva_retenido).
Retenciones _extract_retenciones(const models::CfdiDocument& doc);

// "16%", "8%", "0%", r×100 with two decimals and "%" for any other number, "Exento" otherwise.
std::string _tasa_label(const std::optional<std::string>& tasa_raw);

struct DesgloseEntry {
  std::string tasa;
  double base = 0.0;
  double importe = 0.0;
};
// A breakdown being built: entries in the order their labels were first merged.
using Desglose = std::vector<DesgloseEntry>;

void _merge_desglose(Desglose& desglose, const std::string& tasa, double base, double importe);
// "16%", "8%", "0%", "Exento", then any other label in the order first added.
Desglose _orden_desglose(const Desglose& desglose);

// ---- ISR ------------------------------------------------------------------------------------------

struct IngresosResico {
  double pue = 0.0;
  double cobros_ppd = 0.0;
  double egresos = 0.0;
  double ingreso_neto = 0.0;
};

struct IsrResult {
  double ingresos_nominales = 0.0;
  std::optional<double> coeficiente_utilidad;
  std::optional<double> utilidad_fiscal_estimada;
  std::optional<double> isr_pagar_pm;
  IngresosResico ingresos_resico;
  double isr_resico = 0.0;
  double total_isr = 0.0;
};

struct TarifaResico {
  std::optional<double> limite;  // inclusive; absent for the last row
  double tasa;
};
extern const std::vector<TarifaResico> RESICO_TARIFF;
inline constexpr double TASA_PERSONA_MORAL = 0.30;

// round2(amount × rate), the rate of the first tariff row whose limit is at least the amount.
double calculate_resico_isr(double ingreso_neto);

IsrResult generate_isr_report(int mes, int anio, std::optional<double> coeficiente_utilidad = std::nullopt);

// ---- IVA ------------------------------------------------------------------------------------------

struct IvaLado {
  double pue = 0.0;
  double ppd = 0.0;
  double total = 0.0;
  Desglose desglose;
};

struct IvaResult {
  IvaLado trasladado;
  IvaLado acreditable;
  double retenido_mes_anterior = 0.0;
  double neto_pagar = 0.0;
  double saldo_favor = 0.0;
  XmlNoLeidos xml_no_leidos;
};

struct IvaPpd {
  double iva = 0.0;
  Desglose desglose;  // in its fixed order
};
// The IVA of the invoices the payment documents pay, prorated by amount paid over invoice total.
IvaPpd _iva_ppd(const std::vector<models::CfdiDocument>& docs_pago,
                const std::vector<models::PagoRelacion>& pagos);

IvaResult generate_iva_report(int mes, int anio);

// ---- withholdings and payroll --------------------------------------------------------------------

struct RetencionRow {
  std::string rfc_proveedor;
  std::string nombre_proveedor;
  std::int64_t num_operaciones = 0;
  double base_total = 0.0;
  double isr_retenido = 0.0;
  double iva_retenido = 0.0;
};

struct RetencionesResult {
  std::vector<RetencionRow> retenciones;
  double total_isr = 0.0;
  double total_iva = 0.0;
  XmlNoLeidos xml_no_leidos;
};

RetencionesResult generate_retenciones_report(int mes, int anio);

struct NominaEmpleadoRow {
  std::string rfc_empleado;
  std::string nombre_empleado;
  double total_percepciones = 0.0;
  double percepciones_exentas = 0.0;
  double isr_retenido = 0.0;
  std::string fecha_emision;
};

struct PrevisionSocial {
  double percepciones_exentas_actual = 0.0;
  double percepciones_exentas_anterior = 0.0;
  std::optional<double> proporcion;
  double deducibilidad_maxima = 0.0;
  double deducibilidad_aplicable = 0.0;
};

struct NominaResult {
  std::vector<NominaEmpleadoRow> empleados;
  double total_isr_retenido = 0.0;
  PrevisionSocial prevision_social;
  XmlNoLeidos xml_no_leidos;
};

struct NominaMontos {
  double total_percepciones = 0.0;
  double exentas = 0.0;
  double isr = 0.0;
};
// Perceptions: the concepts' amounts. Exempt perceptions: each complement's TotalExento. ISR: each
// complement's "002" deductions, or its TotalImpuestosRetenidos when it has none. Each amount through
// round2 per complement and summed. No complement gives 0 for both.
NominaMontos _extract_nomina(const XmlLeido& xml);

NominaResult generate_nomina_report(int mes, int anio);

// ---- profit coefficients ------------------------------------------------------------------------

// Stores (or replaces) the coefficient of an RFC for a month. `valor` must read as a number from 0 to
// 1 and is stored as given, trimmed. Throws ValueError "RFC no encontrado.", "Mes inválido: …",
// "Año inválido: …" or "El coeficiente de utilidad debe ser un número entre 0 y 1, no \"{valor}\"."
models::RfcCoeficiente guardar_coeficiente(const std::string& rfc_id, int anio, int mes,
                                           const std::string& valor);

// ---- JSON (field names and order of the records) -------------------------------------------------

json::Json to_json(const DesgloseEntry& e);
json::Json to_json(const IsrResult& r);
json::Json to_json(const IvaResult& r);
json::Json to_json(const RetencionesResult& r);
json::Json to_json(const NominaResult& r);

namespace detail {
// A stored amount read as a number: absent or empty gives 0; text that is not a number throws
// ValueError "{que} no es un número: \"{texto}\"".
double numero(const std::optional<std::string>& texto, const std::string& que);

// _docs_periodo for the reports: the same documents in the same order, with only the columns the reports
// read (ids, RFCs, names, total, date, type, payment method, currency, rate, tax summary, file path,
// semáforo); the other fields are left empty.
std::vector<models::CfdiDocument> documentos_del_periodo(
    const std::string& desde, const std::string& hasta,
    const std::optional<std::string>& tipo = std::nullopt);
}  // namespace detail

}  // namespace orvanta::fiscal_service
