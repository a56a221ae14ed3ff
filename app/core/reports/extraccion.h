#pragma once

// What every report of the domain reads, and how: the month's documents, the payment relations, the
// RFCs by role, a document's XML file and the taxes taken from it or from the summary stored at import.
// The fiscal reports and the DIOT both build on these; everything here only reads, and each operation
// opens and closes its own short read session.
//
// Order: documents come in order of fecha_emision and then in the order their rows were stored
// (rowid); payment relations in the order they were stored.
//
// Amounts stored as text are read as numbers; absent or empty text counts as 0, and text that is not
// a number throws ValueError with the document it belongs to. A missing, unreadable or malformed XML
// file never fails a report: the extractions fall back to the stored tax summary.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "app/core/base/json.h"
#include "app/core/cfdi/xml_parser.h"
#include "app/core/data/models.h"

namespace orvanta::extraccion {

// ---- periods --------------------------------------------------------------------------------------

// The first and last day of a month as "YYYY-MM-DD" (2024-02-01 and 2024-02-29).
struct Periodo {
  std::string desde;
  std::string hasta;
};

// Throws ValueError "Mes inválido: {mes}. Debe estar entre 1 y 12." or "Año inválido: {anio}. Debe
// estar entre 1 y 9999."
Periodo periodo_mes(int mes, int anio);

// ---- amounts --------------------------------------------------------------------------------------

// A stored amount read as a number: absent or empty gives 0; text that is not a number throws
// ValueError "{que} no es un número: \"{texto}\"".
double numero(const std::optional<std::string>& texto, const std::string& que);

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
// any other role gives none. In the order stored. With `rfc`, only that one (in its normal form) and
// only when it is active and of the role: a report of one client counts that client alone.
std::vector<std::string> get_rfcs(const std::string& tipo,
                                  const std::optional<std::string>& rfc = std::nullopt);

// Documents whose fecha_emision lies in [desde, hasta] as text, of the given type when one is given.
std::vector<models::CfdiDocument> docs_periodo(
    const std::string& fecha_desde, const std::string& fecha_hasta,
    const std::optional<std::string>& tipo_comprobante = std::nullopt);

// docs_periodo for the reports: the same documents in the same order, with only the columns the reports
// read (ids, RFCs, names, total, date, type, payment method, currency, rate, tax summary, file path,
// semáforo); the other fields are left empty.
std::vector<models::CfdiDocument> documentos_del_periodo(
    const std::string& desde, const std::string& hasta,
    const std::optional<std::string>& tipo = std::nullopt);

// Every payment relation, in the order stored.
std::vector<models::PagoRelacion> pagos_relaciones();

// The coefficient stored for exactly that RFC, year and month; no fallback to another period.
// Throws ValueError when the stored text is not a number.
std::optional<double> get_coeficiente(const std::string& rfc_id, int anio, int mes);

// The id of the RFC with that text, active or not.
std::optional<std::string> rfc_id_por_texto(const std::string& rfc_texto);

// ---- a document's file ----------------------------------------------------------------------------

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
std::optional<XmlLeido> leer_xml(const models::CfdiDocument& doc);

// The full-document map of the document's file alone (what the DIOT reads); absent when it cannot be
// read. Never throws.
std::optional<xml_parser::CfdiFull> leer_cfdi(const models::CfdiDocument& doc);

// ---- taxes ----------------------------------------------------------------------------------------

// total − stored impuesto_trasladado + impuesto_retenido, through round2; never reads the file.
double get_subtotal(const models::CfdiDocument& doc);

// The document-level IVA transfers of the file; when the file cannot be read and the stored summary
// has IVA, one entry of it all at 0.160000 (base, tasaOCuota and importe only).
std::vector<xml_parser::TaxEntry> extract_traslados_iva(const models::CfdiDocument& doc);

struct Retenciones {
  double isr = 0.0;
  double iva = 0.0;
};
// The document-level withholdings of the file (ISR 001, IVA 002); from the stored summary when the file
// cannot be read (its IVA withheld then 0 unless the summary carries iva_retenido).
Retenciones extract_retenciones(const models::CfdiDocument& doc);

// "16%", "8%", "0%", r×100 with two decimals and "%" for any other number, "Exento" otherwise.
std::string tasa_label(const std::optional<std::string>& tasa_raw);

struct DesgloseEntry {
  std::string tasa;
  double base = 0.0;
  double importe = 0.0;
};
// A breakdown being built: entries in the order their labels were first merged.
using Desglose = std::vector<DesgloseEntry>;

void merge_desglose(Desglose& desglose, const std::string& tasa, double base, double importe);
// "16%", "8%", "0%", "Exento", then any other label in the order first added.
Desglose orden_desglose(const Desglose& desglose);

json::Json to_json(const DesgloseEntry& e);

}  // namespace orvanta::extraccion
