// The reader of the answer to a download request, for issued and for received documents.

#include <cstddef>
#include <cstdint>
#include <string>

#include "app/core/base/errors.h"
#include "app/core/sat/solicitar_descarga.h"
#include "fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace orvanta;
  fuzz::quiet_logs();
  const std::string body(fuzz::as_text(data, size));
  for (const char* xpath :
       {solicitar_descarga::RESULT_XPATH_EMITIDOS, solicitar_descarga::RESULT_XPATH_RECIBIDOS}) {
    try {
      (void)solicitar_descarga::detail::leer_respuesta(body, xpath);
    } catch (const Error&) {
    }
  }
  return 0;
}
