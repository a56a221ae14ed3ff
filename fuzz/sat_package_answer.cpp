// The reader of a package download's answer: header, Base64 content and the archive's member names.

#include <cstddef>
#include <cstdint>
#include <string>

#include "app/core/base/errors.h"
#include "app/core/sat/descargar_paquete.h"
#include "fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace orvanta;
  fuzz::quiet_logs();
  try {
    (void)descargar_paquete::detail::leer_respuesta(std::string(fuzz::as_text(data, size)));
  } catch (const Error&) {
  }
  return 0;
}
