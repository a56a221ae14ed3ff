/*
 * Asks SAT, through sat_validator, about stored CFDI documents and writes back either a semaforo
 * or an error status. validar_documento handles one document: it reads the row, ends that read
 * before the slow query, then updates only the validation columns in a new transaction.
 * validar_lote and validar_pendientes collect the ids of pending documents. validar_ids runs
 * validar_documento on each and tallies the outcomes in ValidationStats. validar_lote then stores
 * those totals on its batch row.
 */
#include "app/core/services/validation_service.h"

#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>

#include <algorithm>
#include <optional>

#include "app/core/db.h"
#include "app/core/errors.h"
#include "app/core/log.h"
#include "app/core/models.h"
#include "app/core/store.h"

namespace orvanta::validation_service {
namespace {

log::Logger logger() {
  static log::Logger l = log::get("app.core.services.validation_service");
  return l;
}

// An absent value is bound as SQL NULL.
void bind_text(SQLite::Statement& st, int index, const std::optional<std::string>& value) {
  if (value)
    st.bind(index, *value);
  else
    st.bind(index);
}

// Only the columns a validation owns are written, so whatever else changed in the row while SAT was
// being asked survives.
int guardar_exito(SQLite::Database& db, const std::string& id, const sat_validator::Acuse& acuse,
                  const std::string& semaforo) {
  // Returns the number of rows changed, where 0 means the document no longer exists. validated_at
  // and updated_at get the same timestamp.
  SQLite::Statement st(
      db,
      "UPDATE cfdi_documents SET semaforo = ?, validacion_codigo = ?, validacion_mensaje = ?, "
      "validacion_efos = ?, status = 'validated', validated_at = ?, updated_at = ? WHERE id = ?");
  const std::string now = models::_now_utc();
  st.bind(1, semaforo);
  st.bind(2, acuse.codigo_estatus);
  bind_text(st, 3, acuse.estado);
  bind_text(st, 4, acuse.validacion_efos);
  st.bind(5, now);
  st.bind(6, now);
  st.bind(7, id);
  return st.exec();
}

void guardar_error(db::Session& session, const std::string& id, const std::string& mensaje) {
  try {
    // The rollback discards whatever the failed attempt left open, so the error status is written
    // in a transaction of its own.
    session.rollback();
    SQLite::Statement st(
        session.db(),
        "UPDATE cfdi_documents SET status = 'error', error_message = ?, updated_at = ? WHERE id = ?");
    st.bind(1, mensaje);
    st.bind(2, models::_now_utc());
    st.bind(3, id);
    st.exec();
    session.commit();
  } catch (const std::exception& e) {
    // The caller still gets the original failure; this one must not vanish either.
    logger()->warn("No se pudo registrar el error del doc {}: {}", id, e.what());
  }
}

std::vector<std::string> ids_de(SQLite::Statement& st) {
  std::vector<std::string> ids;
  while (st.executeStep()) ids.push_back(st.getColumn(0).getString());
  return ids;
}

ValidationStats validar_ids(const std::vector<std::string>& ids, const sat_validator::Options& consulta,
                            const Progress& progress) {
  ValidationStats stats;
  stats.total = static_cast<std::int64_t>(ids.size());
  // Progress first reports 0 of total, then reports after every id.
  if (progress) progress(0, stats.total);
  std::int64_t hechos = 0;
  for (const auto& id : ids) {
    try {
      std::string semaforo = validar_documento(id, consulta);
      ++stats.validados;
      stats.contar(semaforo);
    } catch (const std::exception& e) {
      ++stats.errores;
      stats.contar("pendiente");
      logger()->warn("Error validando doc {}: {}", id, e.what());
    }
    if (progress) progress(++hechos, stats.total);
  }
  return stats;
}

}  // namespace

std::int64_t ValidationStats::semaforo(std::string_view nombre) const {
  // Linear search over the few entries; a name never counted gives 0.
  for (const auto& [k, v] : por_semaforo)
    if (k == nombre) return v;
  return 0;
}

void ValidationStats::contar(const std::string& semaforo) {
  // Entries keep the order in which each name was first counted. Counting "pendiente" twice leaves
  // one entry with 2.
  auto it = std::find_if(por_semaforo.begin(), por_semaforo.end(),
                         [&](const auto& p) { return p.first == semaforo; });
  if (it == por_semaforo.end())
    por_semaforo.emplace_back(semaforo, 1);
  else
    ++it->second;
}

json::Json ValidationStats::to_json() const {
  json::Json por = json::Json::object();
  for (const auto& [k, v] : por_semaforo) por[k] = v;
  return json::Json{{"total", total}, {"validados", validados}, {"errores", errores}, {"por_semaforo", por}};
}

std::string validar_documento(const std::string& document_id, const sat_validator::Options& consulta) {
  // A wrong setting is the caller's mistake, not the document's: nothing is stored for it.
  sat_validator::check_options(consulta);
  // A session with the default intent, used first for the read and later for the write.
  db::Session session = db::get_session();
  auto doc = store::get<models::CfdiDocument>(session.db(), document_id);
  if (!doc) throw ValueError("Documento no encontrado.");
  if (!doc->expresion_impresa || doc->expresion_impresa->empty()) {
    throw ValueError("El documento no tiene expresión impresa (XML sin timbre).");
  }
  // Without a rollback the read above would keep its lock for the whole query (minutes, with
  // retries), and every other writer of the program would give up after its 5-second wait.
  session.rollback();

  try {
    sat_validator::Acuse acuse = sat_validator::consultar_cfdi(*doc->expresion_impresa, consulta);
    std::string semaforo = sat_validator::calcular_semaforo(acuse);
    // If the row was deleted during the query, the ValueError thrown here still goes through
    // guardar_error, which then updates nothing, and is rethrown.
    if (guardar_exito(session.db(), document_id, acuse, semaforo) == 0) {
      throw ValueError("Documento no encontrado.");
    }
    session.commit();
    return semaforo;
  } catch (const std::exception& e) {
    guardar_error(session, document_id, e.what());
    // Rethrown so that validar_ids counts the document as an error.
    throw;
  }
}

ValidationStats validar_lote(const std::string& batch_id, const sat_validator::Options& consulta,
                             const Progress& progress) {
  // The options are checked once, before anything is read, so a bad setting throws before any
  // document or the batch row is touched.
  sat_validator::check_options(consulta);
  std::vector<std::string> ids;
  {
    db::Session session = db::get_session();
    // Only 'pending' documents are picked, so documents already validated or marked 'error' are
    // not retried here.
    SQLite::Statement st(session.db(),
                         "SELECT id FROM cfdi_documents WHERE batch_id = ? AND status = 'pending'");
    st.bind(1, batch_id);
    ids = ids_de(st);
  }

  ValidationStats stats = validar_ids(ids, consulta, progress);

  db::Session session = db::get_session();
  SQLite::Statement st(
      session.db(),
      "UPDATE validation_batches SET processed_documents = ?, success_count = ?, error_count = ?, "
      "status = ?, completed_at = ? WHERE id = ?");
  // processed counts every id selected, whether it was validated or failed.
  st.bind(1, static_cast<int64_t>(stats.validados + stats.errores));
  st.bind(2, static_cast<int64_t>(stats.validados));
  st.bind(3, static_cast<int64_t>(stats.errores));
  // A batch with no pending documents ends "completed" with all counts at zero.
  st.bind(4, stats.errores == 0 ? "completed" : "partial");
  st.bind(5, models::_now_utc());
  st.bind(6, batch_id);
  st.exec();
  session.commit();
  return stats;
}

ValidationStats validar_pendientes(std::int64_t limite, const sat_validator::Options& consulta,
                                   const Progress& progress) {
  sat_validator::check_options(consulta);
  std::vector<std::string> ids;
  // SQLite reads a negative LIMIT as "no limit"; at most a negative number of documents is none.
  if (limite > 0) {
    db::Session session = db::get_session();
    SQLite::Statement st(session.db(), "SELECT id FROM cfdi_documents WHERE status = 'pending' LIMIT ?");
    st.bind(1, static_cast<int64_t>(limite));
    ids = ids_de(st);
  }
  return validar_ids(ids, consulta, progress);
}

}  // namespace orvanta::validation_service
