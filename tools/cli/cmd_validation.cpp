/*
 * Implements the validate command, which asks SAT, through validation_service, for the status of
 * one document, of one batch, or of up to N pending documents. The options are checked before any
 * work: exactly one mode, an https endpoint, and a CA file that exists and is made absolute. The
 * single-document mode prints its semaforo with a description. The other two modes show progress,
 * print their stats, and still fail if SAT could not be reached.
 */
#include <charconv>
#include <filesystem>

#include "app/core/base/errors.h"
#include "app/core/base/http.h"
#include "app/core/sat/sat_validator.h"
#include "app/core/validation/validation_service.h"
#include "tools/cli/cli.h"

namespace orvanta::cli {
namespace {

constexpr const char* VALIDATE_USAGE =
    "validate (--batch ID | --pending [N] | --document ID) [--endpoint URL] [--ca-file PATH]";

// from_chars must consume the whole text and yield a value above zero, so "10x", "0", "-3" and an
// out-of-range number are all refused.
std::int64_t parse_limit(const std::string& text) {
  std::int64_t n = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), n);
  if (ec != std::errc() || end != text.data() + text.size() || n <= 0) {
    throw UsageError("--pending espera un número entero positivo, no \"" + text + "\".");
  }
  return n;
}

int validate(const std::vector<std::string>& args) {
  Options o = parse_options(args, {"--batch", "--document", "--endpoint", "--ca-file"}, {"--pending"});
  // "--pending" takes an optional count, which parse_options leaves among the positional words.
  const bool pending = o.has("--pending");
  // With --pending one loose word, its count, is allowed; otherwise none is. For "validate
  // --pending 5 7" the size is 2 > 1 and the error names "7".
  if (o.positional.size() > (pending ? 1u : 0u))
    throw UsageError("Argumento inesperado: " + o.positional.back());
  // Zero modes and two or more modes are refused alike.
  const int modes = (o.get("--batch") ? 1 : 0) + (o.get("--document") ? 1 : 0) + (pending ? 1 : 0);
  if (modes != 1) throw UsageError("Indique exactamente uno de --batch, --pending o --document.");

  sat_validator::Options consulta;
  if (auto endpoint = o.get("--endpoint")) {
    if (!http::is_https(*endpoint)) throw UsageError("--endpoint debe ser una dirección https://");
    consulta.endpoint = *endpoint;
  }
  if (auto ca = o.get("--ca-file")) {
    std::error_code ec;
    if (!std::filesystem::is_regular_file(*ca, ec)) {
      throw IOError("No existe el archivo de autoridades de certificación: " + *ca);
    }
    // Made absolute so the path does not depend on the working directory.
    consulta.ca_file = std::filesystem::absolute(*ca);
  }

  if (auto id = o.get("--document")) {
    std::string semaforo = validation_service::validar_documento(*id, consulta);
    print_json(json::Json{{"document_id", *id},
                          {"semaforo", semaforo},
                          {"descripcion", sat_validator::descripcion_semaforo(semaforo)}});
    return 0;
  }

  auto progress = [](std::int64_t hechos, std::int64_t total) {
    // A zero total, as for an empty batch, prints no progress line.
    if (total > 0) print_progress("Validando", hechos, total);
  };
  validation_service::ValidationStats stats;
  if (auto batch = o.get("--batch")) {
    stats = validation_service::validar_lote(*batch, consulta, progress);
  } else {
    // A bare --pending validates up to 100 documents.
    std::int64_t limite = o.positional.empty() ? 100 : parse_limit(o.positional.front());
    stats = validation_service::validar_pendientes(limite, consulta, progress);
  }
  print_json(stats.to_json());
  // The counts above say what was done; a script must still not take a run that never reached SAT
  // for one that found nothing to validate.
  if (stats.sin_conexion) throw RuntimeError("No se pudo contactar al SAT: " + *stats.sin_conexion);
  return 0;
}

}  // namespace

std::vector<Command> validation_commands() {
  return {leaf("validate", VALIDATE_USAGE, validate, {.database = true})};
}

}  // namespace orvanta::cli
