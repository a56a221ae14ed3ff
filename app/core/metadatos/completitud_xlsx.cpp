/*
 * Builds the cotejo report as an .xlsx workbook with four sheets (Faltantes, Cancelados, No
 * listados, Diferencias), one per document group of a Completitud. libro points libxlsxwriter at
 * the path of an ArchivoEnMemoria and creates three formats that every sheet shares. It then calls
 * hoja once per group, closes the workbook and reads the bytes back through xlsx::acortar_numeros.
 * exportar_xlsx hands those bytes to files::write_atomic, so the destination is touched only once
 * the whole workbook exists. Every libxlsxwriter status other than success goes through revisar to
 * fallo.
 */
#include <xlsxwriter.h>

#include <array>
#include <cerrno>
#include <cmath>
#include <string>
#include <vector>

#include "app/core/base/errors.h"
#include "app/core/base/files.h"
#include "app/core/base/numfmt.h"
#include "app/core/base/xlsx_escritura.h"
#include "app/core/metadatos/metadatos_service.h"

namespace orvanta::metadatos {
namespace {

// The number every spreadsheet program knows "#,##0.00" by.
constexpr int FORMATO_IMPORTE = 4;
// Used as the title's font colour and as the header row's background.
constexpr lxw_color_t VERDE = 0x0B6E4F;
constexpr lxw_color_t BLANCO = 0xFFFFFF;

// Never returns; it only delegates to xlsx::fallo_libro with the Spanish reason.
[[noreturn]] void fallo(const std::string& motivo) { xlsx::fallo_libro(motivo); }

void revisar(lxw_error e) {
  // lxw_strerror supplies the library's own text for the failing status.
  if (e != LXW_NO_ERROR) fallo(lxw_strerror(e));
}

using xlsx::ArchivoEnMemoria;

struct Estilos {
  lxw_format* titulo;
  lxw_format* encabezado;
  lxw_format* importe;
};

void escribir_texto(lxw_worksheet* ws, lxw_row_t fila, lxw_col_t col, const std::string& v) {
  revisar(worksheet_write_string(ws, fila, col, v.c_str(), nullptr));
}

// An amount from outside: a number rounded to cents when it reads as one, the text as given otherwise.
void escribir_importe(lxw_worksheet* ws, lxw_row_t fila, lxw_col_t col, const std::optional<std::string>& v,
                      const Estilos& e) {
  // An absent or empty amount leaves the cell blank rather than writing an empty string.
  if (!v || v->empty()) return;
  // Rounding example: "99.999" parses to 99.999, times 100 gives 9999.9, which rounds to 10000 and
  // becomes 100.00. A value that does not parse, or parses to NaN or infinity, is written back as
  // the original text.
  if (auto n = numfmt::parse_decimal(*v); n && std::isfinite(*n))
    revisar(worksheet_write_number(ws, fila, col, std::round(*n * 100.0) / 100.0, e.importe));
  else
    escribir_texto(ws, fila, col, *v);
}

// Row 0 holds the title, row 1 stays blank, row 2 holds the headers and documents start at row 3,
// one per row in the order given.
void hoja(lxw_workbook* wb, const Estilos& e, const char* nombre, const std::string& titulo,
          const std::vector<DocumentoCotejo>& docs) {
  lxw_worksheet* ws = workbook_add_worksheet(wb, nombre);
  if (!ws) fallo("no se pudo agregar la hoja");
  revisar(worksheet_write_string(ws, 0, 0, titulo.c_str(), e.titulo));
  // The eleven headers map to columns 0 through 10, matching the column indices written in the
  // loop below.
  const std::vector<const char*> columnas = {
      "UUID",      "RFC emisor", "Nombre emisor", "RFC receptor", "Nombre receptor",     "Fecha de emisión",
      "Monto SAT", "Total",      "Efecto",        "Estatus",      "Fecha de cancelación"};
  for (std::size_t c = 0; c < columnas.size(); ++c)
    revisar(worksheet_write_string(ws, 2, static_cast<lxw_col_t>(c), columnas[c], e.encabezado));
  // The first column is wider because it holds the UUID; columns 1 to 10 share width 16.
  revisar(worksheet_set_column(ws, 0, 0, 38, nullptr));
  revisar(worksheet_set_column(ws, 1, 10, 16, nullptr));
  lxw_row_t fila = 3;
  for (const auto& d : docs) {
    escribir_texto(ws, fila, 0, d.uuid);
    escribir_texto(ws, fila, 1, d.rfc_emisor);
    escribir_texto(ws, fila, 2, d.nombre_emisor);
    escribir_texto(ws, fila, 3, d.rfc_receptor);
    escribir_texto(ws, fila, 4, d.nombre_receptor);
    escribir_texto(ws, fila, 5, d.fecha_emision);
    escribir_importe(ws, fila, 6, d.monto_sat, e);
    escribir_importe(ws, fila, 7, d.total, e);
    escribir_texto(ws, fila, 8, d.efecto.value_or(""));
    // Status "0" is shown as Cancelado and "1" as Vigente. Any other value is shown as it is, and
    // a missing status leaves the cell empty.
    const std::string estatus = !d.estatus          ? ""
                                : *d.estatus == "0" ? "Cancelado"
                                : *d.estatus == "1" ? "Vigente"
                                                    : *d.estatus;
    escribir_texto(ws, fila, 9, estatus);
    escribir_texto(ws, fila, 10, d.fecha_cancelacion.value_or(""));
    ++fila;
  }
}

std::string libro(const Completitud& c) {
  ArchivoEnMemoria archivo("orvanta-cotejo");
  const std::string ruta = archivo.ruta();
  lxw_workbook* wb = workbook_new(ruta.c_str());
  if (!wb) fallo("no se pudo abrir el libro");
  // If formatting or writing a sheet fails, the workbook is still closed before the exception is
  // rethrown. That close's own status is ignored so the original error is the one that surfaces.
  try {
    Estilos e{};
    e.titulo = workbook_add_format(wb);
    format_set_bold(e.titulo);
    format_set_font_size(e.titulo, 14);
    format_set_font_color(e.titulo, VERDE);
    e.encabezado = workbook_add_format(wb);
    format_set_bold(e.encabezado);
    format_set_font_color(e.encabezado, BLANCO);
    format_set_pattern(e.encabezado, LXW_PATTERN_SOLID);
    format_set_bg_color(e.encabezado, VERDE);
    e.importe = workbook_add_format(wb);
    format_set_num_format_index(e.importe, FORMATO_IMPORTE);
    char periodo[8];
    // %04d-%02d pads the year to four digits and the month to two: seven characters plus the
    // terminator fill the buffer.
    std::snprintf(periodo, sizeof periodo, "%04d-%02d", c.anio, c.mes);
    const std::string alcance = c.rfc + " · " + c.tipo + " · " + periodo;
    hoja(wb, e, "Faltantes", "Faltantes — " + alcance, c.faltantes);
    hoja(wb, e, "Cancelados", "Cancelados — " + alcance, c.cancelados);
    hoja(wb, e, "No listados", "No listados por el SAT — " + alcance, c.no_listados);
    hoja(wb, e, "Diferencias", "Diferencias de importe — " + alcance, c.diferencias);
  } catch (...) {
    workbook_close(wb);
    throw;
  }
  // Closing is what writes the file, so its status is checked before the bytes are read back.
  revisar(workbook_close(wb));
  // Amounts rounded to cents must reach the file without the writer's binary tails.
  return xlsx::acortar_numeros(archivo.leer());
}

}  // namespace

void exportar_xlsx(const Completitud& c, const std::filesystem::path& destino) {
  // Mode 0600 leaves the file readable and writable by its owner only.
  files::write_atomic(destino, libro(c), 0600);
}

}  // namespace orvanta::metadatos
