#pragma once

// SAT's mass-download authentication: a WS-Security header (time stamp, the certificate as binary
// security token, an XML signature over the time stamp) posted to the authentication service, which
// answers with the token that the other requests carry. Nothing is logged here; the token is
// returned to the caller only.

#include <string>

#include "app/core/base/timeutil.h"
#include "app/core/sat/fiel.h"
#include "app/core/sat/webservice.h"

namespace orvanta::autenticacion {

inline constexpr const char* SOAP_URL =
    "https://cfdidescargamasivasolicitud.clouda.sat.gob.mx/Autenticacion/Autenticacion.svc";
inline constexpr const char* SOAP_ACTION = "http://DescargaMasivaTerceros.gob.mx/IAutenticacion/Autentica";
// The validity a token is asked for, in seconds.
inline constexpr int VALIDEZ_SEGUNDOS = 300;

class Autenticacion {
 public:
  explicit Autenticacion(const fiel::FIEL& fiel, webservice::ClientOptions options = {});

  // The token. Errors: the HTTP client's own TransportError for a failed exchange (unchanged), and
  // SatError "SAT HTTP error {status}: {first 500 characters}",
  // "Error parsing SAT response: {error}\n{first 500 characters}", "SAT Fault: {faultstring}",
  // "Unexpected SAT response: {first 500 characters}", "SAT devolvió un token vacío".
  std::string obtener_token(int seconds = VALIDEZ_SEGUNDOS);

 private:
  const fiel::FIEL& fiel_;
  webservice::ClientOptions options_;
};

namespace detail {
// "%Y-%m-%dT%H:%M:%S.%fZ": UTC, six fractional digits, a literal Z.
std::string sello(timeutil::TimePoint t);
// The signed envelope for these two instants, as it is sent.
std::string sobre_firmado(const fiel::FIEL& fiel, timeutil::TimePoint created, timeutil::TimePoint expires);
// The token in the body of a 200 answer, with obtener_token's errors for the body.
std::string leer_token(const std::string& body);
}  // namespace detail

}  // namespace orvanta::autenticacion
