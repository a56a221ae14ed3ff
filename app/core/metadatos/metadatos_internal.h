#pragma once

// Shared inside app/core/metadatos only: the SQL pieces the store, the semáforo and the completeness
// agree on.

#include <string>

#include "app/core/base/log.h"

namespace orvanta::metadatos::interno {

log::Logger logger();

// What the status service writes when SAT finds the CFDI; the bulk semáforo writes the same.
inline constexpr const char* CODIGO_ENCONTRADO = "S - Comprobante obtenido satisfactoriamente.";
inline constexpr const char* EFOS_EN_LISTA = "100";
inline constexpr const char* EFOS_FUERA_DE_LISTA = "200";

// True when the issuer named by `rfc_sql` (an SQL expression) is on the 69-B list as a risk.
std::string emisor_en_riesgo(const std::string& rfc_sql);

}  // namespace orvanta::metadatos::interno
