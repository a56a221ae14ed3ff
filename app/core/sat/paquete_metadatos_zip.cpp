// The metadata package as a ZIP: its root texts sorted into main and third-party ones, each read
// straight out of the archive in chunks, never inflated whole.

#include <zip.h>

#include <fstream>
#include <memory>
#include <optional>
#include <streambuf>

#include "app/core/base/errors.h"
#include "app/core/base/log.h"
#include "app/core/base/text.h"
#include "app/core/base/zipio.h"
#include "app/core/sat/paquete_metadatos.h"
#include "app/core/sat/paquete_metadatos_interno.h"

namespace orvanta::paquete_metadatos {
namespace {

constexpr std::size_t CHUNK = 64 * 1024;
// A million records of SAT's longest names is under a gigabyte; past these sizes (or the ratio rule
// of zipio) a member is taken for a ZIP bomb.
constexpr std::uint64_t MAX_MIEMBRO = 2ull * 1024 * 1024 * 1024;
constexpr std::uint64_t MAX_TOTAL = 4ull * 1024 * 1024 * 1024;
constexpr zip_int64_t MAX_MIEMBROS = 10'000;
// How much of a member is looked at to find its first line.
constexpr std::size_t MAX_ENCABEZADO = 64 * 1024;

const log::Logger& logger() {
  static const log::Logger l = log::get("app.core.paquete_metadatos");
  return l;
}

struct CierraZip {
  void operator()(zip_t* z) const noexcept { zip_discard(z); }
};
struct CierraMiembro {
  void operator()(zip_file_t* f) const noexcept { zip_fclose(f); }
};

// One member as a stream, inflated chunk by chunk and counted against the limits as the bytes come
// (a forged header can understate the size). On a limit or damage it fails the stream, saying why.
class Miembro : public std::streambuf {
 public:
  Miembro(zip_t* z, zip_uint64_t indice, std::string nombre, std::uint64_t& total)
      : nombre_(std::move(nombre)), total_(total), buf_(CHUNK) {
    zip_stat_t st;
    zip_stat_init(&st);
    if (zip_stat_index(z, indice, 0, &st) == 0 && (st.valid & ZIP_STAT_COMP_SIZE) != 0)
      comprimido_ = st.comp_size;
    f_.reset(zip_fopen_index(z, indice, 0));
    if (!f_) error_ = "El archivo " + nombre_ + " del paquete no se puede leer: " + zip_strerror(z) + ".";
  }

  const std::string& error() const { return error_; }

 protected:
  int_type underflow() override {
    if (gptr() < egptr()) return traits_type::to_int_type(*gptr());
    if (!error_.empty()) throw ValueError(error_);
    const zip_int64_t got = zip_fread(f_.get(), buf_.data(), buf_.size());
    if (got < 0) fallar("está dañado: " + std::string(zip_file_strerror(f_.get())));
    if (got == 0) return traits_type::eof();
    bytes_ += static_cast<std::uint64_t>(got);
    total_ += static_cast<std::uint64_t>(got);
    if (bytes_ > MAX_MIEMBRO || (comprimido_ && zipio::ratio_excedida(bytes_, *comprimido_)))
      fallar("descomprime más de lo que un paquete de metadatos puede tener, como un archivo ZIP malicioso");
    if (total_ > MAX_TOTAL) fallar("rebasa el tamaño máximo descomprimido del paquete");
    setg(buf_.data(), buf_.data(), buf_.data() + got);
    return traits_type::to_int_type(buf_[0]);
  }

 private:
  [[noreturn]] void fallar(const std::string& por_que) {
    error_ = "El archivo " + nombre_ + " del paquete " + por_que + "; se deja de leer.";
    throw ValueError(error_);
  }

  std::string nombre_;
  std::uint64_t& total_;
  std::vector<char> buf_;
  std::unique_ptr<zip_file_t, CierraMiembro> f_;
  std::optional<std::uint64_t> comprimido_;
  std::uint64_t bytes_ = 0;
  std::string error_;
};

// The first line of a member (up to MAX_ENCABEZADO bytes).
std::string primera_linea(std::istream& in) {
  std::string out;
  char c;
  while (out.size() < MAX_ENCABEZADO && in.get(c) && c != '\n') out += c;
  if (in.bad()) throw ValueError("");
  return out;
}

struct Texto {
  zip_uint64_t indice;
  std::string nombre;
  TipoTexto tipo;
};

class Paquete {
 public:
  explicit Paquete(const std::filesystem::path& ruta) {
    std::uint8_t firma[4] = {};
    std::ifstream(ruta, std::ios::binary).read(reinterpret_cast<char*>(firma), sizeof firma);
    int codigo = 0;
    if (zipio::looks_like_zip(firma)) z_.reset(zip_open(ruta.c_str(), ZIP_RDONLY, &codigo));
    if (!z_) throw ValueError("El archivo " + ruta.filename().string() + " no es un paquete ZIP legible.");
    const zip_int64_t n = zip_get_num_entries(z_.get(), 0);
    if (n < 0 || n > MAX_MIEMBROS)
      throw ValueError("El paquete " + ruta.filename().string() + " tiene más de " +
                       std::to_string(MAX_MIEMBROS) + " archivos: no es un paquete de metadatos.");
    for (zip_int64_t i = 0; i < n; ++i) clasificar(static_cast<zip_uint64_t>(i));
  }

  Resumen leer(const PorRegistro& por_registro) {
    Terceros terceros;
    for (const Texto& t : textos_)
      if (t.tipo == TipoTexto::terceros)
        leer_miembro(t, [&](std::istream& in) {
          for (auto& [uuid, campos] : leer_terceros(in, t.nombre, r_)) terceros[uuid] = std::move(campos);
        });
    for (const Texto& t : textos_)
      if (t.tipo == TipoTexto::principal)
        leer_miembro(
            t, [&](std::istream& in) { interno::leer_texto_en(in, t.nombre, por_registro, terceros, r_); });
    return std::move(r_);
  }

 private:
  void omitir(const std::string& nombre, const std::string& por_que) {
    logger()->warn("Miembro \"{}\" del paquete de metadatos omitido: {}", nombre, por_que);
    r_.avisos.push_back({nombre, 0, "El archivo " + nombre + " del paquete se omite: " + por_que + "."});
  }

  void clasificar(zip_uint64_t i) {
    const char* crudo = zip_get_name(z_.get(), i, ZIP_FL_ENC_GUESS);
    const std::string nombre = crudo ? crudo : "";
    if (nombre.empty() || nombre.back() == '/' || nombre.back() == '\\')
      return omitir(nombre, "es una carpeta");
    if (nombre.find_first_of("/\\") != std::string::npos) return omitir(nombre, "está dentro de una carpeta");
    if (nombre.size() < 5 || text::lower(nombre.substr(nombre.size() - 4)) != ".txt")
      return omitir(nombre, "no es un texto de metadatos");
    std::optional<TipoTexto> tipo;
    leer_miembro({i, nombre, TipoTexto::otro},
                 [&](std::istream& in) { tipo = tipo_de_encabezado(primera_linea(in)); });
    if (!tipo) return;
    if (*tipo == TipoTexto::otro)
      return omitir(nombre, "su primera línea no es el encabezado de los metadatos");
    textos_.push_back({i, nombre, *tipo});
  }

  // Runs `leer` over the member; a member that fails is an error of the package, the others go on.
  template <class F>
  void leer_miembro(const Texto& t, F&& leer) {
    Miembro miembro(z_.get(), t.indice, t.nombre, total_);
    std::istream in(&miembro);
    try {
      if (!miembro.error().empty()) throw ValueError(miembro.error());
      leer(in);
    } catch (const ValueError& e) {
      r_.errores.push_back(!miembro.error().empty() ? miembro.error()
                           : *e.what()              ? std::string(e.what())
                                       : "El archivo " + t.nombre + " del paquete no se pudo leer.");
    }
  }

  std::unique_ptr<zip_t, CierraZip> z_;
  std::vector<Texto> textos_;
  std::uint64_t total_ = 0;
  Resumen r_;
};

}  // namespace

Resumen leer_zip(const std::filesystem::path& zip, const PorRegistro& por_registro) {
  return Paquete(zip).leer(por_registro);
}

}  // namespace orvanta::paquete_metadatos
