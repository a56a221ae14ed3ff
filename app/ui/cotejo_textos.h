#pragma once

// The texts and rules of the "Cotejo SAT" view, apart from Qt so that they read as plain functions:
// a row of the table from SAT's count against the documents held, what the buttons allow, the lines
// the actions end with and the 69-B list's status line.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "app/core/download/download_service.h"
#include "app/core/metadatos/lista_69b.h"
#include "app/core/metadatos/metadatos_service.h"

namespace orvanta::cotejo_view {

inline constexpr const char* TEXTO_SIN_METADATOS = "Sin metadatos";
inline constexpr const char* TEXTO_CONSULTANDO =
    "Comparando lo que el SAT tiene con los documentos guardados...";
inline constexpr const char* TEXTO_SOLICITANDO_METADATOS = "Solicitando metadatos al SAT (puede tardar)...";
inline constexpr const char* TEXTO_DESCARGANDO_FALTANTES =
    "Solicitando los XML del mes al SAT (puede tardar)...";
inline constexpr const char* TEXTO_EXPORTANDO = "Exportando el cotejo...";
inline constexpr const char* TEXTO_ACTUALIZANDO_LISTA = "Actualizando la lista 69-B...";
inline constexpr const char* TEXTO_LISTA_SIN_DESCARGAR = "Lista 69-B: sin descargar";
inline constexpr const char* TEXTO_SIN_FILAS = "Elige un mes y pulsa «Consultar».";
inline constexpr const char* TEXTO_MES_SIN_RFC = "No hay RFC activos que comparar en ese mes.";
inline constexpr const char* TITULO_GUARDAR = "Guardar cotejo";
inline constexpr const char* TEXTO_GUARDADO_CANCELADO = "Guardado cancelado: no se guardó ningún archivo.";

// One row of the table: an RFC and a kind in the month.
struct Fila {
  std::string id;  // "{rfc_id}|{tipo}": a row keeps its place when the table is read again
  std::string rfc_id;
  std::string rfc;
  std::string razon_social;
  std::string tipo;         // "emitidos", "recibidos"
  std::string tipo_titulo;  // "Emitidos", "Recibidos"
  bool cubierto = false;
  std::string sat;  // SAT's count, or "Sin metadatos" when no stored metadata covers the month
  std::int64_t tenidos = 0;
  std::int64_t faltantes = 0;
  std::int64_t cancelados = 0;
  std::int64_t en_69b = 0;
  std::int64_t no_listados = 0;
  std::int64_t diferencias = 0;
};
Fila fila_cotejo(const metadatos::Completitud& c, const std::optional<std::string>& razon_social);

// What the buttons of the selected row allow while nothing else runs. "Descargar faltantes" has
// nothing to ask for when SAT's metadata covers the month and no document is missing; without
// metadata the missing ones are not known, so the request is offered.
struct Acciones {
  bool solicitar_metadatos = false;
  bool descargar_faltantes = false;
  bool exportar = false;
  bool operator==(const Acciones&) const = default;
};
Acciones acciones(const std::optional<Fila>& elegida, bool ocupado);

// "✅ Metadatos del SAT guardados: {n} registros, {c} cancelaciones nuevas, {s} semáforos
// actualizados." for a complete run; a stopped or incomplete one says so with the run's own message.
std::string texto_metadatos(const download_service::DownloadResult& r);

// "cotejo_{RFC}_{tipo}_{anio}_{mes:02}.xlsx"; what a file name cannot hold ("/", control characters)
// as "_".
std::string nombre_archivo(const std::string& rfc, const std::string& tipo, int anio, int mes);
// "✅ Cotejo guardado en {ruta}"
std::string texto_guardado(const std::string& ruta);

// "Lista 69-B: {n} contribuyentes, actualizada al {fecha}, leída {fecha}", without the part SAT's
// file did not give; "Lista 69-B: sin descargar" before the first list is stored.
std::string texto_estado_lista(const lista_69b::Estado& e);

// The month shown first: the one before `anio`/`mes` (January goes back to December).
std::pair<int, int> mes_anterior(int anio, int mes);

// "Seleccionado: {RFC} · {Tipo} · {mes:02}/{anio}"
std::string texto_seleccion(const Fila& f, int anio, int mes);

// One line per document of the selected row's lists, for the detail pane: "{uuid} · {emisor} ·
// {fecha} · {detalle}", with the list's title before its lines and nothing for an empty list.
std::vector<std::string> lineas_detalle(const metadatos::Completitud& c);

}  // namespace orvanta::cotejo_view
