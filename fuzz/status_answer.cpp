// The reader of the status service's answer, and the traffic light drawn from what it read.

#include <cstddef>
#include <cstdint>
#include <string>

#include "app/core/base/errors.h"
#include "app/core/sat/sat_validator.h"
#include "fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace orvanta;
  fuzz::quiet_logs();
  try {
    const sat_validator::Acuse acuse =
        sat_validator::detail::leer_acuse(std::string(fuzz::as_text(data, size)));
    (void)sat_validator::descripcion_semaforo(sat_validator::calcular_semaforo(acuse));
  } catch (const Error&) {
  }
  return 0;
}
