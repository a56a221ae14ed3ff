// The reader of the answer to a status query of a download request (state and package identifiers).

#include <cstddef>
#include <cstdint>
#include <string>

#include "app/core/base/errors.h"
#include "app/core/sat/verificar_descarga.h"
#include "fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace orvanta;
  fuzz::quiet_logs();
  try {
    (void)verificar_descarga::detail::leer_respuesta(std::string(fuzz::as_text(data, size)));
  } catch (const Error&) {
  }
  return 0;
}
