#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "app/core/base/errors.h"
#include "app/core/base/json.h"
#include "app/core/base/text.h"
#include "app/core/data/db.h"
#include "app/core/data/models.h"
#include "app/core/metadatos/metadatos_internal.h"
#include "app/core/metadatos/metadatos_service.h"

namespace orvanta::metadatos {
namespace {

using paquete_metadatos::ESTATUS_CANCELADO;
using paquete_metadatos::ESTATUS_VIGENTE;
using paquete_metadatos::Registro;

// Rows written per transaction. SAT's UUIDs are random, so every batch touches pages all over the
// key's index and each commit rewrites them (and journals them): few large commits cost far less than
// many small ones. 50,000 pending records hold some 40 MB.
constexpr std::size_t LOTE = 50'000;
// The page cache the writing connection keeps while a package is stored (KB, as SQLite's negative
// cache_size reads it): the index pages of a batch stay in memory between its reads and its writes.
constexpr int CACHE_KB = 64 * 1024;

constexpr const char* SQL_ANTERIOR =
    "SELECT estatus, fecha_cancelacion, primera_vez, ultima_vez FROM sat_metadatos WHERE uuid = ?";

// A UUID not stored yet (most of a first package): one statement, no lookup before it.
constexpr const char* SQL_NUEVO =
    "INSERT OR IGNORE INTO sat_metadatos (uuid, rfc_emisor, nombre_emisor, rfc_receptor, nombre_receptor, "
    "rfc_pac, fecha_emision, fecha_certificacion, monto, efecto, estatus, fecha_cancelacion, "
    "rfc_a_cuenta_terceros, nombre_a_cuenta_terceros, extra_json, id_solicitud, primera_vez, ultima_vez) "
    "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14, ?15, ?16, ?17, ?17)";

constexpr const char* SQL_ACTUALIZAR =
    "UPDATE sat_metadatos SET rfc_emisor = ?2, nombre_emisor = ?3, rfc_receptor = ?4, nombre_receptor = ?5, "
    "rfc_pac = ?6, fecha_emision = ?7, fecha_certificacion = ?8, monto = ?9, efecto = ?10, estatus = ?11, "
    "fecha_cancelacion = ?12, rfc_a_cuenta_terceros = ?13, nombre_a_cuenta_terceros = ?14, extra_json = ?15, "
    "id_solicitud = ?16, ultima_vez = ?17 WHERE uuid = ?1";

constexpr const char* SQL_CAMBIO =
    "INSERT INTO sat_metadatos_cambios (uuid, estatus_anterior, estatus_nuevo, fecha_cancelacion, "
    "id_solicitud, "
    "registrado_at) VALUES (?, ?, ?, ?, ?, ?)";

void bind_texto(SQLite::Statement& st, int i, const std::string& v) {
  if (v.empty())
    st.bind(i);
  else
    st.bind(i, v);
}

std::string extra_json(const Registro& r) {
  if (r.extra.empty()) return {};
  json::Json o = json::Json::object();
  for (const auto& [k, v] : r.extra) o[k] = v;
  return json::dump(o);
}

// The record's columns as both statements above number them.
void bind_fila(SQLite::Statement& st, const Registro& r, const std::string& estatus,
               const std::string& fecha_cancelacion, const std::string& id_solicitud,
               const std::string& sello) {
  st.reset();
  st.bind(1, r.uuid);
  st.bind(2, text::upper(text::trim(r.rfc_emisor)));
  bind_texto(st, 3, r.nombre_emisor);
  st.bind(4, text::upper(text::trim(r.rfc_receptor)));
  bind_texto(st, 5, r.nombre_receptor);
  bind_texto(st, 6, r.rfc_pac);
  bind_texto(st, 7, r.fecha_emision);
  bind_texto(st, 8, r.fecha_certificacion);
  bind_texto(st, 9, r.monto);
  bind_texto(st, 10, r.efecto);
  st.bind(11, estatus);
  bind_texto(st, 12, fecha_cancelacion);
  bind_texto(st, 13, r.rfc_a_cuenta_terceros);
  bind_texto(st, 14, r.nombre_a_cuenta_terceros);
  bind_texto(st, 15, extra_json(r));
  bind_texto(st, 16, id_solicitud);
  st.bind(17, sello);
}

struct Cuentas {
  std::int64_t registros = 0, nuevos = 0, cancelaciones = 0;
};

}  // namespace

struct Guardado::Estado {
  std::string id_solicitud;
  // Every row this package writes carries it as ultima_vez (and primera_vez when new): a row already
  // carrying it was listed earlier in the same package.
  std::string sello = models::now_utc();
  std::vector<Registro> pendientes;
  Cuentas cuentas;
  std::vector<paquete_metadatos::Aviso> avisos;

  void escribir();
  struct Sentencias {
    SQLite::Statement nuevo, anterior, actualizar, cambio;
  };
  void escribir_uno(SQLite::Database& db, Sentencias& st, const Registro& r, Cuentas& c);
};

// r.uuid is already upper case (escribir).
void Guardado::Estado::escribir_uno(SQLite::Database& db, Sentencias& st, const Registro& r, Cuentas& c) {
  bind_fila(st.nuevo, r, r.estatus, r.fecha_cancelacion, id_solicitud, sello);
  st.nuevo.exec();
  if (db.getChanges() == 1) {
    ++c.nuevos;
    ++c.registros;
    return;
  }
  st.anterior.reset();
  st.anterior.bind(1, r.uuid);
  if (!st.anterior.executeStep())
    throw RuntimeError("No se pudo guardar el CFDI " + r.uuid + " de los metadatos");
  const std::string estatus_antes = st.anterior.getColumn(0).getString();
  const std::string fecha_cancelacion_antes = st.anterior.getColumn(1).getString();
  const bool nuevo_en_paquete = st.anterior.getColumn(2).getString() == sello;
  const bool ya_listado = st.anterior.getColumn(3).getString() == sello;
  st.anterior.reset();
  // A UUID listed twice in one package counts once; its later row wins.
  if (!ya_listado) ++c.registros;
  std::string estatus = r.estatus, fecha_cancelacion = r.fecha_cancelacion;
  if (!nuevo_en_paquete && estatus_antes == ESTATUS_CANCELADO && estatus != ESTATUS_CANCELADO) {
    // Cancellation is final at SAT: a later file that lists the document as vigente is wrong.
    interno::logger()->warn(
        "El archivo de metadatos de la solicitud {} lista como vigente el CFDI {}, ya "
        "cancelado el {}; se conserva la cancelación",
        id_solicitud, r.uuid, fecha_cancelacion_antes);
    estatus = std::string(ESTATUS_CANCELADO);
    fecha_cancelacion = fecha_cancelacion_antes;
  } else if (!nuevo_en_paquete && estatus_antes == ESTATUS_VIGENTE && estatus == ESTATUS_CANCELADO) {
    ++c.cancelaciones;
    st.cambio.reset();
    st.cambio.bind(1, r.uuid);
    st.cambio.bind(2, estatus_antes);
    st.cambio.bind(3, estatus);
    bind_texto(st.cambio, 4, fecha_cancelacion);
    st.cambio.bind(5, id_solicitud);
    st.cambio.bind(6, sello);
    st.cambio.exec();
    interno::logger()->info(
        "CFDI {} cancelado según los metadatos de la solicitud {} (fecha de cancelación: {})", r.uuid,
        id_solicitud, fecha_cancelacion.empty() ? "sin fecha" : fecha_cancelacion);
  }
  bind_fila(st.actualizar, r, estatus, fecha_cancelacion, id_solicitud, sello);
  st.actualizar.exec();
}

void Guardado::Estado::escribir() {
  if (pendientes.empty()) return;
  // In key order the batch walks the UUID index page after page instead of jumping about it; a stable
  // sort keeps a UUID's later row after its earlier one, so the later still wins.
  for (auto& r : pendientes) r.uuid = text::upper(text::trim(r.uuid));
  std::stable_sort(pendientes.begin(), pendientes.end(),
                   [](const Registro& a, const Registro& b) { return a.uuid < b.uuid; });
  // Counted apart and added only once the batch commits: a retried batch starts over.
  Cuentas lote = db::with_write_retry([&](db::Session& s) {
    Cuentas c;
    auto& db = s.db();
    db.exec("PRAGMA cache_size = -" + std::to_string(CACHE_KB));
    Sentencias st{SQLite::Statement(db, SQL_NUEVO), SQLite::Statement(db, SQL_ANTERIOR),
                  SQLite::Statement(db, SQL_ACTUALIZAR), SQLite::Statement(db, SQL_CAMBIO)};
    for (const auto& r : pendientes) escribir_uno(db, st, r, c);
    return c;
  });
  cuentas.registros += lote.registros;
  cuentas.nuevos += lote.nuevos;
  cuentas.cancelaciones += lote.cancelaciones;
  pendientes.clear();
}

Guardado::Guardado(std::string id_solicitud) : estado_(new Estado) {
  estado_->id_solicitud = std::move(id_solicitud);
  estado_->pendientes.reserve(LOTE);
}

Guardado::~Guardado() { delete estado_; }

void Guardado::agregar(const Registro& r) {
  const std::string uuid = text::trim(r.uuid);
  if (uuid.empty() || (r.estatus != ESTATUS_VIGENTE && r.estatus != ESTATUS_CANCELADO)) {
    // A row without its key or a status SAT does not write cannot be stored; it is reported, not lost.
    estado_->avisos.push_back({r.archivo, r.linea,
                               uuid.empty()
                                   ? "Registro sin UUID: no se guardó"
                                   : "Registro con estatus desconocido \"" + r.estatus + "\": no se guardó"});
    return;
  }
  estado_->pendientes.push_back(r);
  if (estado_->pendientes.size() >= LOTE) estado_->escribir();
}

ResultadoGuardado Guardado::terminar() {
  estado_->escribir();
  ResultadoGuardado r;
  r.registros = estado_->cuentas.registros;
  r.nuevos = estado_->cuentas.nuevos;
  r.cancelaciones = estado_->cuentas.cancelaciones;
  r.avisos = estado_->avisos;
  r.semaforos = aplicar_semaforo();
  return r;
}

ResultadoGuardado guardar_paquete(const std::filesystem::path& zip, const std::string& id_solicitud) {
  Guardado g(id_solicitud);
  const auto resumen = paquete_metadatos::leer_zip(zip, [&](const Registro& r) { g.agregar(r); });
  ResultadoGuardado r = g.terminar();
  r.avisos.insert(r.avisos.begin(), resumen.avisos.begin(), resumen.avisos.end());
  r.errores = resumen.errores;
  interno::logger()->info(
      "Metadatos de la solicitud {}: {} registros ({} nuevos, {} cancelaciones), {} semáforos", id_solicitud,
      r.registros, r.nuevos, r.cancelaciones, r.semaforos);
  return r;
}

json::Json to_json(const ResultadoGuardado& r) {
  json::Json avisos = json::Json::array();
  for (const auto& a : r.avisos)
    avisos.push_back({{"archivo", a.archivo}, {"linea", a.linea}, {"mensaje", a.mensaje}});
  return {{"registros", r.registros}, {"nuevos", r.nuevos}, {"cancelaciones", r.cancelaciones},
          {"semaforos", r.semaforos}, {"avisos", avisos},   {"errores", r.errores}};
}

}  // namespace orvanta::metadatos
