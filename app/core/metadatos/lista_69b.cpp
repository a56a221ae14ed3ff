#include "app/core/metadatos/lista_69b.h"

#include "app/core/base/errors.h"
#include "app/core/sat/lista_69b_archivo.h"

namespace orvanta::lista_69b {

// Placeholders until the list's store lands.
std::string url_configurada() { return lista_69b_archivo::URL_PREDETERMINADA; }
json::Json to_json(const Resultado&) { return json::Json::object(); }
Resultado actualizar_desde_archivo(const std::filesystem::path&) { throw RuntimeError("sin implementar"); }
Resultado actualizar_desde_url(const std::string&, const std::optional<std::filesystem::path>&) {
  throw RuntimeError("sin implementar");
}
std::optional<Situacion> consultar(const std::string&) { return std::nullopt; }
Estado estado() { return {}; }

}  // namespace orvanta::lista_69b
