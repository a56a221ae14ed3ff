/*
 * Supports the workbook writer in two ways. ArchivoEnMemoria is an anonymous memory file that the
 * writer fills through its /proc path, and leer then copies out what was written. acortar_numeros
 * takes the finished book, opens it as an archive over its own bytes and rewrites only the
 * worksheet parts, passing each <v> value through numero_corto. It then reads the rewritten
 * archive back from the same source. Every failure ends in fallo_libro as a RuntimeError.
 */
#include "app/core/base/xlsx_escritura.h"

#include <sys/mman.h>
#include <unistd.h>
#include <zip.h>

#include <array>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <list>
#include <memory>

#include "app/core/base/errors.h"
#include "app/core/base/files.h"

namespace orvanta::xlsx {

void fallo_libro(const std::string& motivo) {
  throw RuntimeError("No se pudo generar el libro de Excel: " + motivo);
}

// MFD_CLOEXEC keeps the descriptor from being inherited by programs this process executes.
ArchivoEnMemoria::ArchivoEnMemoria(const char* nombre) : fd_(memfd_create(nombre, MFD_CLOEXEC)) {
  if (fd_ < 0) fallo_libro(files::reason(errno));
}

ArchivoEnMemoria::~ArchivoEnMemoria() { ::close(fd_); }

std::string ArchivoEnMemoria::ruta() const { return "/proc/self/fd/" + std::to_string(fd_); }

std::string ArchivoEnMemoria::leer() const {
  std::string out;
  std::array<char, 65536> buf{};
  // pread from an explicit offset starting at 0 reads the whole file whatever offset the writer
  // left behind; EINTR only retries the same read.
  for (off_t pos = 0;;) {
    const ssize_t n = ::pread(fd_, buf.data(), buf.size(), pos);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) fallo_libro(files::reason(errno));
    if (n == 0) return out;
    out.append(buf.data(), static_cast<std::size_t>(n));
    pos += n;
  }
}

namespace {

[[noreturn]] void fallo(const std::string& motivo) { fallo_libro(motivo); }

// Reproduces the writer's "%.16G" so a candidate double can be compared with the stored text
// character for character.
std::string con_16_digitos(double v) {
  std::array<char, 64> b{};
  std::snprintf(b.data(), b.size(), "%.16G", v);
  return b.data();
}

// std::to_chars without a precision gives the shortest text that reads back as exactly this
// double.
std::string mas_corto(double v) {
  std::array<char, 64> b{};
  const auto r = std::to_chars(b.data(), b.data() + b.size(), v);
  return std::string(b.data(), r.ptr);
}

// Counts from the first nonzero digit up to the exponent, skipping the point and leading zeros but
// counting trailing ones: "0.050" gives 2 and "1E-3" gives 1.
int digitos_significativos(std::string_view t) {
  int n = 0;
  bool empezado = false;
  for (const char c : t) {
    if (c == 'e' || c == 'E') break;
    if (c < '0' || c > '9') continue;
    if (c != '0') empezado = true;
    if (empezado) ++n;
  }
  return n;
}

std::string leer_miembro(zip_t* za, zip_uint64_t i) {
  zip_stat_t st;
  if (zip_stat_index(za, i, 0, &st) != 0) fallo(zip_strerror(za));
  std::unique_ptr<zip_file_t, decltype(&zip_fclose)> f(zip_fopen_index(za, i, 0), &zip_fclose);
  if (!f) fallo(zip_strerror(za));
  // The buffer is sized from the inflated size that stat reports, and a short read is treated as
  // failure.
  std::string out(static_cast<std::size_t>(st.size), '\0');
  if (zip_fread(f.get(), out.data(), st.size) != static_cast<zip_int64_t>(st.size))
    fallo("no se pudo leer una hoja");
  return out;
}

// Every <v>…</v> of a worksheet's XML through numero_corto.
std::string acortar_hoja(const std::string& xml) {
  std::string out;
  out.reserve(xml.size());
  std::size_t pos = 0;
  for (;;) {
    const std::size_t a = xml.find("<v>", pos);
    // When "<v>" is missing, a is npos and so is b, so the loop ends and the rest is copied once.
    const std::size_t b = a == std::string::npos ? a : xml.find("</v>", a);
    if (b == std::string::npos) break;
    out.append(xml, pos, a + 3 - pos);
    out += numero_corto(std::string_view(xml).substr(a + 3, b - a - 3));
    // pos stops at "</v>", so the closing tag is copied with the next stretch of unchanged text.
    pos = b;
  }
  out.append(xml, pos);
  return out;
}

bool es_hoja(const char* nombre) {
  const std::string_view n(nombre ? nombre : "");
  return n.starts_with("xl/worksheets/") && n.ends_with(".xml");
}

}  // namespace

std::string numero_corto(std::string_view escrito) {
  const std::string texto(escrito);
  char* fin = nullptr;
  const double d = std::strtod(texto.c_str(), &fin);
  // Empty text, text with trailing characters after the number, infinities and NaN are all left
  // exactly as written.
  if (texto.empty() || fin != texto.c_str() + texto.size() || !std::isfinite(d)) return texto;
  // The writer's 16 digits may not read back as the double it printed: the candidates are that
  // reading and its two neighbours, and the one with a short form is the value that was written.
  std::string mejor;
  for (const double c : {std::nextafter(d, -std::numeric_limits<double>::infinity()), d,
                         std::nextafter(d, std::numeric_limits<double>::infinity())}) {
    if (con_16_digitos(c) != texto) continue;
    std::string corto = mas_corto(c);
    if (mejor.empty() || corto.size() < mejor.size()) mejor = std::move(corto);
  }
  // For "83322.74000000001", the candidate whose 16-digit print matches has the shortest form
  // "83322.74", which has 7 digits and is returned. A shortest form longer than 15 digits keeps
  // the original text.
  if (mejor.empty() || digitos_significativos(mejor) > 15) return texto;
  return mejor;
}

std::string acortar_numeros(const std::string& libro) {
  zip_error_t error;
  zip_error_init(&error);
  zip_source_t* fuente = zip_source_buffer_create(libro.data(), libro.size(), 0, &error);
  if (!fuente) fallo(zip_error_strerror(&error));
  zip_t* za = zip_open_from_source(fuente, 0, &error);
  if (!za) {
    zip_source_free(fuente);
    fallo(zip_error_strerror(&error));
  }
  // The extra reference lets fuente outlive zip_close so it can be read back afterwards; guarda
  // releases it on return or throw.
  zip_source_keep(fuente);  // it receives the rewritten archive when za closes
  std::unique_ptr<zip_source_t, decltype(&zip_source_free)> guarda(fuente, &zip_source_free);
  // A list never moves its strings, so every buffer handed to zip_source_buffer stays at its
  // address until zip_close.
  std::list<std::string> hojas;  // kept until the archive is written
  const zip_int64_t n = zip_get_num_entries(za, 0);
  for (zip_int64_t i = 0; i < n; ++i) {
    const auto indice = static_cast<zip_uint64_t>(i);
    if (!es_hoja(zip_get_name(za, indice, 0))) continue;
    hojas.push_back(acortar_hoja(leer_miembro(za, indice)));
    zip_source_t* s = zip_source_buffer(za, hojas.back().data(), hojas.back().size(), 0);
    if (!s || zip_file_replace(za, indice, s, 0) != 0) {
      if (s) zip_source_free(s);
      // The message is copied before zip_discard frees za, which owns it.
      const std::string motivo = zip_strerror(za);
      zip_discard(za);
      fallo(motivo);
    }
  }
  if (zip_close(za) != 0) {
    const std::string motivo = zip_strerror(za);
    zip_discard(za);
    fallo(motivo);
  }
  zip_stat_t st;
  if (zip_source_stat(fuente, &st) != 0 || zip_source_open(fuente) != 0) fallo("no se pudo releer el libro");
  std::string out(static_cast<std::size_t>(st.size), '\0');
  const zip_int64_t leidos = zip_source_read(fuente, out.data(), st.size);
  zip_source_close(fuente);
  if (leidos != static_cast<zip_int64_t>(st.size)) fallo("no se pudo releer el libro");
  return out;
}

}  // namespace orvanta::xlsx
