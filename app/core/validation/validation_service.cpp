#include "app/core/validation/validation_service.h"

#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>

#include <algorithm>
#include <optional>

#include "app/core/base/errors.h"
#include "app/core/base/log.h"
#include "app/core/data/db.h"
#include "app/core/data/models.h"
#include "app/core/data/store.h"

namespace orvanta::validation_service {
namespace {

log::Logger logger() {
  static log::Logger l = log::get("app.core.services.validation_service");
  return l;
}

using models::CfdiDocument;

// Only the columns a validation owns are written, so whatever else changed in the row while SAT was
// being asked survives. Returns the number of rows changed.
int guardar_exito(SQLite::Database& db, const std::string& id, const sat_validator::Acuse& acuse,
                  const std::string& semaforo) {
  CfdiDocument doc;
  doc.id = id;
  doc.semaforo = semaforo;
  doc.validacion_codigo = acuse.codigo_estatus;
  doc.validacion_mensaje = acuse.estado;
  doc.validacion_efos = acuse.validacion_efos;
  doc.status = "validated";
  doc.validated_at = models::now_utc();
  doc.updated_at = *doc.validated_at;
  doc.semaforo_origen = "servicio";
  return store::update_fields(
      db, doc,
      {&CfdiDocument::semaforo, &CfdiDocument::validacion_codigo, &CfdiDocument::validacion_mensaje,
       &CfdiDocument::validacion_efos, &CfdiDocument::status, &CfdiDocument::validated_at,
       &CfdiDocument::semaforo_origen, &CfdiDocument::updated_at});
}

void guardar_error(const std::string& id, const std::string& mensaje) {
  try {
    db::with_write_retry([&](db::Session& s) {
      CfdiDocument doc;
      doc.id = id;
      doc.status = "error";
      doc.error_message = mensaje;
      store::update_fields(s.db(), doc, {&CfdiDocument::status, &CfdiDocument::error_message});
    });
  } catch (const std::exception& e) {
    // The caller still gets the original failure; this one must not vanish either.
    logger()->warn("No se pudo registrar el error del doc {}: {}", id, e.what());
  }
}

ValidationStats validar_ids(const std::vector<std::string>& ids, const sat_validator::Options& consulta,
                            const Progress& progress, const cancel::Token* cancel) {
  ValidationStats stats;
  stats.total = static_cast<std::int64_t>(ids.size());
  if (progress) progress(0, stats.total);
  std::int64_t hechos = 0;
  for (const auto& id : ids) {
    if (cancel && cancel->pedida()) {
      stats.cancelado = true;
      logger()->info("Validación cancelada: {} de {} documentos", hechos, stats.total);
      break;
    }
    try {
      std::string semaforo = validar_documento(id, consulta);
      ++stats.validados;
      stats.contar(semaforo);
    } catch (const sat_validator::SinConexion& e) {
      stats.sin_conexion = e.motivo();
      logger()->warn("Validación detenida en el doc {}: no se pudo contactar al SAT: {}", id, e.motivo());
      break;
    } catch (const std::exception& e) {
      ++stats.errores;
      stats.contar("pendiente");
      logger()->warn("Error validando doc {}: {}", id, e.what());
    }
    if (progress) progress(++hechos, stats.total);
  }
  return stats;
}

// The batch's counters and status from what its documents now are, so that a run over the failed
// ones leaves the whole batch's account, not only that run's.
void recontar_lote(const std::string& batch_id) {
  db::with_write_retry([&](db::Session& s) {
    std::int64_t validados = 0, fallidos = 0, sin_validar = 0;
    SQLite::Statement st(s.db(),
                         "SELECT status, COALESCE(expresion_impresa, '') = '', COUNT(*) FROM cfdi_documents "
                         "WHERE batch_id = ? GROUP BY 1, 2");
    st.bind(1, batch_id);
    while (st.executeStep()) {
      const std::string status = st.getColumn(0).getString();
      const bool sin_expresion = st.getColumn(1).getInt() != 0;
      const std::int64_t n = st.getColumn(2).getInt64();
      if (status == "validated")
        validados += n;
      else if (status == "error" || sin_expresion)
        fallidos += n;  // a document without expression fails every run
      else
        sin_validar += n;
    }
    const std::string now = models::now_utc();
    store::Query(s.db(),
                 "UPDATE validation_batches SET processed_documents = ?, success_count = ?, error_count = ?, "
                 "status = ?, completed_at = ? WHERE id = ? AND status <> 'processing'")
        .exec(validados + fallidos, validados, fallidos,
              std::string(fallidos + sin_validar == 0 ? "completed" : "partial"), now, batch_id);
  });
}

}  // namespace

std::int64_t ValidationStats::semaforo(std::string_view nombre) const {
  for (const auto& [k, v] : por_semaforo)
    if (k == nombre) return v;
  return 0;
}

void ValidationStats::contar(const std::string& semaforo) {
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
  json::Json out{{"total", total}, {"validados", validados}, {"errores", errores}, {"por_semaforo", por}};
  if (cancelado) out["cancelado"] = true;
  if (sin_conexion) out["sin_conexion"] = *sin_conexion;
  if (cancelado || sin_conexion) out["sin_validar"] = sin_validar();
  return out;
}

std::string validar_documento(const std::string& document_id, const sat_validator::Options& consulta) {
  // A wrong setting is the caller's mistake, not the document's: nothing is stored for it.
  sat_validator::check_options(consulta);
  std::string expresion;
  {
    // Closed before SAT is asked: a read kept open for the whole query (minutes, with retries) would
    // hold its lock and a pooled connection all along.
    db::Session session = db::get_session();
    auto doc = store::get<models::CfdiDocument>(session.db(), document_id);
    if (!doc) throw ValueError("Documento no encontrado.");
    if (!doc->expresion_impresa || doc->expresion_impresa->empty()) {
      throw ValueError("El documento no tiene expresión impresa (XML sin timbre).");
    }
    expresion = *doc->expresion_impresa;
  }

  try {
    const sat_validator::Acuse acuse = sat_validator::consultar_cfdi(expresion, consulta);
    std::string semaforo = sat_validator::calcular_semaforo(acuse);
    db::with_write_retry([&](db::Session& s) {
      if (guardar_exito(s.db(), document_id, acuse, semaforo) == 0)
        throw ValueError("Documento no encontrado.");
    });
    return semaforo;
  } catch (const sat_validator::SinConexion&) {
    // Nothing was learnt about the document: it stays as it was, to be asked again.
    throw;
  } catch (const std::exception& e) {
    guardar_error(document_id, e.what());
    throw;
  }
}

ValidationStats validar_lote(const std::string& batch_id, const sat_validator::Options& consulta,
                             const Progress& progress, const cancel::Token* cancel) {
  sat_validator::check_options(consulta);
  std::vector<std::string> ids;
  {
    db::Session session = db::get_session();
    ids = store::value_list<std::string>(
        session.db(), "SELECT id FROM cfdi_documents WHERE batch_id = ? AND status IN ('pending', 'error')",
        batch_id);
  }
  ValidationStats stats = validar_ids(ids, consulta, progress, cancel);
  recontar_lote(batch_id);
  return stats;
}

ValidationStats validar_pendientes(std::int64_t limite, const sat_validator::Options& consulta,
                                   const Progress& progress, const cancel::Token* cancel) {
  sat_validator::check_options(consulta);
  std::vector<std::string> ids;
  // SQLite reads a negative LIMIT as "no limit"; at most a negative number of documents is none.
  if (limite > 0) {
    db::Session session = db::get_session();
    ids = store::value_list<std::string>(
        session.db(), "SELECT id FROM cfdi_documents WHERE status = 'pending' LIMIT ?", limite);
  }
  return validar_ids(ids, consulta, progress, cancel);
}

namespace {

bool nada_por_validar(SQLite::Database& db, const std::string& batch_id) {
  SQLite::Statement st(db, SQL_LOTE_PENDIENTE);
  st.bind(1, batch_id);
  return !st.executeStep();
}

}  // namespace

std::string sql_lotes_recientes() {
  using Tabla = store::Table<models::ValidationBatch>;
  return "SELECT " + store::columns<models::ValidationBatch>() + " FROM " + std::string(Tabla::name) + " " +
         CLAUSULA_LOTES_RECIENTES;
}

bool lote_validado(const std::string& batch_id) {
  auto session = db::get_session();
  return nada_por_validar(session.db(), batch_id);
}

std::vector<LoteReciente> lotes_recientes(std::int64_t n) {
  auto session = db::get_session();
  auto lotes = store::select<models::ValidationBatch>(session.db(), CLAUSULA_LOTES_RECIENTES, n);
  std::vector<LoteReciente> out;
  out.reserve(lotes.size());
  for (auto& b : lotes) {
    LoteReciente r;
    // A batch its import still fills is not validated from the list.
    r.por_validar = b.status != "processing" && !nada_por_validar(session.db(), b.id);
    r.lote = std::move(b);
    out.push_back(std::move(r));
  }
  return out;
}

}  // namespace orvanta::validation_service
