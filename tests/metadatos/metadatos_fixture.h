/*
 * Helpers for the metadatos tests that write rows with plain SQL into cfdi_documents, rfcs and
 * sat_solicitudes. They also store metadata records through metadatos::Guardado, replace the 69-B
 * list, and read back a document's semáforo columns. Writes go through db::with_write_retry and
 * reads through db::get_session, so a test's database (TempDatabase in each fixture) must exist
 * before any helper is called.
 */
#pragma once

// Documents, RFCs, requests and metadata records written straight into a test database: the store and
// the semáforo only read these tables, so a row is the smallest fixture that shows a fault.

#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>

#include <optional>
#include <string>

#include "app/core/data/db.h"
#include "app/core/metadatos/lista_69b.h"
#include "app/core/metadatos/metadatos_service.h"
#include "app/core/sat/paquete_metadatos.h"

namespace orvanta::test::metadatos_fixture {

// Fills every field, with names derived from the RFCs ("Emisor " plus the issuer) so tests can
// predict them. The emission and certification dates are equal; the defaults are estatus "1" and
// no cancellation date.
inline paquete_metadatos::Registro registro(const std::string& uuid, const std::string& emisor,
                                            const std::string& receptor, const std::string& fecha,
                                            const std::string& monto, const std::string& estatus = "1",
                                            const std::string& fecha_cancelacion = "") {
  paquete_metadatos::Registro r;
  r.uuid = uuid;
  r.rfc_emisor = emisor;
  r.nombre_emisor = "Emisor " + emisor;
  r.rfc_receptor = receptor;
  r.nombre_receptor = "Receptor " + receptor;
  r.rfc_pac = "SAT970701NN3";
  r.fecha_emision = fecha;
  r.fecha_certificacion = fecha;
  r.monto = monto;
  r.efecto = "I";
  r.estatus = estatus;
  r.fecha_cancelacion = fecha_cancelacion;
  r.archivo = "metadatos.txt";
  return r;
}

// Feeds the records to one Guardado in the given order, then returns terminar()'s counts; order
// matters because a UUID's later row wins.
inline metadatos::ResultadoGuardado guardar(const std::vector<paquete_metadatos::Registro>& registros,
                                            const std::string& id_solicitud = "sol-1") {
  metadatos::Guardado g(id_solicitud);
  for (const auto& r : registros) g.agregar(r);
  return g.terminar();
}

// The defaults match an imported document that has not been validated: total 100.00, semáforo
// pendiente, status pending, and no origin or validation time.
struct Documento {
  std::string uuid;
  std::string emisor;
  std::string receptor;
  std::string fecha;  // ISO, as import stores it
  std::string total = "100.00";
  std::string semaforo = "pendiente";
  std::optional<std::string> origen{};
  std::optional<std::string> validated_at{};
  std::string status = "pending";
};

// The UUID is bound as both id and uuid_cfdi through ?1. An absent optional is bound as NULL by
// calling bind with the index alone.
inline void insertar(const Documento& d) {
  db::with_write_retry([&](db::Session& s) {
    SQLite::Statement st(
        s.db(),
        "INSERT INTO cfdi_documents (id, uuid_cfdi, rfc_emisor, rfc_receptor, total, fecha_emision, "
        "impuestos_json, status, semaforo, semaforo_origen, validated_at, created_at, updated_at) "
        "VALUES (?1, ?1, ?2, ?3, ?4, ?5, '{}', ?6, ?7, ?8, ?9, '2024-01-01', '2024-01-01')");
    st.bind(1, d.uuid);
    st.bind(2, d.emisor);
    st.bind(3, d.receptor);
    st.bind(4, d.total);
    st.bind(5, d.fecha);
    st.bind(6, d.status);
    st.bind(7, d.semaforo);
    if (d.origen)
      st.bind(8, *d.origen);
    else
      st.bind(8);
    if (d.validated_at)
      st.bind(9, *d.validated_at);
    else
      st.bind(9);
    st.exec();
  });
}

// is_active is stored as 1 or 0; the monthly summary counts only active RFCs.
inline void insertar_rfc(const std::string& id, const std::string& rfc, bool activo = true) {
  db::with_write_retry([&](db::Session& s) {
    SQLite::Statement st(
        s.db(),
        "INSERT INTO rfcs (id, rfc, razon_social, tipo, regimenes_json, is_active, created_at) "
        "VALUES (?, ?, 'Cliente', 'ambos', '[]', ?, '2024-01-01')");
    st.bind(1, id);
    st.bind(2, rfc);
    st.bind(3, activo ? 1 : 0);
    st.exec();
  });
}

// A stored request of `tipo_solicitud` over [inicio, fin] ("YYYY-MM-DDThh:mm:ss").
inline void insertar_solicitud(const std::string& id, const std::string& rfc_id, const std::string& rfc,
                               const std::string& tipo, const std::string& inicio, const std::string& fin,
                               const std::string& tipo_solicitud = "Metadata",
                               const std::string& estado = "descargada") {
  db::with_write_retry([&](db::Session& s) {
    SQLite::Statement st(
        s.db(),
        "INSERT INTO sat_solicitudes (id_solicitud, rfc_id, rfc, tipo, fecha_inicial, fecha_final, "
        "estado, numero_cfdis, paquetes_json, descargados_json, created_at, updated_at, intentos, "
        "tipo_solicitud) VALUES (?, ?, ?, ?, ?, ?, ?, 0, '[]', '[]', '2024-01-01', '2024-01-01', 0, ?)");
    st.bind(1, id);
    st.bind(2, rfc_id);
    st.bind(3, rfc);
    st.bind(4, tipo);
    st.bind(5, inicio);
    st.bind(6, fin);
    st.bind(7, estado);
    st.bind(8, tipo_solicitud);
    st.exec();
  });
}

inline lista_69b_archivo::Contribuyente contribuyente(const std::string& rfc, const std::string& situacion,
                                                      const std::string& nombre = "Simuladora SA") {
  // Besides the parsed fields, each entry carries the raw column map keyed by the published file's
  // header names.
  return {rfc,
          nombre,
          situacion,
          {{"RFC", rfc}, {"Nombre del Contribuyente", nombre}, {"Situación del contribuyente", situacion}}};
}

// Fixes actualizada_al and passes the same origen as both arguments of reemplazar.
inline lista_69b::Resultado lista(const std::vector<lista_69b_archivo::Contribuyente>& contribuyentes,
                                  const std::string& origen = "prueba.csv") {
  lista_69b_archivo::Lista l;
  l.actualizada_al = "Información actualizada al 15 de enero de 2024";
  l.contribuyentes = contribuyentes;
  return lista_69b::reemplazar(l, origen, origen);
}

struct Semaforo {
  std::string semaforo;
  std::optional<std::string> mensaje, codigo, efos, origen, status, validated_at;
};

// Matches uuid_cfdi exactly, so case matters. A missing document gives a default Semaforo: empty
// semáforo and every optional empty.
inline Semaforo semaforo_de(const std::string& uuid) {
  auto s = db::get_session();
  SQLite::Statement st(
      s.db(),
      "SELECT semaforo, validacion_mensaje, validacion_codigo, validacion_efos, semaforo_origen, "
      "status, validated_at FROM cfdi_documents WHERE uuid_cfdi = ?");
  st.bind(1, uuid);
  if (!st.executeStep()) return {};
  auto opt = [&](int i) -> std::optional<std::string> {
    if (st.getColumn(i).isNull()) return std::nullopt;
    return st.getColumn(i).getString();
  };
  return {st.getColumn(0).getString(), opt(1), opt(2), opt(3), opt(4), opt(5), opt(6)};
}

// Returns the first column of the first row as a 64-bit integer; the tests pass COUNT(*) queries.
inline std::int64_t contar(const std::string& sql) {
  auto s = db::get_session();
  return s.db().execAndGet(sql).getInt64();
}

}  // namespace orvanta::test::metadatos_fixture
