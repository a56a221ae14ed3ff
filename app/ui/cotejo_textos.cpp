#include "app/ui/cotejo_textos.h"

#include <array>
#include <cstdio>

#include "app/ui/download_view.h"

namespace orvanta::cotejo_view {

Fila fila_cotejo(const metadatos::Completitud& c, const std::optional<std::string>& razon_social) {
  Fila f;
  f.id = c.rfc_id + "|" + c.tipo;
  f.rfc_id = c.rfc_id;
  f.rfc = c.rfc;
  f.razon_social = razon_social.value_or("");
  f.tipo = c.tipo;
  f.tipo_titulo = download_view::tipo_titulo(c.tipo);
  f.cubierto = c.cubierto;
  // Without a metadata request that covers the month, the stored rows are whatever other requests
  // happened to bring: a count from them would read as SAT's word.
  f.sat = c.cubierto ? std::to_string(c.sat) : TEXTO_SIN_METADATOS;
  f.tenidos = c.tenidos;
  f.faltantes = static_cast<std::int64_t>(c.faltantes.size());
  f.cancelados = static_cast<std::int64_t>(c.cancelados.size());
  f.en_69b = c.en_69b;
  f.no_listados = static_cast<std::int64_t>(c.no_listados.size());
  f.diferencias = static_cast<std::int64_t>(c.diferencias.size());
  return f;
}

Acciones acciones(const std::optional<Fila>& elegida, bool ocupado) {
  if (!elegida || ocupado) return {};
  return {true, !elegida->cubierto || elegida->faltantes > 0, true};
}

std::string texto_metadatos(const download_service::DownloadResult& r) {
  if (r.cancelada || !r.completa) return download_view::mensaje_resultado(r).texto;
  return "✅ Metadatos del SAT guardados: " + std::to_string(r.metadatos_registros) + " registros, " +
         std::to_string(r.metadatos_cancelaciones) + " cancelaciones nuevas, " +
         std::to_string(r.semaforos_actualizados) + " semáforos actualizados.";
}

std::string nombre_archivo(const std::string& rfc, const std::string& tipo, int anio, int mes) {
  std::string limpio;
  for (const char c : rfc) {
    const auto u = static_cast<unsigned char>(c);
    const bool prohibido = c == '/' || c == '\\' || c == ':' || c == '*' || c == '?' || c == '"' ||
                           c == '<' || c == '>' || c == '|' || u < 0x20;
    limpio += prohibido ? '_' : c;
  }
  std::array<char, 32> periodo{};
  std::snprintf(periodo.data(), periodo.size(), "%04d_%02d", anio, mes);
  return "cotejo_" + limpio + "_" + tipo + "_" + periodo.data() + ".xlsx";
}

std::string texto_guardado(const std::string& ruta) { return "✅ Cotejo guardado en " + ruta; }

std::string texto_estado_lista(const lista_69b::Estado& e) {
  if (!e.leida_at) return TEXTO_LISTA_SIN_DESCARGAR;
  std::string out = "Lista 69-B: " + std::to_string(e.contribuyentes) + " contribuyentes";
  if (e.actualizada_al && !e.actualizada_al->empty()) out += ", actualizada al " + *e.actualizada_al;
  return out + ", leída " + *e.leida_at;
}

std::pair<int, int> mes_anterior(int anio, int mes) {
  if (mes <= 1) return {anio - 1, 12};
  return {anio, mes - 1};
}

std::string texto_seleccion(const Fila& f, int anio, int mes) {
  std::array<char, 16> periodo{};
  std::snprintf(periodo.data(), periodo.size(), "%02d/%04d", mes, anio);
  return "Seleccionado: " + f.rfc + " · " + f.tipo_titulo + " · " + periodo.data();
}

namespace {

void agregar_lista(std::vector<std::string>& out, const std::string& titulo,
                   const std::vector<metadatos::DocumentoCotejo>& docs, bool cancelados, bool montos) {
  if (docs.empty()) return;
  out.push_back(titulo + " (" + std::to_string(docs.size()) + ")");
  for (const auto& d : docs) {
    std::string linea = d.uuid + " · " + d.rfc_emisor + " · " + d.fecha_emision.substr(0, 10);
    if (cancelados) linea += " · cancelado el " + d.fecha_cancelacion.value_or("(sin fecha)");
    if (montos) linea += " · SAT " + d.monto_sat.value_or("—") + " · guardado " + d.total.value_or("—");
    out.push_back(std::move(linea));
  }
}

}  // namespace

std::vector<std::string> lineas_detalle(const metadatos::Completitud& c) {
  std::vector<std::string> out;
  agregar_lista(out, "Faltantes", c.faltantes, false, false);
  agregar_lista(out, "Cancelados", c.cancelados, true, false);
  agregar_lista(out, "No listados por el SAT", c.no_listados, false, false);
  agregar_lista(out, "Diferencias de monto", c.diferencias, false, true);
  return out;
}

}  // namespace orvanta::cotejo_view
