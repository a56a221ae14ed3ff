/*
 * Turns a month's completeness result into JSON. to_json writes the counts and flags as they are,
 * and writes each of the four document lists through lista, which keeps the list's order and maps
 * every DocumentoCotejo field by field with documento.
 */
#include "app/core/metadatos/metadatos_service.h"

namespace orvanta::metadatos {
namespace {

// An absent value becomes JSON null rather than an empty string, so a reader can tell a missing
// amount or date from an empty one.
json::Json opcional(const std::optional<std::string>& v) { return v ? json::Json(*v) : json::Json(nullptr); }

json::Json documento(const DocumentoCotejo& d) {
  return {{"uuid", d.uuid},
          {"rfc_emisor", d.rfc_emisor},
          {"nombre_emisor", d.nombre_emisor},
          {"rfc_receptor", d.rfc_receptor},
          {"nombre_receptor", d.nombre_receptor},
          {"fecha_emision", d.fecha_emision},
          {"monto", opcional(d.monto_sat)},
          {"total", opcional(d.total)},
          {"efecto", opcional(d.efecto)},
          {"estatus", opcional(d.estatus)},
          {"fecha_cancelacion", opcional(d.fecha_cancelacion)}};
}

json::Json lista(const std::vector<DocumentoCotejo>& docs) {
  json::Json out = json::Json::array();
  for (const auto& d : docs) out.push_back(documento(d));
  return out;
}

}  // namespace

// The num_ counters are written apart from the lists because resumen_mes rows leave the lists
// empty and keep only their lengths there.
json::Json to_json(const Completitud& c) {
  return {{"rfc_id", c.rfc_id},
          {"rfc", c.rfc},
          {"tipo", c.tipo},
          {"anio", c.anio},
          {"mes", c.mes},
          {"cubierto", c.cubierto},
          {"sat", c.sat},
          {"tenidos", c.tenidos},
          {"en_69b", c.en_69b},
          {"faltantes", lista(c.faltantes)},
          {"cancelados", lista(c.cancelados)},
          {"no_listados", lista(c.no_listados)},
          {"diferencias", lista(c.diferencias)},
          {"num_faltantes", c.num_faltantes},
          {"num_cancelados", c.num_cancelados},
          {"num_no_listados", c.num_no_listados},
          {"num_diferencias", c.num_diferencias}};
}

}  // namespace orvanta::metadatos
