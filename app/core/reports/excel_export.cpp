/*
 * Builds XLSX workbooks from the fiscal and DIOT report results with libxlsxwriter, which writes
 * into an in-memory file whose bytes are read back and returned. `libro` creates the workbook and
 * the shared `Estilos` formats, then hands both to a filler that adds sheets through `Hoja`.
 * `Hoja` writes `Celda` rows from the top, keeps each column's plain texts, and sets the column
 * widths in `anchos` once the rows are done. Any writer error goes through `revisar` to `fallo`,
 * which does not return, and a throw from a filler still closes the workbook before it propagates.
 * `guardar_archivo` writes finished bytes to the user's path with umask-derived permissions.
 */
#include "app/core/reports/excel_export.h"

#include <sys/stat.h>
#include <xlsxwriter.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <variant>
#include <vector>

#include "app/core/base/errors.h"
#include "app/core/base/files.h"
#include "app/core/base/numfmt.h"
#include "app/core/base/utf8.h"
#include "app/core/base/xlsx_escritura.h"

namespace orvanta::excel_export {
namespace {

// Green is the colour of title and section text and the header fill; white is the header text.
constexpr lxw_color_t VERDE = 0x0B6E4F;
constexpr lxw_color_t BLANCO = 0xFFFFFF;

// Marked [[noreturn]], so callers such as `revisar` and the `Hoja` constructor need no return path
// after it.
[[noreturn]] void fallo(const std::string& motivo) { xlsx::fallo_libro(motivo); }

using xlsx::ArchivoEnMemoria;

// Every format is created by `workbook_add_format` and belongs to the workbook, so these pointers
// are only usable until `workbook_close` in `libro`.
struct Estilos {
  lxw_format* titulo;
  lxw_format* seccion;
  lxw_format* encabezado;
  lxw_format* total;
  // Amounts: plain, and in a bold totals row.
  lxw_format* importe;
  lxw_format* total_importe;
};

// Wrapping money in its own type keeps it apart from a plain double in `Valor`, so `escribir`
// rounds it with `money` and gives it the amount format.
struct Dinero {
  double v;
};
// Counts are written as numbers; their width text comes from `std::to_string`, not from the float
// formatter.
struct Entero {
  long long v;
};
using Valor = std::variant<std::string, Dinero, double, Entero>;

// The implicit constructors let sheet code write rows as brace lists; a null `formato` leaves the
// cell in the default format, and for `Dinero` cells `escribir` only checks whether it is
// `e.total`.
struct Celda {
  Valor valor;
  lxw_format* formato = nullptr;
  Celda(std::string s, lxw_format* f = nullptr) : valor(std::move(s)), formato(f) {}
  Celda(const char* s, lxw_format* f = nullptr) : valor(std::string(s)), formato(f) {}
  Celda(Dinero d, lxw_format* f = nullptr) : valor(d), formato(f) {}
  Celda(double d, lxw_format* f = nullptr) : valor(d), formato(f) {}
  Celda(Entero e, lxw_format* f = nullptr) : valor(e), formato(f) {}
};

// A number, or "N/D" when absent.
Celda o_nd(const std::optional<double>& v, bool dinero) {
  // "N/D" is a text cell, so it is cut by `cabe_en_celda` and counts toward the column width like
  // any label.
  if (!v) return Celda("N/D");
  return dinero ? Celda(Dinero{*v}) : Celda(*v);
}

// Turns any libxlsxwriter status other than LXW_NO_ERROR into `fallo` with the library's own
// message.
void revisar(lxw_error e) {
  if (e != LXW_NO_ERROR) fallo(lxw_strerror(e));
}

// A cell holds at most MAX_TEXTO_CELDA characters (counted as Excel does, in UTF-16 units); a longer
// text, such as a name of tens of thousands of characters in a CFDI, is cut with "…" so that the
// workbook is still written. Only the workbook cuts: the database and the JSON keep the whole text.
std::string cabe_en_celda(const std::string& s) {
  if (s.size() <= MAX_TEXTO_CELDA) return s;  // each UTF-16 unit takes at least one byte
  // Bytes of the character that starts with c, and the UTF-16 units it takes.
  const auto largo = [](unsigned char c) -> std::size_t {
    return c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 1;
  };
  std::size_t unidades = 0, corte = 0;
  for (std::size_t i = 0; i < s.size();) {
    // The `min` keeps a lead byte at the end of a truncated sequence from stepping past the
    // string; continuation bytes met on their own count as one unit each.
    const std::size_t n = std::min(largo(static_cast<unsigned char>(s[i])), s.size() - i);
    // A four-byte UTF-8 character lies outside the BMP and takes a surrogate pair, two UTF-16
    // units.
    unidades += n == 4 ? 2 : 1;
    i += n;
    // Where to cut if it does not fit: one unit is kept for the ellipsis.
    if (unidades <= MAX_TEXTO_CELDA - 1) corte = i;
    // Example with 32768 ASCII letters: after 32766 letters `corte` is 32766; the 32767th fits but
    // leaves no room for the ellipsis; the 32768th makes 32768 units, so the first 32766 letters
    // plus "…" (one unit) give exactly 32767. `corte` always sits on a character boundary.
    if (unidades > MAX_TEXTO_CELDA) return s.substr(0, corte) + "…";
  }
  // Reached when the text is long in bytes but fits in units, for example 20000 two-byte
  // characters; it comes back unchanged.
  return s;
}

// One sheet written row by row from the top, remembering each column's plain texts for its width.
class Hoja {
 public:
  // `workbook_add_worksheet` returns null when the sheet cannot be added, so every sheet of one
  // workbook needs its own name.
  Hoja(lxw_workbook* wb, const Estilos& e, const char* nombre)
      : ws_(workbook_add_worksheet(wb, nombre)), e_(e) {
    if (!ws_) fallo(std::string("no se pudo crear la hoja ") + nombre);
  }

  // The title row: the sheet's name for the reader, what it covers, and the empty row under it. Not
  // counted in the widths: it spills over the empty cells beside it.
  void titulo(const std::string& que, const std::string& alcance) {
    const std::string texto = que + " · " + alcance;
    revisar(worksheet_write_string(ws_, fila_, 0, texto.c_str(), e_.titulo));
    // Skips the title row and one empty row, so the first data row is row 2.
    fila_ += 2;
  }

  void fila(const std::vector<Celda>& celdas) {
    // Each cell goes to the column of its position in the vector, starting at column 0; the row
    // advances even for an empty vector.
    for (std::size_t c = 0; c < celdas.size(); ++c) escribir(static_cast<lxw_col_t>(c), celdas[c]);
    ++fila_;
  }
  // Leaves a row with nothing written, as a gap between sections.
  void vacia() { ++fila_; }
  // Header texts are ordinary text cells, so they are cut, recorded and count toward the widths.
  void encabezado(const std::vector<std::string>& textos, lxw_format* f) {
    std::vector<Celda> celdas;
    for (const auto& t : textos) celdas.emplace_back(t, f);
    fila(celdas);
  }

  // Widths of the first n columns, after all rows are written.
  void anchos(int n) {
    // Must run after the last row, since only texts already recorded count. Example: a longest
    // text "Ingresos Nominales" (18) gives 20; a column with no recorded text gives 2; anything
    // past 38 is held at 40.
    for (int c = 0; c < n; ++c) {
      std::size_t mayor = 0;
      auto it = textos_.find(c);
      if (it != textos_.end())
        for (const auto& t : it->second) mayor = std::max(mayor, utf8::length(t));
      const double ancho = std::min(static_cast<double>(mayor + 2), ANCHO_MAXIMO);
      // The width is set with no column format, so the formats written on each cell stay as they
      // are.
      revisar(
          worksheet_set_column(ws_, static_cast<lxw_col_t>(c), static_cast<lxw_col_t>(c), ancho, nullptr));
    }
  }

 private:
  void escribir(lxw_col_t col, const Celda& celda) {
    std::string texto;
    if (const auto* s = std::get_if<std::string>(&celda.valor)) {
      // The text is cut before writing, so the recorded width text is the cut one.
      texto = cabe_en_celda(*s);
      revisar(worksheet_write_string(ws_, fila_, col, texto.c_str(), celda.formato));
    } else {
      double v = 0;
      lxw_format* formato = celda.formato;
      if (const auto* d = std::get_if<Dinero>(&celda.valor)) {
        // The written value and the width text both come from the cent-rounded value, so the width
        // matches what the cell shows.
        v = money(d->v);
        texto = numfmt::format_float(v);
        // A money cell's own format is only a marker: `e.total` becomes the bold amount format and
        // anything else, including null, becomes the plain amount format.
        formato = formato == e_.total ? e_.total_importe : e_.importe;
      } else if (const auto* x = std::get_if<double>(&celda.valor)) {
        v = *x;
        texto = numfmt::format_float(v);
      } else {
        const long long e = std::get<Entero>(celda.valor).v;
        v = static_cast<double>(e);
        texto = std::to_string(e);
      }
      revisar(worksheet_write_number(ws_, fila_, col, v, formato));
      // A zero number records no text, so a column of zeros and blanks keeps width 2.
      if (v == 0.0) texto.clear();
    }
    // Empty strings are left out as well, for the same reason.
    if (!texto.empty()) textos_[col].push_back(std::move(texto));
  }

  lxw_worksheet* ws_;
  const Estilos& e_;
  lxw_row_t fila_ = 0;
  // Keyed by column index; every recorded text is kept until the `Hoja` goes away, so memory grows
  // with the number of rows.
  std::map<int, std::vector<std::string>> textos_;
};

// Writes a workbook through `llenar(workbook, estilos)` and gives back its bytes.
template <class F>
std::string libro(F&& llenar) {
  // The writer opens the in-memory file by its path; `archivo` must outlive the workbook so its
  // bytes can be read after closing.
  ArchivoEnMemoria archivo("orvanta-xlsx");
  const std::string ruta = archivo.ruta();
  lxw_workbook* wb = workbook_new(ruta.c_str());
  // `workbook_new` returns null when the file cannot be opened.
  if (!wb) fallo("no se pudo abrir el libro");
  try {
    // Fresh formats for each workbook, since formats belong to the workbook that made them.
    Estilos e{};
    e.titulo = workbook_add_format(wb);
    format_set_bold(e.titulo);
    format_set_font_size(e.titulo, 14);
    format_set_font_color(e.titulo, VERDE);
    e.seccion = workbook_add_format(wb);
    format_set_bold(e.seccion);
    format_set_font_size(e.seccion, 12);
    format_set_font_color(e.seccion, VERDE);
    e.encabezado = workbook_add_format(wb);
    format_set_bold(e.encabezado);
    format_set_font_color(e.encabezado, BLANCO);
    format_set_pattern(e.encabezado, LXW_PATTERN_SOLID);
    format_set_bg_color(e.encabezado, VERDE);
    format_set_align(e.encabezado, LXW_ALIGN_CENTER);
    e.total = workbook_add_format(wb);
    format_set_bold(e.total);
    e.importe = workbook_add_format(wb);
    // Uses the built-in number format index, so the amount format is not defined inside the
    // workbook.
    format_set_num_format_index(e.importe, INDICE_FORMATO_IMPORTE);
    e.total_importe = workbook_add_format(wb);
    format_set_bold(e.total_importe);
    format_set_num_format_index(e.total_importe, INDICE_FORMATO_IMPORTE);
    // The filler adds every sheet here; `e` and its pointers are valid only inside this call.
    llenar(wb, e);
  } catch (...) {
    workbook_close(wb);  // frees the writer; its output goes with the in-memory file
    throw;
  }
  // Closing writes the workbook out, so errors in writing the file surface here and go through
  // `revisar`.
  revisar(workbook_close(wb));
  // The bytes are read only after the close has finished, then passed through
  // `xlsx::acortar_numeros`.
  return xlsx::acortar_numeros(archivo.leer());
}

std::vector<Celda> desglose_fila(const fiscal_service::DesgloseEntry& d) {
  // The rate label fills both the first column, under the section header, and the "Tasa" column.
  return {Celda(d.tasa), Celda(d.tasa), Celda(Dinero{d.base}), Celda(Dinero{d.importe})};
}

void hoja_isr(lxw_workbook* wb, const Estilos& e, const std::string& alcance,
              const fiscal_service::IsrResult& r) {
  Hoja h(wb, e, "ISR");
  h.titulo("Reporte ISR", alcance);
  // The section label gets an empty second cell so the row has the same two columns as the amount
  // rows.
  h.fila({Celda("Personas Morales (Base Devengado)", e.seccion), Celda("")});
  h.fila({Celda("Ingresos Nominales"), Celda(Dinero{r.ingresos_nominales})});
  h.fila({Celda("Coeficiente de Utilidad"), o_nd(r.coeficiente_utilidad, false)});
  h.fila({Celda("Utilidad Fiscal Estimada"), o_nd(r.utilidad_fiscal_estimada, true)});
  h.fila({Celda("ISR a Pagar (PM)"), o_nd(r.isr_pagar_pm, true)});
  h.vacia();
  h.fila({Celda("RESICO (Base Flujo de Efectivo)", e.seccion), Celda("")});
  h.fila({Celda("Ingresos PUE"), Celda(Dinero{r.ingresos_resico.pue})});
  h.fila({Celda("Cobros PPD"), Celda(Dinero{r.ingresos_resico.cobros_ppd})});
  h.fila({Celda("Egresos"), Celda(Dinero{r.ingresos_resico.egresos})});
  h.fila({Celda("Ingreso Neto"), Celda(Dinero{r.ingresos_resico.ingreso_neto})});
  h.fila({Celda("ISR RESICO"), Celda(Dinero{r.isr_resico})});
  h.vacia();
  // Both cells carry `e.total`, so the label is bold and the amount gets the bold amount format.
  h.fila({Celda("TOTAL ISR", e.total), Celda(Dinero{r.total_isr}, e.total)});
  h.anchos(2);
}

void hoja_iva(lxw_workbook* wb, const Estilos& e, const std::string& alcance,
              const fiscal_service::IvaResult& r) {
  Hoja h(wb, e, "IVA");
  h.titulo("Reporte IVA", alcance);
  h.encabezado({"IVA Trasladado (Emitido)", "Tasa", "Base ($)", "IVA ($)"}, e.encabezado);
  // One row per rate entry, in the order the result's breakdown holds them.
  for (const auto& d : r.trasladado.desglose) h.fila(desglose_fila(d));
  h.fila({Celda("Total Trasladado PUE"), Celda(""), Celda(""), Celda(Dinero{r.trasladado.pue})});
  h.fila({Celda("Total Trasladado PPD"), Celda(""), Celda(""), Celda(Dinero{r.trasladado.ppd})});
  h.fila(
      {Celda("TOTAL TRASLADADO", e.total), Celda(""), Celda(""), Celda(Dinero{r.trasladado.total}, e.total)});
  h.vacia();
  h.encabezado({"IVA Acreditable (Recibido)", "Tasa", "Base ($)", "IVA ($)"}, e.encabezado);
  for (const auto& d : r.acreditable.desglose) h.fila(desglose_fila(d));
  h.fila({Celda("Total Acreditable PUE"), Celda(""), Celda(""), Celda(Dinero{r.acreditable.pue})});
  h.fila({Celda("Total Acreditable PPD"), Celda(""), Celda(""), Celda(Dinero{r.acreditable.ppd})});
  h.fila({Celda("TOTAL ACREDITABLE"), Celda(""), Celda(""), Celda(Dinero{r.acreditable.total})});
  h.vacia();
  h.fila(
      {Celda("IVA Retenido del Mes Anterior"), Celda(""), Celda(""), Celda(Dinero{r.retenido_mes_anterior})});
  h.vacia();
  h.fila({Celda("IVA Neto (Trasladado - Acreditable - Retenido)"), Celda(""), Celda(""),
          Celda(Dinero{r.neto_pagar})});
  h.fila({Celda("Saldo a Favor"), Celda(""), Celda(""), Celda(Dinero{r.saldo_favor})});
  h.anchos(4);
}

void hoja_retenciones(lxw_workbook* wb, const Estilos& e, const std::string& alcance,
                      const fiscal_service::RetencionesResult& r) {
  Hoja h(wb, e, "Retenciones");
  h.titulo("Reporte de Retenciones", alcance);
  h.encabezado({"RFC", "Nombre", "ISR Retenido ($)", "IVA Retenido ($)", "Total Retenido ($)", "No. CFDI"},
               e.encabezado);
  for (const auto& f : r.retenciones) {
    h.fila({Celda(f.rfc_proveedor), Celda(f.nombre_proveedor), Celda(Dinero{f.isr_retenido}),
            Celda(Dinero{f.iva_retenido}), Celda(Dinero{f.isr_retenido + f.iva_retenido}),
            Celda(Entero{f.num_operaciones})});
  }
  // Every cell of the totals row, blanks included, carries `e.total`; the third to fifth cells
  // thus get the bold amount format.
  h.fila({Celda("TOTALES", e.total), Celda("", e.total), Celda(Dinero{r.total_isr}, e.total),
          Celda(Dinero{r.total_iva}, e.total), Celda(Dinero{r.total_isr + r.total_iva}, e.total),
          Celda("", e.total)});
  h.anchos(6);
}

void hoja_nomina(lxw_workbook* wb, const Estilos& e, const std::string& alcance,
                 const fiscal_service::NominaResult& r) {
  Hoja h(wb, e, "Nomina");
  h.titulo("Reporte de Nómina", alcance);
  h.encabezado(
      {"RFC Empleado", "Nombre", "Total Percepciones ($)", "Percepciones Exentas ($)", "ISR Retenido ($)"},
      e.encabezado);
  for (const auto& f : r.empleados) {
    h.fila({Celda(f.rfc_empleado), Celda(f.nombre_empleado), Celda(Dinero{f.total_percepciones}),
            Celda(Dinero{f.percepciones_exentas}), Celda(Dinero{f.isr_retenido})});
  }
  h.fila({Celda("TOTAL ISR RETENIDO", e.total), Celda("", e.total), Celda("", e.total), Celda("", e.total),
          Celda(Dinero{r.total_isr_retenido}, e.total)});
  h.anchos(5);
}

void hoja_prevision(lxw_workbook* wb, const Estilos& e, const std::string& alcance,
                    const fiscal_service::PrevisionSocial& p) {
  Hoja h(wb, e, "Prevision Social");
  h.titulo("Previsión Social", alcance);
  h.fila({Celda("Percepciones Exentas Ejercicio Actual"), Celda(Dinero{p.percepciones_exentas_actual})});
  h.fila({Celda("Percepciones Exentas Ejercicio Anterior"), Celda(Dinero{p.percepciones_exentas_anterior})});
  // The proportion is absent when the result has none, and then shows "N/D".
  h.fila({Celda("Proporción (Actual/Anterior)"), o_nd(p.proporcion, false)});
  h.fila({Celda("Deducibilidad Máxima (47%)"), Celda(Dinero{p.deducibilidad_maxima})});
  h.fila({Celda("Deducibilidad Aplicable"), Celda(Dinero{p.deducibilidad_aplicable})});
  h.anchos(2);
}

std::string dos_digitos(int n) {
  std::array<char, 16> b{};
  // "%02d" pads one digit: 3 becomes "03"; larger or negative numbers print in full.
  std::snprintf(b.data(), b.size(), "%02d", n);
  return b.data();
}

}  // namespace

double money(double value) {
  // Infinities and NaN pass through unchanged; -0.0 compares equal to 0.0 and comes back as +0.0,
  // so no cell holds a negative zero.
  if (!std::isfinite(value) || value == 0.0) return value == 0.0 ? 0.0 : value;
  // printf rounds the exact binary value, a tie to even: the rounding of the value the cell shows.
  std::array<char, 512> b{};
  // The buffer holds any finite double in "%.2f", whose integer part has at most 309 digits.
  std::snprintf(b.data(), b.size(), "%.2f", value);
  // The decimal text is parsed back, giving the double nearest to that cent amount.
  return std::strtod(b.data(), nullptr);
}

void guardar_archivo(const std::filesystem::path& path, const std::string& bytes) {
  // The user's file gets the usual permissions of a new file, not a temporary file's private ones.
  const mode_t mascara = ::umask(0);
  ::umask(mascara);
  try {
    // With a umask of 022 this gives 0644.
    files::write_atomic(path, bytes, 0666 & ~mascara);
  } catch (const files::WriteError& e) {
    // Any write failure reaches the caller as IOError with the path and the reason text.
    throw IOError("No se pudo guardar el archivo " + path.string() + ": " + files::reason(e.code()));
  }
}

std::string texto_periodo(int mes, int anio) {
  static const std::array<const char*, 12> meses = {"Enero",      "Febrero", "Marzo",     "Abril",
                                                    "Mayo",       "Junio",   "Julio",     "Agosto",
                                                    "Septiembre", "Octubre", "Noviembre", "Diciembre"};
  // A month outside 1 to 12 keeps its number: 13 with 2024 gives "13/2024", 0 gives "00/2024".
  if (mes < 1 || mes > 12) return dos_digitos(mes) + "/" + std::to_string(anio);
  return std::string(meses[static_cast<std::size_t>(mes - 1)]) + " " + std::to_string(anio);
}

std::string texto_alcance(const Alcance& a) {
  return a.rfc.value_or(TODOS_LOS_RFC) + " · " + texto_periodo(a.mes, a.anio);
}

std::string exportar_reporte_fiscal(const fiscal_service::IsrResult& isr,
                                    const fiscal_service::IvaResult& iva,
                                    const fiscal_service::RetencionesResult& ret,
                                    const fiscal_service::NominaResult& nom, const Alcance& alcance) {
  // The scope text is built once and shared by the five sheets, which appear in the workbook in
  // the order they are added.
  const std::string a = texto_alcance(alcance);
  return libro([&](lxw_workbook* wb, const Estilos& e) {
    hoja_isr(wb, e, a, isr);
    hoja_iva(wb, e, a, iva);
    hoja_retenciones(wb, e, a, ret);
    hoja_nomina(wb, e, a, nom);
    // The social welfare sheet takes its data from the payroll result.
    hoja_prevision(wb, e, a, nom.prevision_social);
  });
}

std::string exportar_diot(const diot_service::DiotReport& d, const std::optional<std::string>& rfc) {
  // The title period comes from the report itself, while the RFC is the one the caller asked for.
  const std::string a = texto_alcance({rfc, d.periodo.mes, d.periodo.anio});
  return libro([&](lxw_workbook* wb, const Estilos& e) {
    {
      // Each sheet lives in its own block, so its recorded texts are freed before the next sheet
      // starts.
      Hoja h(wb, e, "Resumen DIOT");
      h.titulo("Resumen DIOT", a);
      std::string rfcs;
      // The receiver RFCs are joined with ", " into one text cell.
      for (const auto& r : d.rfcs) rfcs += (rfcs.empty() ? "" : ", ") + r;
      h.fila({Celda("Cliente"), Celda(d.cliente)});
      h.fila({Celda("RFC(s) Receptor"), Celda(rfcs)});
      // This row shows the period as "MM/AAAA", unlike the month name in the title.
      h.fila({Celda("Periodo"), Celda(dos_digitos(d.periodo.mes) + "/" + std::to_string(d.periodo.anio))});
      h.fila({Celda("Fecha de Generación"), Celda(d.fecha_generacion)});
      h.fila({Celda("Total Operaciones"), Celda(Entero{d.total_operaciones})});
      h.fila({Celda("Total IVA Acreditable"), Celda(Dinero{d.total_iva_acreditable})});
      h.fila({Celda("Total IVA Retenido"), Celda(Dinero{d.total_iva_retenido})});
      h.fila({Celda("Total ISR Retenido"), Celda(Dinero{d.total_isr_retenido})});
      h.anchos(2);
    }
    {
      Hoja h(wb, e, "Proveedores");
      h.titulo("Proveedores DIOT", a);
      h.encabezado(
          {"RFC Proveedor", "Nombre", "Tipo Op", "Total", "Base IVA 16%", "IVA 16%", "Base IVA 8%", "IVA 8%",
           "Base Tasa 0%", "Base Exento", "IVA Retenido", "ISR Retenido", "No. Operaciones"},
          e.encabezado);
      for (const auto& p : d.proveedores) {
        h.fila({Celda(p.rfc_proveedor), Celda(p.nombre_proveedor), Celda(p.tipo_operacion),
                Celda(Dinero{p.total}), Celda(Dinero{p.base16}), Celda(Dinero{p.iva16}),
                Celda(Dinero{p.base08}), Celda(Dinero{p.iva08}), Celda(Dinero{p.base0}),
                Celda(Dinero{p.base_exento}), Celda(Dinero{p.iva_retenido}), Celda(Dinero{p.isr_retenido}),
                Celda(Entero{p.num_operaciones})});
      }
      h.anchos(13);
    }
    {
      Hoja h(wb, e, "Detalle CFDI");
      h.titulo("Detalle CFDI", a);
      h.encabezado({"UUID", "RFC Proveedor", "Nombre", "Tipo Op", "Total", "Base 16%", "IVA 16%", "Ret IVA",
                    "Ret ISR", "Método Pago", "Fecha Emisión", "Fecha Pago", "Moneda"},
                   e.encabezado);
      for (const auto& r : d.detalle) {
        h.fila({Celda(r.uuid), Celda(r.rfc_proveedor), Celda(r.nombre_proveedor), Celda(r.tipo_operacion),
                Celda(Dinero{r.total}), Celda(Dinero{r.base16}), Celda(Dinero{r.iva16}),
                Celda(Dinero{r.iva_retenido}), Celda(Dinero{r.isr_retenido}), Celda(r.metodo_pago),
                Celda(r.fecha_emision), Celda(r.fecha_pago), Celda(r.moneda)});
      }
      h.anchos(13);
    }
  });
}

}  // namespace orvanta::excel_export
