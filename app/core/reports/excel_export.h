#pragma once

// The report results as Excel workbooks (XLSX), returned as bytes for the caller to save where the user
// chooses: the fiscal workbook (ISR, IVA, withholdings, payroll, social welfare) and the DIOT workbook
// (summary, suppliers, invoices). Nothing is left on disk: the workbook writer's output goes to an
// anonymous in-memory file.
//
// Amounts are written as numbers rounded to cents by binary rounding (the exact value of the double to
// the nearest cent, a tie to the even cent: 2.675 is 2.67), not by round2, and shown with the number
// format FORMATO_IMPORTE. Each sheet's title row names the RFC it covers (or "Todos los RFC") and the
// period ("Marzo 2024"), so a workbook read apart from its file name still says what it is. Column
// widths follow the longest plain text of each column (number in shortest form; the title row, which
// spills over the empty cells beside it, left out), plus 2, capped at 40; a column with nothing but
// empty texts and zeros gets 2.

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>

#include "app/core/reports/diot_service.h"
#include "app/core/reports/fiscal_service.h"

namespace orvanta::excel_export {

inline constexpr double ANCHO_MAXIMO = 40;
// The most characters Excel keeps in one cell.
inline constexpr std::size_t MAX_TEXTO_CELDA = 32767;

inline constexpr const char* FORMATO_IMPORTE = "#,##0.00";
// The number every spreadsheet program knows FORMATO_IMPORTE by, so the workbook need not define it.
inline constexpr int INDICE_FORMATO_IMPORTE = 4;
inline constexpr const char* TODOS_LOS_RFC = "Todos los RFC";

// What a workbook covers: one RFC or all of them, and a month.
struct Alcance {
  std::optional<std::string> rfc;
  int mes = 0;
  int anio = 0;
};

// "Marzo 2024"; a month outside 1 to 12 as "{mes:02}/{anio}".
std::string texto_periodo(int mes, int anio);
// "FIR010101AA1 · Marzo 2024" or "Todos los RFC · Marzo 2024".
std::string texto_alcance(const Alcance& a);

// Throws RuntimeError "No se pudo generar el libro de Excel: {reason}" when the writer fails.
std::string exportar_reporte_fiscal(const fiscal_service::IsrResult& isr,
                                    const fiscal_service::IvaResult& iva,
                                    const fiscal_service::RetencionesResult& ret,
                                    const fiscal_service::NominaResult& nom, const Alcance& alcance);

// The period is the report's own; `rfc` the one it was asked for (absent: all).
std::string exportar_diot(const diot_service::DiotReport& diot,
                          const std::optional<std::string>& rfc = std::nullopt);

// Writes a workbook to the path the user chose, replacing any file there: through a temporary file in
// the same folder renamed over it, so that a failed write never leaves a half workbook. Throws IOError
// "No se pudo guardar el archivo {path}: {reason}".
void guardar_archivo(const std::filesystem::path& path, const std::string& bytes);

// The money rule of the cells.
double money(double value);

}  // namespace orvanta::excel_export
