#pragma once

// The report results as Excel workbooks (XLSX), returned as bytes for the caller to save where the user
// chooses: the fiscal workbook (ISR, IVA, withholdings, payroll, social welfare) and the DIOT workbook
// (summary, suppliers, invoices). Nothing is left on disk: the workbook writer's output goes to an
// anonymous in-memory file.
//
// Amounts are written as plain numbers rounded to cents by binary rounding (the exact value of the
// double to the nearest cent, a tie to the even cent: 2.675 is 2.67), not by round2. Column widths
// follow the longest plain text of each column (number in shortest form), plus 2, capped at 40; a
// column with nothing but empty texts and zeros gets 2.

#include <cstddef>
#include <filesystem>
#include <string>

#include "app/core/reports/diot_service.h"
#include "app/core/reports/fiscal_service.h"

namespace orvanta::excel_export {

inline constexpr double ANCHO_MAXIMO = 40;
// The most characters Excel keeps in one cell.
inline constexpr std::size_t MAX_TEXTO_CELDA = 32767;

// Throws RuntimeError "No se pudo generar el libro de Excel: {reason}" when the writer fails.
std::string exportar_reporte_fiscal(const fiscal_service::IsrResult& isr,
                                    const fiscal_service::IvaResult& iva,
                                    const fiscal_service::RetencionesResult& ret,
                                    const fiscal_service::NominaResult& nom);

std::string exportar_diot(const diot_service::DiotReport& diot);

// Writes a workbook to the path the user chose, replacing any file there: through a temporary file in
// the same folder renamed over it, so that a failed write never leaves a half workbook. Throws IOError
// "No se pudo guardar el archivo {path}: {reason}".
void guardar_archivo(const std::filesystem::path& path, const std::string& bytes);

// The money rule of the cells.
double money(double value);

}  // namespace orvanta::excel_export
