// The configurations of the automatic downloads, in the table download_configs that this module keeps
// itself.
#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>

#include "app/core/base/errors.h"
#include "app/core/custody/fiel_service.h"
#include "app/core/custody/rfc_service.h"
#include "app/core/data/db.h"
#include "app/core/data/models.h"
#include "app/core/data/store.h"
#include "app/core/download/download_scheduler.h"

namespace orvanta::download_scheduler {
namespace {

// Not part of the schema made at start-up: the module keeps its own table and creates it before each
// use. No reference to rfcs: a configuration outlives its RFC and then records the pipeline's error.
constexpr const char* CREAR_TABLA =
    "CREATE TABLE IF NOT EXISTS download_configs ("
    "id TEXT PRIMARY KEY, "
    "rfc_id TEXT NOT NULL, "
    "rfc TEXT NOT NULL, "
    "tipo TEXT NOT NULL, "
    "frecuencia TEXT NOT NULL, "
    "activo INTEGER DEFAULT 1, "
    "ultima_ejecucion TEXT, "
    "ultimo_resultado TEXT, "
    "metadatos INTEGER DEFAULT 0)";

constexpr const char* COLUMNAS =
    "SELECT id, rfc_id, rfc, tipo, frecuencia, activo, ultima_ejecucion, ultimo_resultado, metadatos FROM "
    "download_configs ";

// Columns added after the table's first version, for a table made before them.
bool falta_columna_metadatos(SQLite::Database& db) {
  return !store::value<int>(db,
                            "SELECT 1 FROM pragma_table_info('download_configs') WHERE name = 'metadatos'");
}

// The table as this version uses it: made when absent, its later columns added to an older one.
void preparar_tabla(SQLite::Database& db) {
  db.exec(CREAR_TABLA);
  if (falta_columna_metadatos(db))
    db.exec("ALTER TABLE download_configs ADD COLUMN metadatos INTEGER DEFAULT 0");
}

std::optional<std::string> texto_opcional(SQLite::Statement& st, int i) {
  auto col = st.getColumn(i);
  if (col.isNull()) return std::nullopt;
  std::string v = col.getString();
  if (v.empty()) return std::nullopt;
  return v;
}

DownloadConfig leer_fila(SQLite::Statement& st) {
  DownloadConfig c;
  c.id = st.getColumn(0).getString();
  c.rfc_id = st.getColumn(1).getString();
  c.rfc = st.getColumn(2).getString();
  c.tipo = st.getColumn(3).getString();
  c.frecuencia = st.getColumn(4).getString();
  c.activo = st.getColumn(5).isNull() || st.getColumn(5).getInt64() != 0;
  c.ultima_ejecucion = texto_opcional(st, 6);
  c.ultimo_resultado = texto_opcional(st, 7);
  c.metadatos = !st.getColumn(8).isNull() && st.getColumn(8).getInt64() != 0;
  return c;
}

std::optional<DownloadConfig> buscar(SQLite::Database& db, const std::string& id) {
  SQLite::Statement st(db, std::string(COLUMNAS) + "WHERE id = ?");
  st.bind(1, id);
  if (!st.executeStep()) return std::nullopt;
  return leer_fila(st);
}

}  // namespace

json::Json to_json(const DownloadConfig& c) {
  return json::Json{{"id", c.id},
                    {"rfc_id", c.rfc_id},
                    {"rfc", c.rfc},
                    {"tipo", c.tipo},
                    {"frecuencia", c.frecuencia},
                    {"activo", c.activo},
                    {"ultima_ejecucion", json::or_null(c.ultima_ejecucion)},
                    {"ultimo_resultado", json::or_null(c.ultimo_resultado)},
                    {"metadatos", c.metadatos}};
}

std::vector<DownloadConfig> listar_configs() {
  const auto leer = [](SQLite::Database& db) {
    SQLite::Statement st(db, std::string(COLUMNAS) + "ORDER BY rfc");
    std::vector<DownloadConfig> out;
    while (st.executeStep()) out.push_back(leer_fila(st));
    return out;
  };
  {
    auto session = db::get_session();
    if (store::value<int>(session.db(),
                          "SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = 'download_configs'") &&
        !falta_columna_metadatos(session.db()))
      return leer(session.db());
  }
  // The first use ever, or the first of this version on an older table: the table is made or brought
  // up to date by a writer in its turn, not by this reading session.
  return db::with_write_retry([&](db::Session& s) {
    preparar_tabla(s.db());
    return leer(s.db());
  });
}

DownloadConfig crear_config(const std::string& rfc_id, const std::string& tipo, const std::string& frecuencia,
                            bool activo, bool metadatos) {
  auto rfc = rfc_service::obtener_rfc(rfc_id);
  if (!rfc) throw ValueError("RFC no encontrado.");
  if (tipo != "emitidos" && tipo != "recibidos") throw ValueError("tipo debe ser 'emitidos' o 'recibidos'");
  if (!dias_de(frecuencia)) throw ValueError("frecuencia debe ser diaria, semanal o mensual");
  if (auto motivo = motivo_sin_fiel_vigente(rfc->rfc, fiel_service::obtener_fiel(rfc_id), timeutil::now()))
    throw ValueError(*motivo);
  DownloadConfig c;
  c.id = models::new_uuid();
  c.rfc_id = rfc_id;
  c.rfc = rfc->rfc;
  c.tipo = tipo;
  c.frecuencia = frecuencia;
  c.activo = activo;
  c.metadatos = metadatos;
  db::with_write_retry([&](db::Session& s) {
    preparar_tabla(s.db());
    store::Query(s.db(),
                 "INSERT INTO download_configs (id, rfc_id, rfc, tipo, frecuencia, activo, ultima_ejecucion, "
                 "ultimo_resultado, metadatos) VALUES (?, ?, ?, ?, ?, ?, NULL, NULL, ?)")
        .exec(c.id, c.rfc_id, c.rfc, c.tipo, c.frecuencia, c.activo, c.metadatos);
  });
  return c;
}

DownloadConfig actualizar_config(const std::string& cfg_id, std::optional<bool> activo,
                                 const std::optional<std::string>& frecuencia,
                                 std::optional<bool> metadatos) {
  // Read and written in one unit of work: a configuration deleted meanwhile is not brought back, and a
  // run recorded meanwhile is not overwritten with the older values.
  return db::with_write_retry([&](db::Session& s) {
    preparar_tabla(s.db());
    auto c = buscar(s.db(), cfg_id);
    if (!c) throw ValueError("Configuración no encontrada.");
    if (activo) c->activo = *activo;
    if (frecuencia && dias_de(*frecuencia)) c->frecuencia = *frecuencia;
    if (metadatos) c->metadatos = *metadatos;
    store::Query(s.db(), "UPDATE download_configs SET activo = ?, frecuencia = ?, metadatos = ? WHERE id = ?")
        .exec(c->activo, c->frecuencia, c->metadatos, c->id);
    return *c;
  });
}

void eliminar_config(const std::string& cfg_id) {
  db::with_write_retry([&](db::Session& s) {
    preparar_tabla(s.db());
    store::Query(s.db(), "DELETE FROM download_configs WHERE id = ?").exec(cfg_id);
  });
}

namespace detail {

void update_resultado(const std::string& cfg_id, const std::string& resultado) {
  const std::string fecha = texto_fecha(hoy());
  db::with_write_retry([&](db::Session& s) {
    preparar_tabla(s.db());
    store::Query(s.db(),
                 "UPDATE download_configs SET ultima_ejecucion = ?, ultimo_resultado = ? WHERE id = ?")
        .exec(fecha, resultado, cfg_id);
  });
}

}  // namespace detail

}  // namespace orvanta::download_scheduler
