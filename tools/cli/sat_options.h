#pragma once

// The trial options of every command that talks to SAT's mass download (download, download resume,
// schedule run-once): --sat-base URL and --ca-file PATH point it at a local stand-in, --poll-seconds N
// shortens the pause between verifications. Progress goes to standard error.

#include <set>
#include <string>

#include "app/core/download/download_service.h"
#include "tools/cli/cli.h"

namespace orvanta::cli {

// `others` and the trial options, for parse_options.
std::set<std::string> with_sat_options(std::set<std::string> others);

// The connection the options ask for, checked in this order:
// UsageError "--sat-base debe ser una dirección https://" (an address with a host after the scheme);
// IOError "No existe el archivo de autoridades de certificación: {PATH}";
// UsageError "--poll-seconds espera un número entero de 0 a 3600, no \"{N}\".".
download_service::Conexion conexion_sat(const Options& o);

}  // namespace orvanta::cli
