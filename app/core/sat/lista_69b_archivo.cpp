#include "app/core/sat/lista_69b_archivo.h"

#include <algorithm>
#include <optional>

#include "app/core/base/errors.h"
#include "app/core/base/text.h"
#include "app/core/base/utf8.h"

namespace orvanta::lista_69b_archivo {
namespace {

constexpr std::string_view BOM = "\xEF\xBB\xBF";
// The header is a few lines down; past this many records without it the file is not the list.
constexpr std::size_t MAX_PREAMBULO = 20;

using Renglon = std::vector<std::string>;

// CSV records: fields split by commas, double-quoted fields may hold commas, line ends and doubled
// quotes; records end in LF or CRLF outside quotes.
class Csv {
 public:
  explicit Csv(std::string_view texto) : t_(texto) {}

  // The next record, or false at the end. `cerrado` is false when the text ended inside quotes.
  bool siguiente(Renglon& campos, bool& cerrado) {
    campos.clear();
    cerrado = true;
    if (i_ >= t_.size()) return false;
    std::string campo;
    for (;;) {
      if (i_ < t_.size() && t_[i_] == '"') {
        cerrado = entre_comillas(campo);
      } else {
        const std::size_t fin = t_.find_first_of(",\n", i_);
        campo.append(t_.substr(i_, fin == std::string_view::npos ? std::string_view::npos : fin - i_));
        i_ = fin == std::string_view::npos ? t_.size() : fin;
      }
      if (i_ < t_.size() && t_[i_] != ',' && t_[i_] != '\n') {  // text after a closing quote stays in
        campo += t_[i_++];
        continue;
      }
      if (!campo.empty() && campo.back() == '\r' && (i_ >= t_.size() || t_[i_] == '\n')) campo.pop_back();
      campos.push_back(std::move(campo));
      campo.clear();
      if (i_ >= t_.size()) return true;
      if (t_[i_++] == '\n') return true;
    }
  }

 private:
  // A quoted stretch from the opening quote; false when the text ends before the closing one.
  bool entre_comillas(std::string& campo) {
    ++i_;
    for (;;) {
      const std::size_t q = t_.find('"', i_);
      if (q == std::string_view::npos) {
        campo.append(t_.substr(i_));
        i_ = t_.size();
        return false;
      }
      campo.append(t_.substr(i_, q - i_));
      i_ = q + 1;
      if (i_ < t_.size() && t_[i_] == '"') {
        campo += '"';
        ++i_;
        continue;
      }
      return true;
    }
  }

  std::string_view t_;
  std::size_t i_ = 0;
};

// A column name to compare: trimmed, lower case, without the accents Spanish uses.
std::string clave(std::string_view nombre) {
  std::string s = text::lower(text::trim(nombre));
  static constexpr std::pair<std::string_view, char> ACENTOS[] = {
      {"\xC3\xA1", 'a'}, {"\xC3\xA9", 'e'}, {"\xC3\xAD", 'i'}, {"\xC3\xB3", 'o'}, {"\xC3\xBA", 'u'},
      {"\xC3\xBC", 'u'}, {"\xC3\xB1", 'n'}, {"\xC3\x81", 'a'}, {"\xC3\x89", 'e'}, {"\xC3\x8D", 'i'},
      {"\xC3\x93", 'o'}, {"\xC3\x9A", 'u'}, {"\xC3\x9C", 'u'}, {"\xC3\x91", 'n'}};
  for (const auto& [acento, letra] : ACENTOS)
    for (std::size_t p; (p = s.find(acento)) != std::string::npos;) s.replace(p, acento.size(), 1, letra);
  return s;
}

std::optional<std::size_t> columna(const Renglon& encabezado, std::string_view buscada) {
  for (std::size_t j = 0; j < encabezado.size(); ++j)
    if (clave(encabezado[j]) == buscada) return j;
  return std::nullopt;
}

bool vacio(const Renglon& r) {
  return std::all_of(r.begin(), r.end(), [](const std::string& c) { return text::trim(c).empty(); });
}

std::string como_utf8(std::string_view bytes) {
  if (bytes.substr(0, BOM.size()) == BOM) bytes.remove_prefix(BOM.size());
  if (utf8::is_valid(bytes)) return std::string(bytes);
  return utf8::from_windows_1252(bytes);
}

bool parece_html(std::string_view texto) {
  const std::size_t inicio = texto.find_first_not_of(" \t\r\n");
  if (inicio == std::string_view::npos || texto[inicio] != '<') return false;
  const std::string cabeza = text::lower(texto.substr(inicio, 1024));
  return cabeza.find("<html") != std::string::npos || cabeza.find("<!doctype") != std::string::npos ||
         cabeza.find("<head") != std::string::npos || cabeza.find("<body") != std::string::npos;
}

struct Columnas {
  std::size_t rfc, situacion;
  std::optional<std::size_t> nombre;
};

const char* const CORTADO =
    "El archivo de la lista 69-B está incompleto: su último renglón quedó cortado, como lo deja una "
    "descarga interrumpida.";

// The taxpayers below the header, refusing a list whose last row was cut short.
void contribuyentes(Csv& csv, const Renglon& encabezado, const Columnas& c, Lista& lista) {
  Renglon r;
  bool cerrado = true;
  std::optional<std::size_t> corto;  // fields of the last row read, when fewer than the header's
  while (csv.siguiente(r, cerrado)) {
    if (!cerrado) throw ValueError(CORTADO);
    if (vacio(r)) continue;
    corto = r.size() < encabezado.size() ? std::optional(r.size()) : std::nullopt;
    r.resize(std::max(r.size(), encabezado.size()));
    Contribuyente k;
    k.rfc = text::upper(text::trim(r[c.rfc]));
    if (k.rfc.empty()) continue;
    k.situacion = text::trim(r[c.situacion]);
    if (c.nombre) k.nombre = text::trim(r[*c.nombre]);
    k.campos.reserve(encabezado.size());
    for (std::size_t j = 0; j < encabezado.size(); ++j)
      k.campos.emplace_back(encabezado[j], text::trim(r[j]));
    lista.contribuyentes.push_back(std::move(k));
  }
  if (corto) throw ValueError(CORTADO);
}

}  // namespace

bool es_riesgo(std::string_view situacion) { return situacion == PRESUNTO || situacion == DEFINITIVO; }

Lista leer(std::string_view bytes) {
  const std::string texto = como_utf8(bytes);
  if (parece_html(texto))
    throw ValueError("El archivo descargado no es la lista 69-B: parece una página HTML.");
  Csv csv(texto);
  Lista lista;
  Renglon r;
  bool cerrado = true;
  for (std::size_t n = 0; n < MAX_PREAMBULO && csv.siguiente(r, cerrado) && cerrado; ++n) {
    for (auto& campo : r) campo = text::trim(campo);
    const auto rfc = columna(r, "rfc");
    const auto situacion = columna(r, "situacion del contribuyente");
    if (rfc && situacion) {
      const Columnas c{*rfc, *situacion, columna(r, "nombre del contribuyente")};
      contribuyentes(csv, r, c, lista);
      if (lista.contribuyentes.empty())
        throw ValueError("El archivo de la lista 69-B no tiene ningún contribuyente.");
      return lista;
    }
    if (lista.actualizada_al.empty() && !r.empty() &&
        text::starts_with_ignoring_case(clave(r[0]), "informacion"))
      lista.actualizada_al = r[0];
  }
  throw ValueError(
      "El archivo descargado no es la lista 69-B: no tiene el encabezado con las columnas RFC y "
      "\"Situación del contribuyente\".");
}

}  // namespace orvanta::lista_69b_archivo
