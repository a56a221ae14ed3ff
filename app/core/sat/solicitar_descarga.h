#pragma once

// A mass-download request: the CFDIs a taxpayer issued (emitidos) or received (recibidos) in a time
// range, answered with SAT's request identifier.

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "app/core/sat/webservice.h"

namespace orvanta::solicitar_descarga {

inline constexpr const char* SOAP_URL =
    "https://cfdidescargamasivasolicitud.clouda.sat.gob.mx/SolicitaDescargaService.svc";
inline constexpr const char* SOAP_ACTION_EMITIDOS =
    "http://DescargaMasivaTerceros.sat.gob.mx/ISolicitaDescargaService/SolicitaDescargaEmitidos";
inline constexpr const char* SOAP_ACTION_RECIBIDOS =
    "http://DescargaMasivaTerceros.sat.gob.mx/ISolicitaDescargaService/SolicitaDescargaRecibidos";
inline constexpr const char* SOLICITUD_XPATH_EMITIDOS = "s:Body/des:SolicitaDescargaEmitidos/des:solicitud";
inline constexpr const char* SOLICITUD_XPATH_RECIBIDOS = "s:Body/des:SolicitaDescargaRecibidos/des:solicitud";
inline constexpr const char* RESULT_XPATH_EMITIDOS =
    "s:Body/SolicitaDescargaEmitidosResponse/SolicitaDescargaEmitidosResult";
inline constexpr const char* RESULT_XPATH_RECIBIDOS =
    "s:Body/SolicitaDescargaRecibidosResponse/SolicitaDescargaRecibidosResult";
// Dates go out as wall-clock time without zone.
inline constexpr const char* DATE_FORMAT = "%Y-%m-%dT%H:%M:%S";

using FechaHora = std::chrono::local_seconds;

// SAT's CodEstatus of a request it refuses because the same period was asked for before: the
// requests of a period are used up (5002), or one is still alive (5005).
inline constexpr std::string_view COD_LIMITE_AGOTADO = "5002";
inline constexpr std::string_view COD_SOLICITUD_DUPLICADA = "5005";

struct ResultadoSolicitud {
  std::optional<std::string> id_solicitud;
  std::optional<std::string> cod_estatus;
  std::optional<std::string> mensaje;
};

// The optional filters of a request; absent ones are not sent.
struct Filtros {
  std::optional<std::string> rfc_emisor;
  std::optional<std::string> rfc_receptor;
  std::optional<std::string> tipo_solicitud = "CFDI";
  std::optional<std::string> tipo_comprobante;
  std::optional<std::string> estado_comprobante = "Vigente";
  std::optional<std::string> rfc_a_cuenta_terceros;
  std::optional<std::string> complemento;
  std::optional<std::string> uuid;
};

class SolicitaDescarga : public webservice::SATWebServiceClient {
 public:
  using SATWebServiceClient::SATWebServiceClient;

  // The issuer is rfc_emisor, else the requester; rfc_receptor, when given, is the one receiver.
  ResultadoSolicitud solicitar_emitidos(const std::string& token, const std::string& rfc_solicitante,
                                        FechaHora fecha_inicial, FechaHora fecha_final,
                                        const Filtros& filtros = {});
  // The receiver is rfc_receptor; rfc_emisor is not sent.
  ResultadoSolicitud solicitar_recibidos(const std::string& token, const std::string& rfc_solicitante,
                                         FechaHora fecha_inicial, FechaHora fecha_final,
                                         const Filtros& filtros = {});
};

// A date-time as a request sends it (DATE_FORMAT); the stored requests keep their range in it too.
std::string formato_fecha(FechaHora t);

namespace detail {
// SAT's answer to a request (RESULT_XPATH_EMITIDOS or RESULT_XPATH_RECIBIDOS), with the errors of
// webservice::soap::leer_respuesta.
ResultadoSolicitud leer_respuesta(std::string body, std::string_view result_xpath);
}  // namespace detail

}  // namespace orvanta::solicitar_descarga
