#pragma once

// Fetching one package of a finished mass-download request (a ZIP of CFDI XML files, in Base64) and
// unpacking it to disk.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/core/base/zipio.h"
#include "app/core/sat/webservice.h"

namespace orvanta::descargar_paquete {

inline constexpr const char* SOAP_URL =
    "https://cfdidescargamasiva.clouda.sat.gob.mx/DescargaMasivaService.svc";
inline constexpr const char* SOAP_ACTION =
    "http://DescargaMasivaTerceros.sat.gob.mx/IDescargaMasivaTercerosService/Descargar";
inline constexpr const char* SOLICITUD_XPATH =
    "s:Body/des:PeticionDescargaMasivaTercerosEntrada/des:peticionDescarga";
inline constexpr const char* RESULT_XPATH = "s:Body/RespuestaDescargaMasivaTercerosSalida/Paquete";
// The largest package answer read; SAT's packages weigh up to some hundred megabytes.
inline constexpr std::uint64_t MAX_PACKAGE_ANSWER_BYTES = 1024ull * 1024 * 1024;

struct ResultadoPaquete {
  std::optional<std::string> cod_estatus;  // from the answer's h:respuesta header
  std::optional<std::string> mensaje;
  std::optional<std::string> paquete_b64;
  // Member names ending in ".xml" (any letter case); empty when there is no content or it is not a ZIP.
  std::vector<std::string> xml_files;
  // The decoded package, kept so that saving it decodes nothing twice; null when the content was empty
  // or not Base64.
  std::shared_ptr<const std::vector<std::uint8_t>> contenido;
};

class DescargaMasiva : public webservice::SATWebServiceClient {
 public:
  using SATWebServiceClient::SATWebServiceClient;

  ResultadoPaquete descargar(const std::string& token, const std::string& rfc_solicitante,
                             const std::string& id_paquete);

  // Decodes the package (characters outside the Base64 alphabet are skipped) and writes it into
  // `ruta_destino` (created with its parents): a ZIP's XML members at their safe relative paths
  // (zipio::Archive::extract_xml: nothing else, never over an existing file), or a payload that is one
  // XML document as cfdi.xml. Returns the files written, in the archive's order, and the members
  // refused. Errors that fail the whole package:
  //   ValueError "El contenido del paquete no es Base64 válido (está truncado o dañado)."
  //   ValueError "El paquete ZIP está dañado o incompleto; no se extrae."
  //   ValueError "El paquete no es un archivo ZIP ni un documento XML; no se guarda."
  //   the extraction's errors, IOError for the disk.
  static zipio::Extraction guardar_paquete(const std::string& paquete_b64,
                                           const std::filesystem::path& ruta_destino,
                                           const zipio::Limits& limits = {});
  // The same from a fetched package, using the bytes it already decoded.
  static zipio::Extraction guardar_paquete(const ResultadoPaquete& paquete,
                                           const std::filesystem::path& ruta_destino,
                                           const zipio::Limits& limits = {});
};

namespace detail {
// SAT's answer to a package download, with the errors of webservice::soap::leer_respuesta.
ResultadoPaquete leer_respuesta(std::string body);
}  // namespace detail

}  // namespace orvanta::descargar_paquete
