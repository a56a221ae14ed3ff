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

enum class Columna {
  uuid,
  rfc_emisor,
  nombre_emisor,
  rfc_receptor,
  nombre_receptor,
  rfc_pac,
  fecha_emision,
  fecha_certificacion,
  monto,
  efecto,
  estatus,
  fecha_cancelacion,
  rfc_terceros,
  nombre_terceros,
  extra
};

constexpr std::array<std::pair<std::string_view, Columna>, 14> COLUMNAS = {{
    {"Uuid", Columna::uuid},
    {"RfcEmisor", Columna::rfc_emisor},
    {"NombreEmisor", Columna::nombre_emisor},
    {"RfcReceptor", Columna::rfc_receptor},
    {"NombreReceptor", Columna::nombre_receptor},
    {"RfcPac", Columna::rfc_pac},
    {"FechaEmision", Columna::fecha_emision},
    {"FechaCertificacionSat", Columna::fecha_certificacion},
    {"Monto", Columna::monto},
    {"EfectoComprobante", Columna::efecto},
    {"Estatus", Columna::estatus},
    {"FechaCancelacion", Columna::fecha_cancelacion},
    {"RfcACuentaTerceros", Columna::rfc_terceros},
    {"NombreACuentaTerceros", Columna::nombre_terceros},
}};

Columna columna_de(std::string_view nombre) {
  for (const auto& [n, c] : COLUMNAS)
    if (text::equals_ignoring_case(n, nombre)) return c;
  return Columna::extra;
}

bool es_nombre(Columna c) {
  return c == Columna::nombre_emisor || c == Columna::nombre_receptor || c == Columna::nombre_terceros;
}

struct Encabezado {
  std::vector<std::string> nombres;
  std::vector<Columna> columnas;
  bool tiene(Columna c) const { return std::find(columnas.begin(), columnas.end(), c) != columnas.end(); }
};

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

// A letter of an RFC's name part: A to Z, "&" or "Ñ" (two bytes in UTF-8). Its length, 0 when none.
std::size_t letra_rfc(std::string_view s, std::size_t i) {
  if (i < s.size() && ((s[i] >= 'A' && s[i] <= 'Z') || s[i] == '&')) return 1;
  if (s.substr(i, 2) == "\xC3\x91") return 2;
  return 0;
}

// Whether the value has the shape of an RFC: three or four letters, six digits, three characters.
bool parece_rfc(std::string_view v) {
  v = v.substr(v.find_first_not_of(' ') == std::string_view::npos ? v.size() : v.find_first_not_of(' '));
  std::size_t i = 0;
  int letras = 0;
  while (letras < 4) {
    const std::size_t n = letra_rfc(v, i);
    if (n == 0) break;
    i += n;
    ++letras;
  }
  if (letras < 3 || v.size() < i + 9) return false;
  for (std::size_t k = 0; k < 6; ++k)
    if (v[i + k] < '0' || v[i + k] > '9') return false;
  v = v.substr(i + 6);
  while (!v.empty() && v.back() == ' ') v.remove_suffix(1);
  return v.size() == 3 && std::all_of(v.begin(), v.end(), [](char c) {
           return (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
         });
}

// Where the surplus of a record with more fields than its header goes: `extra[k]` more fields for
// the k-th name column between the first and the last name. The split that makes the most RFC columns
// in between look like RFCs wins; on a tie the earlier name takes the surplus.
class Reparto {
 public:
  Reparto(const Encabezado& e, const std::vector<std::string_view>& campos, std::size_t a, std::size_t b)
      : e_(e), campos_(campos), a_(a), b_(b) {
    for (std::size_t j = a; j <= b; ++j)
      if (es_nombre(e.columnas[j])) nombres_.push_back(j);
    actual_.assign(nombres_.size(), 0);
    mejor_ = actual_;
    mejor_.front() = campos.size() - e.columnas.size();
  }

  std::vector<std::size_t> elegir() {
    buscar(0, campos_.size() - e_.columnas.size());
    return mejor_;
  }

 private:
  void buscar(std::size_t k, std::size_t resto) {
    if (intentos_ > 4096) return;
    if (k + 1 == nombres_.size()) {
      actual_[k] = resto;
      ++intentos_;
      const int p = puntos();
      if (p > mejor_puntos_) {
        mejor_puntos_ = p;
        mejor_ = actual_;
      }
      return;
    }
    for (std::size_t n = resto + 1; n-- > 0;) {
      actual_[k] = n;
      buscar(k + 1, resto - n);
    }
  }

  int puntos() const {
    int p = 0;
    std::size_t corrido = 0, k = 0;
    for (std::size_t j = a_; j <= b_; ++j) {
      if (es_nombre(e_.columnas[j])) {
        corrido += actual_[k++];
      } else if (text::starts_with_ignoring_case(e_.nombres[j], "Rfc") && parece_rfc(campos_[j + corrido])) {
        ++p;
      }
    }
    return p;
  }

  const Encabezado& e_;
  const std::vector<std::string_view>& campos_;
  std::size_t a_, b_;
  std::vector<std::size_t> nombres_, actual_, mejor_;
  int mejor_puntos_ = -1;
  int intentos_ = 0;
};

std::string unir(const std::vector<std::string_view>& campos, std::size_t desde, std::size_t n) {
  std::string out(campos[desde]);
  for (std::size_t i = 1; i < n; ++i) {
    out += '~';
    out.append(campos[desde + i]);
  }
  return out;
}

// The fields of a record longer than its header, one value per column: those before the first name
// and after the last one are placed from either end, the surplus goes back into a name with its "~".
std::vector<std::string> colocar(const Encabezado& e, const std::vector<std::string_view>& campos) {
  const std::size_t n = e.columnas.size();
  const std::size_t sobra = campos.size() - n;
  std::vector<std::string> out(n);
  std::optional<std::size_t> a, b;
  for (std::size_t j = 0; j < n; ++j)
    if (es_nombre(e.columnas[j])) {
      if (!a) a = j;
      b = j;
    }
  if (!a) {  // no name to hold it: the last column keeps the surplus
    for (std::size_t j = 0; j + 1 < n; ++j) out[j] = campos[j];
    out[n - 1] = unir(campos, n - 1, sobra + 1);
    return out;
  }
  for (std::size_t j = 0; j < *a; ++j) out[j] = campos[j];
  for (std::size_t j = *b + 1; j < n; ++j) out[j] = campos[j + sobra];
  const std::vector<std::size_t> reparto = Reparto(e, campos, *a, *b).elegir();
  std::size_t corrido = 0, k = 0;
  for (std::size_t j = *a; j <= *b; ++j) {
    if (es_nombre(e.columnas[j])) {
      const std::size_t mas = reparto[k++];
      out[j] = unir(campos, j + corrido, mas + 1);
      corrido += mas;
    } else {
      out[j] = campos[j + corrido];
    }
  }
  return out;
}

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
