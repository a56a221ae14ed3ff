#pragma once

// What every workbook the program writes needs around the workbook writer: a file in memory for it
// to write to (the half-written book never sits in a folder), and the numbers of the finished book in
// their shortest form. The writer prints each number with 16 significant digits, so an amount rounded
// to cents can reach the file with a binary tail (83322.74 is written 83322.74000000001) that
// spreadsheet programs then show.

#include <string>
#include <string_view>

namespace orvanta::xlsx {

// "No se pudo generar el libro de Excel: {motivo}" as RuntimeError.
[[noreturn]] void fallo_libro(const std::string& motivo);

// An anonymous in-memory file the writer writes to through its /proc path; gone when destroyed.
class ArchivoEnMemoria {
 public:
  // `nombre` only names the file in /proc for whoever looks.
  explicit ArchivoEnMemoria(const char* nombre);
  ~ArchivoEnMemoria();
  ArchivoEnMemoria(const ArchivoEnMemoria&) = delete;
  ArchivoEnMemoria& operator=(const ArchivoEnMemoria&) = delete;

  // The path to hand to the writer.
  std::string ruta() const;
  // Everything written so far.
  std::string leer() const;

 private:
  int fd_;
};

// The text of a number as the writer printed it ("%.16G"), replaced by the shortest text of the same
// double when that double has at most 15 significant digits; any other text is returned unchanged.
std::string numero_corto(std::string_view escrito);

// The workbook with every <v> value of its worksheets passed through numero_corto. Throws RuntimeError
// "No se pudo generar el libro de Excel: {reason}" when the archive cannot be read or rewritten.
std::string acortar_numeros(const std::string& libro);

}  // namespace orvanta::xlsx
