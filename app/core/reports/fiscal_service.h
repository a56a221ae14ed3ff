#pragma once

// The monthly fiscal reports (ISR, IVA, withholdings, payroll), built on the data access and tax
// extraction of extraccion.h. The reports only read (the tables rfcs, cfdi_documents, pagos_relaciones
// and rfc_coeficientes, and the XML files whose paths the import stored); storing a profit coefficient
// is the one write. Each operation opens and closes its own short session.
//
// Order: documents come in order of fecha_emision and then in the order their rows were stored
// (rowid); payment relations in the order they were stored. Where a report keeps the first value it
// meets (the coefficient, a supplier's or employee's name), that order decides.
//
// The reports give exactly what the one-document-at-a-time operations of extraccion.h give when called
// in a loop, but work from memory: the payment relations are loaded once and indexed by payment and by
// invoice, the invoices they name are looked up in one session, and each XML file is read and parsed
// at most once per report (a document whose file changes while a report runs is seen as it was first
// read).
//
// Amounts stored as text that are not numbers throw ValueError with the document they belong to. A
// missing, unreadable or malformed XML file never fails a report: the figures come from the stored tax
// summary and the report names the document in xml_no_leidos.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "app/core/base/json.h"
#include "app/core/cfdi/xml_parser.h"
#include "app/core/data/models.h"
#include "app/core/reports/extraccion.h"

namespace orvanta::fiscal_service {

// The periods, the documents read from their summary and the breakdowns by rate are the domain's
// shared pieces (extraccion.h); the reports' records name them as their own.
using extraccion::aviso;
using extraccion::Desglose;
using extraccion::DesgloseEntry;
using extraccion::MAX_UUIDS_NO_LEIDOS;
using extraccion::NominaComplemento;
using extraccion::Periodo;
using extraccion::periodo_mes;
using extraccion::Retenciones;
using extraccion::to_json;
using extraccion::XmlLeido;
using extraccion::XmlNoLeidos;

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

// Every report below counts the documents of every active RFC, or with `rfc` those of that RFC alone
// (see extraccion::get_rfcs).
IsrResult generate_isr_report(int mes, int anio, std::optional<double> coeficiente_utilidad = std::nullopt,
                              const std::optional<std::string>& rfc = std::nullopt);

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
IvaPpd iva_ppd(const std::vector<models::CfdiDocument>& docs_pago,
               const std::vector<models::PagoRelacion>& pagos);

IvaResult generate_iva_report(int mes, int anio, const std::optional<std::string>& rfc = std::nullopt);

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

RetencionesResult generate_retenciones_report(int mes, int anio,
                                              const std::optional<std::string>& rfc = std::nullopt);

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
NominaMontos extract_nomina(const XmlLeido& xml);

NominaResult generate_nomina_report(int mes, int anio, const std::optional<std::string>& rfc = std::nullopt);

// ---- profit coefficients ------------------------------------------------------------------------

// Stores (or replaces) the coefficient of an RFC for a month. `valor` must read as a number from 0 to
// 1 and is stored as given, trimmed. Throws ValueError "RFC no encontrado.", "Mes inválido: …",
// "Año inválido: …" or "El coeficiente de utilidad debe ser un número entre 0 y 1, no \"{valor}\"."
models::RfcCoeficiente guardar_coeficiente(const std::string& rfc_id, int anio, int mes,
                                           const std::string& valor);

// ---- JSON (field names and order of the records) -------------------------------------------------

json::Json to_json(const IsrResult& r);
json::Json to_json(const IvaResult& r);
json::Json to_json(const RetencionesResult& r);
json::Json to_json(const NominaResult& r);

}  // namespace orvanta::fiscal_service
