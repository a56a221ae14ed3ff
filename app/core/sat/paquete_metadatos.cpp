#include "app/core/sat/paquete_metadatos.h"

#include "app/core/base/errors.h"

namespace orvanta::paquete_metadatos {

// Placeholder until the reader lands.
Resumen leer_zip(const std::filesystem::path&, const PorRegistro&) { throw RuntimeError("sin implementar"); }
Resumen leer_texto(std::istream&, const std::string&, const PorRegistro&, const Terceros&) {
  throw RuntimeError("sin implementar");
}
Terceros leer_terceros(std::istream&, const std::string&, Resumen&) { throw RuntimeError("sin implementar"); }

}  // namespace orvanta::paquete_metadatos
