// The 69-B list reader over any bytes: a list it accepts holds taxpayers with an RFC, all in UTF-8.

#include <cstddef>
#include <cstdint>

#include "app/core/base/errors.h"
#include "app/core/base/utf8.h"
#include "app/core/sat/lista_69b_archivo.h"
#include "fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace orvanta;
  fuzz::quiet_logs();
  try {
    const auto lista = lista_69b_archivo::leer(fuzz::as_text(data, size));
    if (lista.contribuyentes.empty() || !utf8::is_valid(lista.actualizada_al)) __builtin_trap();
    for (const auto& k : lista.contribuyentes) {
      if (k.rfc.empty() || !utf8::is_valid(k.rfc) || !utf8::is_valid(k.nombre)) __builtin_trap();
      for (const auto& [nombre, valor] : k.campos)
        if (!utf8::is_valid(nombre) || !utf8::is_valid(valor)) __builtin_trap();
    }
  } catch (const Error&) {
  }
  return 0;
}
