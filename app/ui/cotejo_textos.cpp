/*
 * Turns a month's comparison data into what the Cotejo SAT screen shows. fila_cotejo builds one
 * table row from a metadatos::Completitud, and acciones decides which buttons a chosen row
 * enables. The other functions compose the status, file name, selection and 69-B list texts and
 * the detail pane's lines. All are plain functions of their arguments with no shared state; only
 * the list's status line reads the machine's local time zone, through instante_local.
 */
#include "app/ui/cotejo_textos.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <ctime>
#include <string_view>

#include "app/ui/download_view.h"

namespace orvanta::cotejo_view {

Fila fila_cotejo(const metadatos::Completitud& c, const std::optional<std::string>& razon_social) {
  Fila f;
  // The id joins rfc_id and tipo, e.g. "7|emitidos", so the two kinds of one RFC get distinct ids.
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
  // The month's summary carries the counts without the lists; a whole comparison carries both.
  const auto cuantos = [](std::int64_t num, const auto& lista) {
    // Taking the larger value covers both shapes: a summary with num_faltantes 5 and an empty list
    // gives 5, and a whole comparison with 3 documents listed and a count of 3 gives 3.
    return std::max(num, static_cast<std::int64_t>(lista.size()));
  };
  f.faltantes = cuantos(c.num_faltantes, c.faltantes);
  f.cancelados = cuantos(c.num_cancelados, c.cancelados);
  f.en_69b = c.en_69b;
  f.no_listados = cuantos(c.num_no_listados, c.no_listados);
  f.diferencias = cuantos(c.num_diferencias, c.diferencias);
  return f;
}

Acciones acciones(const std::optional<Fila>& elegida, bool ocupado) {
  // No chosen row, or another job still running, leaves every button off.
  if (!elegida || ocupado) return {};
  // A chosen row always allows requesting metadata and exporting. Downloading is allowed only when
  // the month is not covered or at least one document is missing.
  return {true, !elegida->cubierto || elegida->faltantes > 0, true};
}

std::string texto_metadatos(const download_service::DownloadResult& r) {
  // A stopped or partial run keeps the download view's own wording instead of the counts.
  if (r.cancelada || !r.completa) return download_view::mensaje_resultado(r).texto;
  return "✅ Metadatos del SAT guardados: " + std::to_string(r.metadatos_registros) + " registros, " +
         std::to_string(r.metadatos_cancelaciones) + " cancelaciones nuevas, " +
         std::to_string(r.semaforos_actualizados) + " semáforos actualizados.";
}

std::string nombre_archivo(const std::string& rfc, const std::string& tipo, int anio, int mes) {
  std::string limpio;
  for (const char c : rfc) {
    const auto u = static_cast<unsigned char>(c);
    // Each character a file name cannot hold, control characters included, becomes "_": "ABC/12:3"
    // gives "ABC_12_3".
    const bool prohibido = c == '/' || c == '\\' || c == ':' || c == '*' || c == '?' || c == '"' ||
                           c == '<' || c == '>' || c == '|' || u < 0x20;
    limpio += prohibido ? '_' : c;
  }
  std::array<char, 32> periodo{};
  // Year and month are zero-padded: 2024 and 3 give "2024_03".
  std::snprintf(periodo.data(), periodo.size(), "%04d_%02d", anio, mes);
  return "cotejo_" + limpio + "_" + tipo + "_" + periodo.data() + ".xlsx";
}

std::string texto_guardado(const std::string& ruta) { return "✅ Cotejo guardado en " + ruta; }

namespace {

// A stored UTC instant ("2026-12-17T21:47:08.5+00:00") as the desk's local date and time; the text as
// it is when it does not read as one.
std::string instante_local(const std::string& utc) {
  std::tm t{};
  // Only the first six numbers are read. The fraction and offset after the seconds are ignored,
  // and the fields are taken as UTC.
  if (std::sscanf(utc.c_str(), "%d-%d-%dT%d:%d:%d", &t.tm_year, &t.tm_mon, &t.tm_mday, &t.tm_hour, &t.tm_min,
                  &t.tm_sec) != 6)
    return utc;
  // std::tm counts years from 1900 and months from 0, so 2026-12 becomes 126 and 11.
  t.tm_year -= 1900;
  t.tm_mon -= 1;
  // timegm reads the fields as UTC; mktime would take them as local time.
  const std::time_t segundos = timegm(&t);
  std::tm local{};
  if (!localtime_r(&segundos, &local)) return utc;
  std::array<char, 32> out{};
  std::strftime(out.data(), out.size(), "%d/%m/%Y %H:%M", &local);
  return out.data();
}

}  // namespace

std::string texto_estado_lista(const lista_69b::Estado& e) {
  if (!e.leida_at) return TEXTO_LISTA_SIN_DESCARGAR;
  std::string out = "Lista 69-B: " + std::to_string(e.contribuyentes) + " contribuyentes";
  if (e.actualizada_al && !e.actualizada_al->empty()) {
    // SAT's note already says "Información actualizada al …"; its date alone follows our own words.
    constexpr std::string_view NOTA = "Información actualizada al ";
    std::string_view fecha = *e.actualizada_al;
    // Without the prefix, "Información actualizada al 01/02" would read twice after our own
    // "actualizada al".
    if (fecha.starts_with(NOTA)) fecha.remove_prefix(NOTA.size());
    out += ", actualizada al " + std::string(fecha);
  }
  return out + ", leída el " + instante_local(*e.leida_at);
}

std::pair<int, int> mes_anterior(int anio, int mes) {
  // January, or any lower value, goes back to December of the year before: (2025, 1) gives (2024,
  // 12).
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
    // Only the first ten characters of the issue date are kept; a shorter value stays whole.
    std::string linea = d.uuid + " · " + d.rfc_emisor + " · " + d.fecha_emision.substr(0, 10);
    // A cancelled document with no stored date still gets its line, marked "(sin fecha)".
    if (cancelados) linea += " · cancelado el " + d.fecha_cancelacion.value_or("(sin fecha)");
    if (montos) linea += " · SAT " + d.monto_sat.value_or("—") + " · guardado " + d.total.value_or("—");
    out.push_back(std::move(linea));
  }
}

}  // namespace

std::vector<std::string> lineas_detalle(const metadatos::Completitud& c) {
  std::vector<std::string> out;
  // The four lists always appear in this order. Only cancelled documents carry their cancellation
  // date, and only amount differences carry SAT's amount beside the stored total.
  agregar_lista(out, "Faltantes", c.faltantes, false, false);
  agregar_lista(out, "Cancelados", c.cancelados, true, false);
  agregar_lista(out, "No listados por el SAT", c.no_listados, false, false);
  agregar_lista(out, "Diferencias de monto", c.diferencias, false, true);
  return out;
}

}  // namespace orvanta::cotejo_view
