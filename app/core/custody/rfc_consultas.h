#pragma once

// Read-only views of the RFC registry joined with the e.firma custody, for the window's RFC table.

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

}  // namespace orvanta::rfc_consultas
