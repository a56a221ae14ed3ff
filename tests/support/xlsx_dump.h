#pragma once

// Reads back an XLSX workbook (as bytes) for tests: each sheet's cells with their value, number format,
// font and fill, and its column widths; and a text dump of all of it for golden files. Only what the
// workbook writer of this system produces is understood (shared strings, numbers, one style table).

#include <map>
#include <string>
#include <vector>

namespace orvanta::test {

struct XlsxCelda {
  std::string ref;      // "B4"
  bool numero = false;  // a number cell, else text
  std::string valor;    // the text, or the number as written in the file
  int num_fmt = 0;      // numFmtId of its style (0: General)
  bool bold = false;
  double size = 11;
  std::string color;  // font colour ARGB, "" for the default
  std::string fill;   // solid fill colour ARGB, "" for none
  std::string align;  // horizontal alignment, "" for the default
};

struct XlsxHoja {
  std::string nombre;
  std::vector<XlsxCelda> celdas;         // in the file's order (row by row)
  std::map<std::string, double> anchos;  // column letter -> width as stored
};

// Throws std::runtime_error when the bytes are not a workbook it understands.
std::vector<XlsxHoja> leer_xlsx(const std::string& bytes);

// One line per sheet, width and cell, for golden files.
std::string volcar_xlsx(const std::string& bytes);

// Column letters of a cell reference ("AB12" -> "AB") and its row number.
std::string columna_de(const std::string& ref);
int fila_de(const std::string& ref);
// 0-based column index of the letters.
int indice_columna(const std::string& letras);

}  // namespace orvanta::test
