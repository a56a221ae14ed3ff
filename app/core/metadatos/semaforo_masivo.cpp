#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>

#include <string>

#include "app/core/data/db.h"
#include "app/core/data/models.h"
#include "app/core/metadatos/metadatos_internal.h"
#include "app/core/metadatos/metadatos_service.h"

namespace orvanta::metadatos {

namespace interno {

log::Logger logger() {
  static log::Logger l = log::get("app.core.metadatos");
  return l;
}

std::string emisor_en_riesgo(const std::string& rfc_sql) {
  return "EXISTS (SELECT 1 FROM lista_69b l WHERE l.rfc = " + rfc_sql +
         " AND l.situacion IN ('Presunto', 'Definitivo'))";
}

}  // namespace interno

namespace {

using interno::emisor_en_riesgo;

// A status-service answer given after the stored row was last seen is the fresher fact.
constexpr const char* SERVICIO_MAS_RECIENTE =
    "(d.semaforo_origen = 'servicio' AND d.validated_at IS NOT NULL AND d.validated_at > m.ultima_vez)";

// Every document a stored row covers, in one statement per outcome; only rows whose columns change are
// written, so that a second run writes nothing. ?1 is the time, ?2 the code the status service writes.
std::string sql_cancelados() {
  return std::string(
             "UPDATE cfdi_documents AS d SET semaforo = 'rojo', validacion_mensaje = 'Cancelado', "
             "validacion_codigo = ?2, validacion_efos = CASE WHEN ") +
         emisor_en_riesgo("d.rfc_emisor") +
         " THEN '100' ELSE '200' END, semaforo_origen = 'metadatos', status = 'validated', validated_at = "
         "?1, "
         "updated_at = ?1 FROM sat_metadatos AS m WHERE m.uuid = UPPER(d.uuid_cfdi) AND m.estatus = '0' "
         "AND d.semaforo <> 'rojo' AND NOT " +
         SERVICIO_MAS_RECIENTE;
}

std::string sql_vigentes() {
  const std::string riesgo = emisor_en_riesgo("d.rfc_emisor");
  const std::string semaforo = "CASE WHEN " + riesgo + " THEN 'amarillo' ELSE 'verde' END";
  const std::string efos = "CASE WHEN " + riesgo + " THEN '100' ELSE '200' END";
  const std::string origen = "CASE WHEN " + riesgo + " THEN 'lista_69b' ELSE 'metadatos' END";
  return "UPDATE cfdi_documents AS d SET semaforo = " + semaforo + ", validacion_mensaje = 'Vigente', " +
         "validacion_codigo = ?2, validacion_efos = " + efos + ", semaforo_origen = " + origen +
         ", status = 'validated', validated_at = ?1, updated_at = ?1 FROM sat_metadatos AS m "
         "WHERE m.uuid = UPPER(d.uuid_cfdi) AND m.estatus = '1' AND d.semaforo <> 'rojo' AND NOT " +
         SERVICIO_MAS_RECIENTE + " AND (d.semaforo IS NOT " + semaforo + " OR d.validacion_efos IS NOT " +
         efos + " OR d.semaforo_origen IS NOT " + origen +
         " OR d.validacion_mensaje IS NOT 'Vigente' OR d.validacion_codigo IS NOT ?2 OR d.status <> "
         "'validated')";
}

// After the two above, a document still marked by the status service is one no row covers or one the
// service saw later; the list still decides whether its vigente issuer is a risk.
std::string sql_servicio_a_lista() {
  return "UPDATE cfdi_documents AS d SET semaforo = 'amarillo', validacion_efos = '100', "
         "semaforo_origen = 'lista_69b', updated_at = ?1 WHERE d.semaforo = 'verde' AND "
         "d.semaforo_origen = 'servicio' AND " +
         emisor_en_riesgo("d.rfc_emisor");
}

// The list made it amarillo and the issuer has left it (Desvirtuado, Sentencia Favorable or gone);
// what no stored row covers goes back to the status service's vigente.
std::string sql_lista_a_servicio() {
  return "UPDATE cfdi_documents AS d SET semaforo = 'verde', validacion_efos = '200', "
         "semaforo_origen = 'servicio', updated_at = ?1 WHERE d.semaforo = 'amarillo' AND "
         "d.semaforo_origen = 'lista_69b' AND NOT " +
         emisor_en_riesgo("d.rfc_emisor");
}

}  // namespace

std::int64_t aplicar_semaforo() {
  const std::string ahora = models::now_utc();
  const std::int64_t cambiados = db::with_write_retry([&](db::Session& s) {
    auto& db = s.db();
    std::int64_t n = 0;
    for (const std::string& sql :
         {sql_cancelados(), sql_vigentes(), sql_servicio_a_lista(), sql_lista_a_servicio()}) {
      SQLite::Statement st(db, sql);
      st.bind(1, ahora);
      if (st.getBindParameterCount() >= 2) st.bind(2, interno::CODIGO_ENCONTRADO);
      n += st.exec();
    }
    return n;
  });
  if (cambiados > 0)
    interno::logger()->info("Semáforo por metadatos y lista 69-B: {} documentos cambiados", cambiados);
  return cambiados;
}

std::int64_t documentos_en_69b() {
  auto s = db::get_session();
  SQLite::Statement st(s.db(),
                       "SELECT COUNT(*) FROM cfdi_documents d WHERE " + emisor_en_riesgo("d.rfc_emisor"));
  st.executeStep();
  return st.getColumn(0).getInt64();
}

}  // namespace orvanta::metadatos
