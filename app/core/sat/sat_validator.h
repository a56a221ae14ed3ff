#pragma once

// SAT's public CFDI status service: one query per status-query expression, the answer (Acuse) kept
// for an hour in a process-wide cache, and the traffic light (semáforo) derived from it.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "app/core/base/errors.h"

namespace orvanta::sat_validator {

inline constexpr const char* SAT_ENDPOINT =
    "https://consultaqr.facturaelectronica.sat.gob.mx/ConsultaCFDIService.svc";
// The double quotes belong to the header value.
inline constexpr const char* SOAP_ACTION = "\"http://tempuri.org/IConsultaCFDIService/Consulta\"";

inline constexpr std::chrono::seconds TIMEOUT{30};
inline constexpr int MAX_RETRIES = 3;
inline constexpr std::chrono::seconds CACHE_TTL{3600};
// A real answer is about a kilobyte; anything far larger is refused before it is parsed.
inline constexpr std::uint64_t MAX_ANSWER_BYTES = 1024 * 1024;

// One of "verde", "amarillo", "rojo", "gris", "pendiente".
using Semaforo = std::string;

struct Acuse {
  std::string codigo_estatus;
  std::optional<std::string> estado;
  std::optional<std::string> es_cancelable;
  std::optional<std::string> estatus_cancelacion;
  std::optional<std::string> validacion_efos;

  bool operator==(const Acuse&) const = default;
};

using Clock = std::function<std::chrono::steady_clock::time_point()>;
using Pause = std::function<void(std::chrono::seconds)>;

// Where queries go and how long they may take. The defaults talk to SAT with the system's trusted
// authorities; trials and tests point `endpoint` and `ca_file` at a local service. `now` and
// `pause` replace the monotonic clock and the sleep between attempts.
struct Options {
  std::string endpoint = SAT_ENDPOINT;
  std::optional<std::filesystem::path> ca_file;
  std::chrono::milliseconds timeout = TIMEOUT;  // per network step of one attempt
  Clock now;
  Pause pause;
};

// The last attempt of a query never got an HTTP answer: the connection was refused, the name did not
// resolve, the connection or the exchange timed out, TLS failed. The service, not the document, is at
// fault, so a run over many documents stops at the first one instead of waiting the same way for
// each. `motivo()` is the transport's own reason.
class SinConexion : public RuntimeError {
 public:
  SinConexion(const std::string& mensaje, std::string motivo)
      : RuntimeError(mensaje), motivo_(std::move(motivo)) {}
  const char* kind() const noexcept override { return "SinConexion"; }
  const std::string& motivo() const { return motivo_; }

 private:
  std::string motivo_;
};

// Asks SAT about one CFDI. Answers within CACHE_TTL come from the cache. Up to MAX_RETRIES attempts
// with pauses of 2 and 4 seconds; after the last failure throws RuntimeError
// "Error consultando el SAT después de 3 intentos: <last failure>", a SinConexion when that last
// failure got no HTTP answer. A non-HTTPS endpoint is a ValueError before any attempt.
// ValueError when the options cannot reach a status service safely: an endpoint that is not HTTPS.
// Callers that run many queries check once before starting.
void check_options(const Options& options);

Acuse consultar_cfdi(const std::string& expresion_impresa, const Options& options = {});

Semaforo calcular_semaforo(const Acuse& acuse);

std::string descripcion_semaforo(std::string_view semaforo);

namespace detail {

// The SOAP request sent for an expression.
std::string soap_body(const std::string& expresion_impresa);

// Reads an answer's bytes; throws RuntimeError with the reason the answer is unusable.
Acuse leer_acuse(const std::string& answer);

// Empties the answer cache (for tests that run several cases in one process).
void clear_cache();

}  // namespace detail

}  // namespace orvanta::sat_validator
