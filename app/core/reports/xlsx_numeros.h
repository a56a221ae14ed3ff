#pragma once

// The numbers of a workbook's sheets in their shortest form. The workbook writer prints each number
// with 16 significant digits, so an amount rounded to cents can reach the file with a binary tail
// (83322.74 is written 83322.74000000001) that spreadsheet programs then show. Used by excel_export
// only.

#include <string>
#include <string_view>

namespace orvanta::excel_export {

// The text of a number as the writer printed it ("%.16G"), replaced by the shortest text of the same
// double when that double has at most 15 significant digits; any other text is returned unchanged.
std::string numero_corto(std::string_view escrito);

// The workbook with every <v> value of its worksheets passed through numero_corto. Throws RuntimeError
// "No se pudo generar el libro de Excel: {reason}" when the archive cannot be read or rewritten.
std::string acortar_numeros(const std::string& libro);

}  // namespace orvanta::excel_export
