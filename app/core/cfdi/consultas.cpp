/*
 * Answers the dashboard's read-only queries. The counters and the per-semáforo counts share one
 * session, and the latest documents come back as model rows through the store. The SQL text lives
 * in the header.
 */
#include "app/core/cfdi/consultas.h"

#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>

#include "app/core/data/db.h"
#include "app/core/data/store.h"

namespace orvanta::consultas {

std::string sql_documentos_recientes() {
  using Tabla = store::Table<models::CfdiDocument>;
  // Uses the same clause that `documentos_recientes` passes to `store::select`.
  return "SELECT " + store::columns<models::CfdiDocument>() + " FROM " + std::string(Tabla::name) + " " +
         CLAUSULA_RECIENTES;
}

ResumenTablero resumen_tablero() {
  ResumenTablero r;
  auto session = db::get_session();
  auto& db = session.db();
  // A query that yields no value counts as zero.
  r.total_docs = store::value<std::int64_t>(db, SQL_TOTAL_DOCS).value_or(0);
  r.total_rfcs = store::value<std::int64_t>(db, SQL_TOTAL_RFCS).value_or(0);
  r.total_lotes = store::value<std::int64_t>(db, SQL_TOTAL_LOTES).value_or(0);
  SQLite::Statement grouped(db, SQL_POR_SEMAFORO);
  while (grouped.executeStep()) {
    if (grouped.getColumn(0).isNull()) continue;
    r.por_semaforo[grouped.getColumn(0).getString()] = grouped.getColumn(1).getInt64();
  }
  return r;
}

std::vector<models::CfdiDocument> documentos_recientes(std::int64_t n) {
  auto session = db::get_session();
  return store::select<models::CfdiDocument>(session.db(), CLAUSULA_RECIENTES, n);
}

}  // namespace orvanta::consultas
