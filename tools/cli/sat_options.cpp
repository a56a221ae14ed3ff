/*
 * Builds the download_service::Conexion for commands that talk to SAT's mass download from
 * --sat-base, --ca-file and --poll-seconds. with_sat_options adds those three names to a command's
 * own option set so that parse_options accepts them. Each option that is given is checked before
 * it is stored, and progress lines go to standard error whichever options are set.
 */
#include "tools/cli/sat_options.h"

#include <charconv>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string_view>
#include <thread>

#include "app/core/base/errors.h"
#include "app/core/base/http.h"

namespace orvanta::cli {
namespace {

// "https://" alone names no host: refused here rather than by the first exchange.
bool direccion_https(const std::string& url) {
  return http::is_https(url) && url.size() > std::string_view("https://").size();
}

std::chrono::seconds leer_segundos(const std::string& texto) {
  long long n = -1;
  auto [end, ec] = std::from_chars(texto.data(), texto.data() + texto.size(), n);
  // Both 0 and 3600 are accepted, and 0 makes the pause return at once.
  if (ec != std::errc() || end != texto.data() + texto.size() || n < 0 || n > 3600) {
    throw UsageError("--poll-seconds espera un número entero de 0 a 3600, no \"" + texto + "\".");
  }
  return std::chrono::seconds(n);
}

}  // namespace

std::set<std::string> with_sat_options(std::set<std::string> others) {
  others.insert({"--sat-base", "--ca-file", "--poll-seconds"});
  return others;
}

download_service::Conexion conexion_sat(const Options& o) {
  download_service::Conexion conexion;
  if (auto base = o.get("--sat-base")) {
    if (!direccion_https(*base)) throw UsageError("--sat-base debe ser una dirección https://");
    conexion.sat_base = *base;
  }
  if (auto ca = o.get("--ca-file")) {
    std::error_code ec;
    if (!std::filesystem::is_regular_file(*ca, ec)) {
      throw IOError("No existe el archivo de autoridades de certificación: " + *ca);
    }
    conexion.ca_file = std::filesystem::absolute(*ca);
  }
  if (auto poll = o.get("--poll-seconds")) {
    const std::chrono::seconds pausa = leer_segundos(*poll);
    // The seconds the service passes in are ignored, and the fixed value from the flag is slept
    // instead.
    conexion.pausa = [pausa](std::chrono::seconds) { std::this_thread::sleep_for(pausa); };
  }
  conexion.progreso = [](std::string_view linea) {
    std::fprintf(stderr, "%.*s\n", static_cast<int>(linea.size()), linea.data());
    // Flushed after each line so that progress shows while the download runs.
    std::fflush(stderr);
  };
  return conexion;
}

}  // namespace orvanta::cli
