// The metadata package reader: any bytes as a main text, as a third-party text and, written to a
// file, as a package. Whatever comes out must be valid UTF-8 with a UUID and a line past the header.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <span>
#include <sstream>
#include <string>
#include <system_error>

#include "app/core/base/errors.h"
#include "app/core/base/utf8.h"
#include "app/core/base/zipio.h"
#include "app/core/sat/paquete_metadatos.h"
#include "fuzz/fuzz_support.h"

namespace {

using orvanta::paquete_metadatos::Registro;

void revisar(const Registro& r) {
  if (r.uuid.empty() || r.linea < 2) __builtin_trap();
  for (const std::string* s :
       {&r.uuid, &r.rfc_emisor, &r.nombre_emisor, &r.rfc_receptor, &r.nombre_receptor, &r.rfc_pac,
        &r.fecha_emision, &r.fecha_certificacion, &r.monto, &r.efecto, &r.estatus, &r.fecha_cancelacion,
        &r.rfc_a_cuenta_terceros, &r.nombre_a_cuenta_terceros})
    if (!orvanta::utf8::is_valid(*s)) __builtin_trap();
  for (const auto& [nombre, valor] : r.extra)
    if (!orvanta::utf8::is_valid(nombre) || !orvanta::utf8::is_valid(valor)) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace orvanta;
  fuzz::quiet_logs();
  const std::string bytes(fuzz::as_text(data, size));
  try {
    paquete_metadatos::Resumen resumen;
    std::istringstream como_terceros(bytes);
    const auto terceros = paquete_metadatos::leer_terceros(como_terceros, "x_tercero.txt", resumen);
    std::istringstream in(bytes);
    (void)paquete_metadatos::leer_texto(in, "meta.txt", revisar, terceros);
  } catch (const Error&) {
  }
  if (!zipio::looks_like_zip(std::span(data, size))) return 0;
  const std::filesystem::path ruta = fuzz::scratch_dir() / "paquete.zip";
  std::ofstream(ruta, std::ios::binary | std::ios::trunc) << bytes;
  try {
    (void)paquete_metadatos::leer_zip(ruta, revisar);
  } catch (const Error&) {
  }
  std::error_code ec;
  std::filesystem::remove(ruta, ec);
  return 0;
}
