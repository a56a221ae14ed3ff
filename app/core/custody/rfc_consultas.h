#pragma once

// Read-only views of the RFC registry joined with the e.firma custody, for the window's RFC table.

#include <cstdint>
#include <string>
#include <vector>

#include "app/core/data/models.h"

namespace orvanta::rfc_consultas {

struct RfcConFiel {
  models::Rfc rfc;
  bool con_fiel = false;
};

// Every RFC, active or not, in the binary order of its text, each with whether it has an e.firma;
// read in one session. The certificate and the sealed key stay unread.
std::vector<RfcConFiel> rfcs_con_fiel();

// What deleting an RFC would take with it (the database's cascading references: its e.firma, its
// profit coefficients, its bank accounts with their statements, movements and reconciliations) and
// what it would leave (its documents, which lose their owner), counted in one session.
struct EfectosEliminacion {
  std::string rfc;
  bool con_fiel = false;
  std::int64_t coeficientes = 0;
  std::int64_t cuentas_bancarias = 0;
  std::int64_t cfdi = 0;
};
// ValueError "RFC no encontrado."
EfectosEliminacion efectos_eliminacion(const std::string& rfc_id);

}  // namespace orvanta::rfc_consultas
