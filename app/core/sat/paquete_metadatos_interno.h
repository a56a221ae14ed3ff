#pragma once

// What the package reader shares between its text and ZIP halves.

#include <istream>
#include <string>

#include "app/core/sat/paquete_metadatos.h"

namespace orvanta::paquete_metadatos::interno {

// leer_texto adding to `resumen` as it goes, so that what was handed over before a failure is counted.
void leer_texto_en(std::istream& in, const std::string& nombre, const PorRegistro& por_registro,
                   const Terceros& terceros, Resumen& resumen);

}  // namespace orvanta::paquete_metadatos::interno
