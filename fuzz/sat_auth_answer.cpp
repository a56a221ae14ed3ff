// The reader of the authentication service's answer (the token).

#include <cstddef>
#include <cstdint>
#include <string>

#include "app/core/base/errors.h"
#include "app/core/sat/autenticacion.h"
#include "fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace orvanta;
  fuzz::quiet_logs();
  try {
    (void)autenticacion::detail::leer_token(std::string(fuzz::as_text(data, size)));
  } catch (const Error&) {
  }
  return 0;
}
