#include "app/core/metadatos/metadatos_service.h"

#include "app/core/base/errors.h"

namespace orvanta::metadatos {

// Placeholders until the store lands.
json::Json to_json(const ResultadoGuardado&) { return json::Json::object(); }
ResultadoGuardado guardar_paquete(const std::filesystem::path&, const std::string&) {
  throw RuntimeError("sin implementar");
}
struct Guardado::Estado {};
Guardado::Guardado(std::string) : estado_(new Estado) {}
Guardado::~Guardado() { delete estado_; }
void Guardado::agregar(const paquete_metadatos::Registro&) {}
ResultadoGuardado Guardado::terminar() { return {}; }
std::int64_t aplicar_semaforo() { return 0; }
json::Json to_json(const Completitud&) { return json::Json::object(); }
Completitud completitud(const std::string&, const std::string&, int, int) {
  throw RuntimeError("sin implementar");
}
std::vector<Completitud> resumen_mes(int, int, const std::optional<cancel::Token>&) { return {}; }
void exportar_xlsx(const Completitud&, const std::filesystem::path&) {
  throw RuntimeError("sin implementar");
}
std::int64_t documentos_en_69b() { return 0; }

}  // namespace orvanta::metadatos
