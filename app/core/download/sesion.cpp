// The run's token and the request that starts a download.
#include <string>
#include <utility>

#include "app/core/base/errors.h"
#include "app/core/download/download_internal.h"
#include "app/core/sat/autenticacion.h"
#include "app/core/sat/solicitar_descarga.h"

namespace orvanta::download_service::internal {

// Always asks SAT for a new token, stamping obtenido_ first so that vigente() measures the token's
// age from the moment it was requested.
void Sesion::obtener() {
  obtenido_ = timeutil::now();
  token_ = autenticacion::Autenticacion(fiel_, opciones_cliente(conexion_)).obtener_token();
  logger()->info("Token SAT obtenido para RFC {}", rfc_);
  avisar(conexion_, "Token SAT obtenido para RFC " + rfc_);
}

// Takes a token obtained elsewhere together with the time it was obtained, so vigente() renews it
// only once that original time is more than TOKEN_RENOVAR ago.
void Sesion::adoptar(std::string token, timeutil::TimePoint obtenido) {
  token_ = std::move(token);
  obtenido_ = obtenido;
}

// Renews the token once its age exceeds TOKEN_RENOVAR. The returned reference points at the
// member, so the next renewal replaces the text it shows.
const std::string& Sesion::vigente() {
  if (timeutil::now() - obtenido_ > TOKEN_RENOVAR) {
    obtenido_ = timeutil::now();
    token_ = autenticacion::Autenticacion(fiel_, opciones_cliente(conexion_)).obtener_token();
    logger()->info("Token SAT renovado para RFC {}", rfc_);
    avisar(conexion_, "Token SAT renovado para RFC " + rfc_);
  }
  return token_;
}

// Starts with a fresh token, so a new request never uses an old one. Returns the token in use and
// SAT's IdSolicitud. An unknown tipo throws ValueError. cod_estatus is written only when SAT
// returns no identifier.
std::pair<std::string, std::string> solicitar(Sesion& sesion, const std::string& tipo,
                                              FechaHora fecha_inicial, FechaHora fecha_final,
                                              const Conexion& conexion,
                                              std::optional<std::string>* cod_estatus, Contenido contenido) {
  sesion.obtener();
  solicitar_descarga::SolicitaDescarga cliente(sesion.fiel(), opciones_cliente(conexion));
  solicitar_descarga::ResultadoSolicitud r;
  solicitar_descarga::Filtros filtros;
  // For a CFDI request the filters stay at their defaults. Only metadata asks for every document
  // state.
  if (contenido == Contenido::metadata) {
    // SAT serves received XML only while vigente, but lists cancelled documents in metadata: the one
    // way to learn of a received invoice cancelled later.
    filtros.tipo_solicitud = std::string(texto(contenido));
    filtros.estado_comprobante = "Todos";
  }
  if (tipo == "emitidos") {
    r = cliente.solicitar_emitidos(sesion.vigente(), sesion.rfc(), fecha_inicial, fecha_final, filtros);
  } else if (tipo == "recibidos") {
    filtros.rfc_receptor = sesion.rfc();
    r = cliente.solicitar_recibidos(sesion.vigente(), sesion.rfc(), fecha_inicial, fecha_final, filtros);
  } else {
    throw ValueError("tipo debe ser 'emitidos' o 'recibidos'");
  }
  // An empty identifier counts as none at all.
  if (!r.id_solicitud || r.id_solicitud->empty()) {
    if (cod_estatus) *cod_estatus = r.cod_estatus;
    throw RuntimeError("El SAT no devolvió IdSolicitud. CodEstatus=" + o_sin_dato(r.cod_estatus) +
                       " Mensaje=" + o_sin_dato(r.mensaje));
  }
  logger()->info("Solicitud de descarga creada: {} ({})", *r.id_solicitud, r.mensaje.value_or(""));
  avisar(conexion, "Solicitud de descarga creada: " + *r.id_solicitud + " (" + r.mensaje.value_or("") + ")");
  return {sesion.token(), *r.id_solicitud};
}

}  // namespace orvanta::download_service::internal
