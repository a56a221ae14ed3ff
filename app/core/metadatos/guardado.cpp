#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>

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

// Rows written per transaction: large enough that a million records are few commits, small enough
// that the pending records stay a few MB.
constexpr std::size_t LOTE = 5000;

constexpr const char* SQL_ANTERIOR =
    "SELECT estatus, fecha_cancelacion, primera_vez, ultima_vez FROM sat_metadatos WHERE uuid = ?";

constexpr const char* SQL_UPSERT =
    "INSERT INTO sat_metadatos (uuid, rfc_emisor, nombre_emisor, rfc_receptor, nombre_receptor, rfc_pac, "
    "fecha_emision, fecha_certificacion, monto, efecto, estatus, fecha_cancelacion, rfc_a_cuenta_terceros, "
    "nombre_a_cuenta_terceros, extra_json, id_solicitud, primera_vez, ultima_vez) "
    "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14, ?15, ?16, ?17, ?17) "
    "ON CONFLICT (uuid) DO UPDATE SET rfc_emisor = excluded.rfc_emisor, nombre_emisor = "
    "excluded.nombre_emisor, "
    "rfc_receptor = excluded.rfc_receptor, nombre_receptor = excluded.nombre_receptor, "
    "rfc_pac = excluded.rfc_pac, fecha_emision = excluded.fecha_emision, "
    "fecha_certificacion = excluded.fecha_certificacion, monto = excluded.monto, efecto = excluded.efecto, "
    "estatus = excluded.estatus, fecha_cancelacion = excluded.fecha_cancelacion, "
    "rfc_a_cuenta_terceros = excluded.rfc_a_cuenta_terceros, "
    "nombre_a_cuenta_terceros = excluded.nombre_a_cuenta_terceros, extra_json = excluded.extra_json, "
    "id_solicitud = excluded.id_solicitud, ultima_vez = excluded.ultima_vez";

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
  void escribir_uno(SQLite::Database& db, SQLite::Statement& anterior, SQLite::Statement& upsert,
                    SQLite::Statement& cambio, const Registro& r, Cuentas& c);
};

void Guardado::Estado::escribir_uno(SQLite::Database&, SQLite::Statement& anterior, SQLite::Statement& upsert,
                                    SQLite::Statement& cambio, const Registro& r, Cuentas& c) {
  const std::string uuid = text::upper(text::trim(r.uuid));
  anterior.reset();
  anterior.bind(1, uuid);
  bool existe = false, nuevo_en_paquete = false, ya_listado = false;
  std::string estatus_antes, fecha_cancelacion_antes;
  if (anterior.executeStep()) {
    existe = true;
    estatus_antes = anterior.getColumn(0).getString();
    fecha_cancelacion_antes = anterior.getColumn(1).getString();
    nuevo_en_paquete = anterior.getColumn(2).getString() == sello;
    ya_listado = anterior.getColumn(3).getString() == sello;
  }
  anterior.reset();
  std::string estatus = r.estatus, fecha_cancelacion = r.fecha_cancelacion;
  // A UUID listed twice in one package counts once; its later row wins.
  if (!existe) ++c.nuevos;
  if (!ya_listado) ++c.registros;
  const bool guardado_antes = existe && !nuevo_en_paquete;
  if (guardado_antes && estatus_antes == ESTATUS_CANCELADO && estatus != ESTATUS_CANCELADO) {
    // Cancellation is final at SAT: a later file that lists the document as vigente is wrong.
    interno::logger()->warn(
        "El archivo de metadatos de la solicitud {} lista como vigente el CFDI {}, ya "
        "cancelado el {}; se conserva la cancelación",
        id_solicitud, uuid, fecha_cancelacion_antes);
    estatus = std::string(ESTATUS_CANCELADO);
    fecha_cancelacion = fecha_cancelacion_antes;
  } else if (guardado_antes && estatus_antes == ESTATUS_VIGENTE && estatus == ESTATUS_CANCELADO) {
    ++c.cancelaciones;
    cambio.reset();
    cambio.bind(1, uuid);
    cambio.bind(2, estatus_antes);
    cambio.bind(3, estatus);
    bind_texto(cambio, 4, fecha_cancelacion);
    cambio.bind(5, id_solicitud);
    cambio.bind(6, sello);
    cambio.exec();
    interno::logger()->info(
        "CFDI {} cancelado según los metadatos de la solicitud {} (fecha de cancelación: {})", uuid,
        id_solicitud, fecha_cancelacion.empty() ? "sin fecha" : fecha_cancelacion);
  }
  upsert.reset();
  upsert.bind(1, uuid);
  upsert.bind(2, text::upper(text::trim(r.rfc_emisor)));
  bind_texto(upsert, 3, r.nombre_emisor);
  upsert.bind(4, text::upper(text::trim(r.rfc_receptor)));
  bind_texto(upsert, 5, r.nombre_receptor);
  bind_texto(upsert, 6, r.rfc_pac);
  bind_texto(upsert, 7, r.fecha_emision);
  bind_texto(upsert, 8, r.fecha_certificacion);
  bind_texto(upsert, 9, r.monto);
  bind_texto(upsert, 10, r.efecto);
  upsert.bind(11, estatus);
  bind_texto(upsert, 12, fecha_cancelacion);
  bind_texto(upsert, 13, r.rfc_a_cuenta_terceros);
  bind_texto(upsert, 14, r.nombre_a_cuenta_terceros);
  bind_texto(upsert, 15, extra_json(r));
  bind_texto(upsert, 16, id_solicitud);
  upsert.bind(17, sello);
  upsert.exec();
}

void Guardado::Estado::escribir() {
  if (pendientes.empty()) return;
  // Counted apart and added only once the batch commits: a retried batch starts over.
  Cuentas lote = db::with_write_retry([&](db::Session& s) {
    Cuentas c;
    auto& db = s.db();
    SQLite::Statement anterior(db, SQL_ANTERIOR);
    SQLite::Statement upsert(db, SQL_UPSERT);
    SQLite::Statement cambio(db, SQL_CAMBIO);
    for (const auto& r : pendientes) escribir_uno(db, anterior, upsert, cambio, r, c);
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
