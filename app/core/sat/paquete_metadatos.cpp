#include "app/core/sat/paquete_metadatos.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <optional>

#include "app/core/base/errors.h"
#include "app/core/base/text.h"
#include "app/core/base/utf8.h"
#include "app/core/sat/paquete_metadatos_interno.h"

namespace orvanta::paquete_metadatos {
namespace {

using interno::colocar;
using interno::Columna;
using interno::columna_de;
using interno::COLUMNAS;
using interno::Encabezado;

constexpr std::size_t CHUNK = 256 * 1024;
// A record is some hundred bytes; one past this has lost its line ends and is not held whole.
constexpr std::size_t MAX_REGISTRO = 1024 * 1024;
constexpr std::string_view BOM = "\xEF\xBB\xBF";

// Records of a text one by one. Lines end in CRLF; when the header's does, a bare LF inside a record
// is a line break a name held, dropped so the record stays whole. Line numbers count CRLF lines.
class Lineas {
 public:
  Lineas(std::istream& in, std::string nombre) : in_(in), nombre_(std::move(nombre)), buf_(CHUNK) {}

  // The next record without its line end, or false at the end of the text.
  bool siguiente(std::string& out) {
    out.clear();
    demasiado_largo_ = false;
    linea_ = fisicas_ + 1;
    ultimo_ = 0;
    bool algo = false;
    for (;;) {
      if (pos_ == fin_ && !llenar()) {
        if (!algo && out.empty()) return false;
        ++fisicas_;
        return true;
      }
      algo = true;
      const char* inicio = buf_.data() + pos_;
      const auto* lf = static_cast<const char*>(std::memchr(inicio, '\n', fin_ - pos_));
      const std::size_t n = lf ? static_cast<std::size_t>(lf - inicio) : fin_ - pos_;
      agregar(out, std::string_view(inicio, n));
      pos_ += n;
      if (!lf) continue;
      ++pos_;
      // The byte before the LF, even when a record too long was not kept whole.
      const bool crlf = ultimo_ == '\r';
      ultimo_ = '\n';
      if (primera_) {
        crlf_ = crlf;
        primera_ = false;
      }
      if (crlf || !crlf_) {
        if (crlf && !out.empty() && out.back() == '\r') out.pop_back();
        ++fisicas_;
        return true;
      }
      // A bare LF inside a CRLF text: part of a name, dropped.
    }
  }

  std::int64_t linea() const { return linea_; }
  bool demasiado_largo() const { return demasiado_largo_; }

 private:
  bool llenar() {
    in_.read(buf_.data(), static_cast<std::streamsize>(buf_.size()));
    const auto got = static_cast<std::size_t>(in_.gcount());
    if (in_.bad()) throw ValueError("El archivo " + nombre_ + " no se pudo leer completo.");
    pos_ = 0;
    fin_ = got;
    return got > 0;
  }

  void agregar(std::string& out, std::string_view parte) {
    if (parte.empty()) return;
    ultimo_ = parte.back();
    if (out.size() + parte.size() > MAX_REGISTRO) {
      demasiado_largo_ = true;
      return;
    }
    out.append(parte);
  }

  std::istream& in_;
  std::string nombre_;
  std::vector<char> buf_;
  std::size_t pos_ = 0;
  std::size_t fin_ = 0;
  std::int64_t fisicas_ = 0;
  std::int64_t linea_ = 0;
  bool primera_ = true;
  bool crlf_ = true;
  bool demasiado_largo_ = false;
  char ultimo_ = 0;
};

bool en_blanco(std::string_view s) {
  return std::all_of(s.begin(), s.end(), [](char c) { return text::is_blank(c); });
}

bool es_ascii(std::string_view s) {
  return std::all_of(s.begin(), s.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// The record as UTF-8 in `otro` when its bytes are Windows-1252; the view points at the text to use.
std::string_view como_utf8(std::string_view s, std::string& otro) {
  if (es_ascii(s) || utf8::is_valid(s)) return s;
  otro.clear();
  utf8::append_windows_1252(s, otro);
  return otro;
}

void partir(std::string_view s, std::vector<std::string_view>& campos) {
  campos.clear();
  std::size_t inicio = 0;
  for (;;) {
    const std::size_t tilde = s.find('~', inicio);
    if (tilde == std::string_view::npos) {
      campos.push_back(s.substr(inicio));
      return;
    }
    campos.push_back(s.substr(inicio, tilde - inicio));
    inicio = tilde + 1;
  }
}

Encabezado encabezado_de(std::string_view linea) {
  if (linea.substr(0, BOM.size()) == BOM) linea.remove_prefix(BOM.size());
  std::string convertido;
  std::vector<std::string_view> campos;
  partir(como_utf8(linea, convertido), campos);
  Encabezado e;
  for (auto c : campos) {
    e.nombres.push_back(text::trim(c));
    e.columnas.push_back(columna_de(e.nombres.back()));
  }
  return e;
}

}  // namespace

TipoTexto tipo_de_encabezado(std::string_view primera_linea) {
  const Encabezado e = encabezado_de(primera_linea);
  if (e.tiene(Columna::rfc_terceros) && e.tiene(Columna::uuid) && !e.tiene(Columna::estatus))
    return TipoTexto::terceros;
  const bool conocida =
      std::any_of(e.columnas.begin(), e.columnas.end(), [](Columna c) { return c != Columna::extra; });
  return conocida ? TipoTexto::principal : TipoTexto::otro;
}

namespace {

// The records of one text as values per header column, each bad one reported in the summary.
class Lector {
 public:
  Lector(std::istream& in, const std::string& nombre, Resumen& r)
      : lineas_(in, nombre), nombre_(nombre), r_(r) {}

  // The header: the first line that is not blank. nullopt when the text has none.
  std::optional<Encabezado> encabezado() {
    while (lineas_.siguiente(linea_))
      if (!lineas_.demasiado_largo() && !en_blanco(linea_)) return encabezado_de(linea_);
    return std::nullopt;
  }

  // The next record that has at least a value for every column; the views live until the next call.
  bool siguiente(const Encabezado& e, std::vector<std::string_view>& valores, bool& incompleto) {
    const std::size_t n = e.columnas.size();
    for (;;) {
      if (!lineas_.siguiente(linea_)) return false;
      if (lineas_.demasiado_largo()) {
        avisar("El registro excede 1 MB sin fin de línea; no se lee.");
        continue;
      }
      if (en_blanco(linea_)) continue;
      partir(como_utf8(linea_, convertido_), valores);
      incompleto = valores.size() > n;
      if (valores.size() < n) {
        avisar("El registro tiene " + std::to_string(valores.size()) + " campos y el encabezado " +
               std::to_string(n) + "; no se lee.");
        continue;
      }
      if (incompleto) {
        avisar("El registro tiene " + std::to_string(valores.size()) + " campos y el encabezado " +
               std::to_string(n) +
               " (un nombre contiene \"~\"); se acomodó desde ambos extremos y los nombres pueden estar "
               "mal.");
        colocados_ = colocar(e, valores);
        valores.assign(colocados_.begin(), colocados_.end());
      }
      return true;
    }
  }

  std::int64_t linea() const { return lineas_.linea(); }
  void avisar(std::string mensaje) { r_.avisos.push_back({nombre_, linea(), std::move(mensaje)}); }

 private:
  Lineas lineas_;
  const std::string& nombre_;
  Resumen& r_;
  std::string linea_, convertido_;
  std::vector<std::string> colocados_;
};

// The error of a text whose header lacks a column the reader cannot go without; nullopt when whole.
std::optional<std::string> falta(const std::string& nombre, const Encabezado& e, Columna a,
                                 std::string_view na, Columna b, std::string_view nb) {
  std::vector<std::string_view> faltan;
  if (!e.tiene(a)) faltan.push_back(na);
  if (!e.tiene(b)) faltan.push_back(nb);
  if (faltan.empty()) return std::nullopt;
  if (faltan.size() == 1)
    return "El archivo " + nombre + " no tiene la columna " + std::string(faltan[0]) + ".";
  return "El archivo " + nombre + " no tiene las columnas " + std::string(faltan[0]) + " y " +
         std::string(faltan[1]) + ".";
}

std::string* campo(Registro& r, Columna c) {
  switch (c) {
    case Columna::uuid:
      return &r.uuid;
    case Columna::rfc_emisor:
      return &r.rfc_emisor;
    case Columna::nombre_emisor:
      return &r.nombre_emisor;
    case Columna::rfc_receptor:
      return &r.rfc_receptor;
    case Columna::nombre_receptor:
      return &r.nombre_receptor;
    case Columna::rfc_pac:
      return &r.rfc_pac;
    case Columna::fecha_emision:
      return &r.fecha_emision;
    case Columna::fecha_certificacion:
      return &r.fecha_certificacion;
    case Columna::monto:
      return &r.monto;
    case Columna::efecto:
      return &r.efecto;
    case Columna::estatus:
      return &r.estatus;
    case Columna::fecha_cancelacion:
      return &r.fecha_cancelacion;
    case Columna::rfc_terceros:
      return &r.rfc_a_cuenta_terceros;
    case Columna::nombre_terceros:
      return &r.nombre_a_cuenta_terceros;
    case Columna::extra:
      return nullptr;
  }
  return nullptr;
}

// The record's fields from one value per column; its strings keep their room from record to record.
void llenar(Registro& r, const Encabezado& e, const std::vector<std::string_view>& valores) {
  for (const auto& [nombre, c] : COLUMNAS) campo(r, c)->clear();
  std::size_t extras = 0;
  for (std::size_t j = 0; j < e.columnas.size(); ++j) {
    if (std::string* destino = campo(r, e.columnas[j])) {
      destino->assign(valores[j]);
      continue;
    }
    if (r.extra.size() <= extras) r.extra.emplace_back();
    r.extra[extras].first = e.nombres[j];
    r.extra[extras].second.assign(valores[j]);
    ++extras;
  }
  r.extra.resize(extras);
  r.uuid = text::trim(r.uuid);
}

}  // namespace

void interno::leer_texto_en(std::istream& in, const std::string& nombre, const PorRegistro& por_registro,
                            const Terceros& terceros, Resumen& r) {
  Lector lector(in, nombre, r);
  const auto e = lector.encabezado();
  if (!e) {
    r.errores.push_back("El archivo " + nombre + " está vacío: no tiene encabezado.");
    return;
  }
  if (auto error = falta(nombre, *e, Columna::uuid, "Uuid", Columna::estatus, "Estatus")) {
    r.errores.push_back(std::move(*error));
    return;
  }
  r.archivos.push_back(nombre);
  Registro reg;
  reg.archivo = nombre;
  std::vector<std::string_view> valores;
  std::string clave;
  while (lector.siguiente(*e, valores, reg.incompleto)) {
    llenar(reg, *e, valores);
    if (reg.uuid.empty()) {
      lector.avisar("El registro no tiene Uuid; no se lee.");
      continue;
    }
    reg.linea = lector.linea();
    if (!terceros.empty()) {
      clave = text::upper(reg.uuid);
      if (const auto it = terceros.find(clave); it != terceros.end()) {
        reg.rfc_a_cuenta_terceros = it->second.first;
        reg.nombre_a_cuenta_terceros = it->second.second;
      }
    }
    ++r.registros;
    por_registro(reg);
  }
}

Resumen leer_texto(std::istream& in, const std::string& nombre, const PorRegistro& por_registro,
                   const Terceros& terceros) {
  Resumen r;
  interno::leer_texto_en(in, nombre, por_registro, terceros, r);
  return r;
}

Terceros leer_terceros(std::istream& in, const std::string& nombre, Resumen& resumen) {
  Terceros out;
  Lector lector(in, nombre, resumen);
  const auto e = lector.encabezado();
  if (!e) {
    resumen.errores.push_back("El archivo " + nombre + " está vacío: no tiene encabezado.");
    return out;
  }
  if (auto error = falta(nombre, *e, Columna::uuid, "Uuid", Columna::rfc_terceros, "RfcACuentaTerceros")) {
    resumen.errores.push_back(std::move(*error));
    return out;
  }
  Registro reg;
  std::vector<std::string_view> valores;
  bool incompleto = false;
  while (lector.siguiente(*e, valores, incompleto)) {
    llenar(reg, *e, valores);
    if (reg.uuid.empty()) {
      lector.avisar("El registro no tiene Uuid; no se lee.");
      continue;
    }
    out[text::upper(reg.uuid)] = {reg.rfc_a_cuenta_terceros, reg.nombre_a_cuenta_terceros};
  }
  return out;
}

}  // namespace orvanta::paquete_metadatos
