/*
 * Reads an XLSX workbook held in memory with libzip and turns it into sheets of cells, each
 * carrying its resolved style, plus the column widths. leer_xlsx first loads the shared strings
 * and the style table, then reads each sheet part by its position in the workbook. Each cell's s
 * attribute indexes the style table, and the fontId and fillId of that style index the font and
 * fill lists. volcar_xlsx prints that result as one line per width and per cell, so tests can
 * compare it as plain text.
 */
#include "tests/support/xlsx_dump.h"

#include <zip.h>

#include <memory>
#include <stdexcept>

#include "app/core/base/xml.h"

namespace orvanta::test {
namespace {

std::string entrada(zip_t* z, const std::string& nombre) {
  zip_stat_t st;
  // The stat gives the uncompressed size that the buffer is sized to, and a missing entry throws
  // with its name.
  if (zip_stat(z, nombre.c_str(), 0, &st) != 0) throw std::runtime_error("XLSX sin " + nombre);
  std::unique_ptr<zip_file_t, decltype(&zip_fclose)> f(zip_fopen(z, nombre.c_str(), 0), &zip_fclose);
  if (!f) throw std::runtime_error("XLSX: no se abre " + nombre);
  std::string out(st.size, '\0');
  // Anything short of exactly st.size bytes read is treated as failure.
  if (zip_fread(f.get(), out.data(), st.size) != static_cast<zip_int64_t>(st.size))
    throw std::runtime_error("XLSX: lectura corta de " + nombre);
  return out;
}

bool existe(zip_t* z, const std::string& nombre) {
  zip_stat_t st;
  return zip_stat(z, nombre.c_str(), 0, &st) == 0;
}

std::vector<xml::Node> hijos(xml::Node n, std::string_view nombre) {
  std::vector<xml::Node> out;
  // A null node, such as a missing <fonts> element, yields an empty list; the node itself is left
  // out should its own name match.
  if (!n) return out;
  for (xml::Node c : xml::local_all(n, nombre))
    if (c != n) out.push_back(c);
  return out;
}

struct Estilo {
  int num_fmt = 0;
  bool bold = false;
  double size = 11;
  std::string color, fill, align;
};

std::vector<Estilo> estilos(const std::string& texto) {
  const xml::Document doc = xml::parse(texto);
  xml::ExpansionScope scope(doc);
  struct Fuente {
    bool bold = false;
    double size = 11;
    std::string color;
  };
  std::vector<Fuente> fuentes;
  for (xml::Node f : hijos(xml::local(doc.root(), "fonts"), "font")) {
    Fuente x;
    x.bold = xml::local_child(f, "b") != nullptr;
    if (xml::Node sz = xml::local_child(f, "sz")) x.size = std::stod(xml::attr(sz, "val", "11"));
    if (xml::Node c = xml::local_child(f, "color")) x.color = xml::attr(c, "rgb");
    fuentes.push_back(x);
  }
  std::vector<std::string> rellenos;
  for (xml::Node f : hijos(xml::local(doc.root(), "fills"), "fill")) {
    xml::Node p = xml::local_child(f, "patternFill");
    std::string color;
    if (p && xml::attr(p, "patternType") == "solid") {
      if (xml::Node fg = xml::local_child(p, "fgColor")) color = xml::attr(fg, "rgb");
    }
    // A fill that is not solid still gets an empty entry, so fillId positions stay aligned.
    rellenos.push_back(color);
  }
  std::vector<Estilo> out;
  for (xml::Node xf : hijos(xml::local(doc.root(), "cellXfs"), "xf")) {
    Estilo e;
    e.num_fmt = std::stoi(xml::attr(xf, "numFmtId", "0"));
    const auto fuente = static_cast<std::size_t>(std::stoi(xml::attr(xf, "fontId", "0")));
    const auto relleno = static_cast<std::size_t>(std::stoi(xml::attr(xf, "fillId", "0")));
    // An out-of-range fontId or fillId leaves the defaults of not bold, size 11 and no color or
    // fill.
    if (fuente < fuentes.size()) {
      e.bold = fuentes[fuente].bold;
      e.size = fuentes[fuente].size;
      e.color = fuentes[fuente].color;
    }
    if (relleno < rellenos.size()) e.fill = rellenos[relleno];
    if (xml::Node a = xml::local_child(xf, "alignment")) e.align = xml::attr(a, "horizontal");
    out.push_back(e);
  }
  return out;
}

std::string letras(int indice) {
  std::string out;
  // This is bijective base 26 over a 0-based index: 27 gives n=28, then 'B' from (28-1)%26=1, then
  // n=1 gives 'A', so "AB".
  for (int n = indice + 1; n > 0; n = (n - 1) / 26)
    out.insert(out.begin(), static_cast<char>('A' + (n - 1) % 26));
  return out;
}

}  // namespace

std::string columna_de(const std::string& ref) {
  std::string out;
  for (char c : ref)
    if (c >= 'A' && c <= 'Z') out += c;
  return out;
}

// The row is whatever follows the letters: "AB12" gives 12. This assumes the letters come first.
int fila_de(const std::string& ref) { return std::stoi(ref.substr(columna_de(ref).size())); }

int indice_columna(const std::string& l) {
  int n = 0;
  // This is the inverse of letras: "AB" gives 1*26+2=28, and the function returns 27.
  for (char c : l) n = n * 26 + (c - 'A' + 1);
  return n - 1;
}

std::vector<XlsxHoja> leer_xlsx(const std::string& bytes) {
  zip_error_t error;
  zip_error_init(&error);
  // freep 0 leaves ownership of bytes with the caller, so the buffer must outlive zip, which it
  // does inside this call.
  zip_source_t* src = zip_source_buffer_create(bytes.data(), bytes.size(), 0, &error);
  if (!src) throw std::runtime_error("XLSX: no se pudo leer el ZIP");
  zip_t* z = zip_open_from_source(src, ZIP_RDONLY, &error);
  if (!z) {
    // The source is freed here only on failure; after a successful open the archive owns it and
    // zip_discard frees both.
    zip_source_free(src);
    throw std::runtime_error("XLSX: no es un ZIP");
  }
  std::unique_ptr<zip_t, decltype(&zip_discard)> zip(z, &zip_discard);

  std::vector<std::string> compartidas;
  if (existe(z, "xl/sharedStrings.xml")) {
    const xml::Document doc = xml::parse(entrada(z, "xl/sharedStrings.xml"));
    xml::ExpansionScope scope(doc);
    for (xml::Node si : hijos(doc.root(), "si")) {
      std::string t;
      // A rich-text entry splits its text across several <t> runs, which are joined into one
      // string.
      for (xml::Node parte : xml::local_all(si, "t")) t += xml::own_text(parte);
      compartidas.push_back(t);
    }
  }
  const std::vector<Estilo> tabla = estilos(entrada(z, "xl/styles.xml"));

  // The writer names the sheets' parts by their position in the workbook.
  const xml::Document libro = xml::parse(entrada(z, "xl/workbook.xml"));
  std::vector<XlsxHoja> out;
  int n = 0;
  for (xml::Node s : hijos(xml::local(libro.root(), "sheets"), "sheet")) {
    XlsxHoja h;
    {
      xml::ExpansionScope scope(libro);
      h.nombre = xml::attr(s, "name");
    }
    const xml::Document hoja = xml::parse(entrada(z, "xl/worksheets/sheet" + std::to_string(++n) + ".xml"));
    xml::ExpansionScope scope(hoja);
    for (xml::Node col : hijos(xml::local(hoja.root(), "cols"), "col")) {
      const int min = std::stoi(xml::attr(col, "min")), max = std::stoi(xml::attr(col, "max"));
      // Column widths come 1-based as a range from min to max, and each column in it is stored
      // under its letters.
      for (int c = min; c <= max; ++c) h.anchos[letras(c - 1)] = std::stod(xml::attr(col, "width"));
    }
    for (xml::Node c : hijos(xml::local(hoja.root(), "sheetData"), "c")) {
      XlsxCelda celda;
      celda.ref = xml::attr(c, "r");
      const std::string tipo = xml::attr(c, "t");
      xml::Node v = xml::local_child(c, "v");
      const std::string valor = v ? xml::own_text(v) : "";
      if (tipo == "s") {
        // For type "s" the value is an index into the shared strings; at() throws on an index out
        // of range.
        celda.valor = compartidas.at(static_cast<std::size_t>(std::stoi(valor)));
      } else if (tipo == "inlineStr" || tipo == "str") {
        xml::Node t = xml::local(c, "t");
        // Inline strings keep their text in <is><t>, while "str" formula results keep it in <v>.
        celda.valor = t ? xml::own_text(t) : valor;
      } else {
        // A cell is numeric only if it has a <v>, so a styled empty cell prints as blank.
        celda.numero = v != nullptr;
        celda.valor = valor;
      }
      const auto s_idx = static_cast<std::size_t>(std::stoi(xml::attr(c, "s", "0")));
      if (s_idx < tabla.size()) {
        const Estilo& e = tabla[s_idx];
        celda.num_fmt = e.num_fmt;
        celda.bold = e.bold;
        celda.size = e.size;
        celda.color = e.color;
        celda.fill = e.fill;
        celda.align = e.align;
      }
      h.celdas.push_back(celda);
    }
    out.push_back(std::move(h));
  }
  return out;
}

std::string volcar_xlsx(const std::string& bytes) {
  std::string out;
  for (const auto& h : leer_xlsx(bytes)) {
    out += "== " + h.nombre + "\n";
    for (const auto& [col, ancho] : h.anchos) {
      char b[64];
      // %.10g prints a width such as 12.5 without trailing zeros.
      std::snprintf(b, sizeof b, "%.10g", ancho);
      out += "width " + col + " " + b + "\n";
    }
    for (const auto& c : h.celdas) {
      if (c.numero)
        out += c.ref + " n " + c.valor;
      else if (c.valor.empty())
        out += c.ref + " blank";
      else
        out += c.ref + " s \"" + c.valor + "\"";
      out += " fmt=" + std::to_string(c.num_fmt);
      if (c.bold) out += " bold";
      // Size 11 is the default and is left out, so only sizes that differ appear in the dump.
      if (c.size != 11) {
        char b[32];
        std::snprintf(b, sizeof b, "%g", c.size);
        out += std::string(" size=") + b;
      }
      if (!c.color.empty()) out += " color=" + c.color;
      if (!c.fill.empty()) out += " fill=" + c.fill;
      if (!c.align.empty()) out += " align=" + c.align;
      out += "\n";
    }
  }
  return out;
}

}  // namespace orvanta::test
