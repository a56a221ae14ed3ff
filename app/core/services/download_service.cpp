/*
 * Turns a DownloadResult into JSON and holds the bulk CFDI download entry points. Every entry
 * point shown throws RuntimeError("Descarga masiva no disponible") without reading its arguments,
 * so callers must expect that error. to_json is the only function here that returns a value.
 */
#include "app/core/services/download_service.h"

#include "app/core/errors.h"

namespace orvanta::download_service {

// Optional fields become JSON null through json::or_null. Counts and paquetes_ids are written as
// they are.
json::Json to_json(const DownloadResult& r) {
  return json::Json{{"rfc", r.rfc},
                    {"tipo", r.tipo},
                    {"id_solicitud", json::or_null(r.id_solicitud)},
                    {"estado_final", json::or_null(r.estado_final)},
                    {"numero_cfdis", r.numero_cfdis},
                    {"paquetes_descargados", r.paquetes_descargados},
                    {"xml_importados", r.xml_importados},
                    {"duplicados", r.duplicados},
                    {"errores", r.errores},
                    {"mensaje", json::or_null(r.mensaje)},
                    {"paquetes_ids", r.paquetes_ids}};
}

// Parameters are left unnamed because the body does not use them.
DownloadResult descargar_cfdi(const std::string&, const std::string&, FechaHora, FechaHora,
                              const std::optional<std::string>&, const std::optional<std::string>&,
                              const Conexion&) {
  throw RuntimeError("Descarga masiva no disponible");
}

std::pair<std::string, std::string> solicitar_descarga(const std::string&, const std::string&, FechaHora,
                                                       FechaHora, const Conexion&) {
  throw RuntimeError("Descarga masiva no disponible");
}

DownloadResult verificar_y_descargar(const std::string&, const std::string&, const std::string&,
                                     const OpcionesVerificacion&, const Conexion&) {
  throw RuntimeError("Descarga masiva no disponible");
}

// Also throws before any database access, so no FIEL is ever loaded here.
std::pair<fiel::FIEL, std::string> _cargar_fiel_desde_bd(const std::string&) {
  throw RuntimeError("Descarga masiva no disponible");
}

}  // namespace orvanta::download_service
