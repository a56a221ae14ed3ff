#pragma once

// The state of a mass-download request and, once SAT has finished it, its package identifiers.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/core/sat/webservice.h"

namespace orvanta::verificar_descarga {

inline constexpr const char* SOAP_URL =
    "https://cfdidescargamasivasolicitud.clouda.sat.gob.mx/VerificaSolicitudDescargaService.svc";
inline constexpr const char* SOAP_ACTION =
    "http://DescargaMasivaTerceros.sat.gob.mx/IVerificaSolicitudDescargaService/VerificaSolicitudDescarga";
inline constexpr const char* SOLICITUD_XPATH = "s:Body/des:VerificaSolicitudDescarga/des:solicitud";
inline constexpr const char* RESULT_XPATH =
    "s:Body/VerificaSolicitudDescargaResponse/VerificaSolicitudDescargaResult";

// SAT's EstadoSolicitud of a request. Only a terminada one has packages; error, rechazada and vencida
// are final and have none.
inline constexpr std::string_view ESTADO_ACEPTADA = "1";
inline constexpr std::string_view ESTADO_EN_PROCESO = "2";
inline constexpr std::string_view ESTADO_TERMINADA = "3";
inline constexpr std::string_view ESTADO_ERROR = "4";
inline constexpr std::string_view ESTADO_RECHAZADA = "5";
inline constexpr std::string_view ESTADO_VENCIDA = "6";

// SAT's values as they came, absent when the answer lacks them; nothing is interpreted here.
struct ResultadoVerificacion {
  std::optional<std::string> cod_estatus;
  std::optional<std::string> estado_solicitud;
  std::optional<std::string> codigo_estado_solicitud;
  std::optional<std::string> numero_cfdis;
  std::optional<std::string> mensaje;
  std::vector<std::string> paquetes;
};

class VerificaSolicitudDescarga : public webservice::SATWebServiceClient {
 public:
  using SATWebServiceClient::SATWebServiceClient;
  ResultadoVerificacion verificar(const std::string& token, const std::string& rfc_solicitante,
                                  const std::string& id_solicitud);
};

namespace detail {
// SAT's answer to a status query, with the errors of webservice::soap::leer_respuesta.
ResultadoVerificacion leer_respuesta(std::string body);
}  // namespace detail

}  // namespace orvanta::verificar_descarga
