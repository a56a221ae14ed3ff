// The requests kept between runs (table sat_solicitudes) and the hold a run takes on one.
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>

#include "app/core/data/db.h"
#include "app/core/data/store.h"
#include "app/core/download/download_internal.h"
#include "app/core/sat/solicitar_descarga.h"

namespace orvanta::download_service {

namespace {

// Pairs each state with the text kept in the database, so one table serves both directions.
struct TextoEstado {
  EstadoSolicitud estado;
  std::string_view texto;
};

// The texts stored in the row's estado column, which the view and the command line show as they are.
constexpr std::array<TextoEstado, 6> TEXTOS_ESTADO = {{{EstadoSolicitud::pendiente, "pendiente"},
                                                       {EstadoSolicitud::lista, "lista"},
                                                       {EstadoSolicitud::descargada, "descargada"},
                                                       {EstadoSolicitud::rechazada, "rechazada"},
                                                       {EstadoSolicitud::vencida, "vencida"},
                                                       {EstadoSolicitud::error, "error"}}};

}  // namespace

// A state missing from the table is written as "error".
std::string_view texto(EstadoSolicitud estado) {
  for (const auto& t : TEXTOS_ESTADO)
    if (t.estado == estado) return t.texto;
  return "error";
}

// Needs an exact, case-sensitive match. Any other text gives nullopt, which reanudable() treats as
// closed.
std::optional<EstadoSolicitud> leer_estado(std::string_view texto) {
  for (const auto& t : TEXTOS_ESTADO)
    if (t.texto == texto) return t.estado;
  return std::nullopt;
}

// Only pendiente and lista requests can be resumed. Every other state, or unreadable text, counts
// as finished.
bool reanudable(const models::SatSolicitud& s) {
  const auto estado = leer_estado(s.estado);
  return estado == EstadoSolicitud::pendiente || estado == EstadoSolicitud::lista;
}

// Optional columns become JSON null. The row's id is exported as id_solicitud, and the package
// lists are decoded from their stored JSON.
json::Json to_json(const models::SatSolicitud& s) {
  json::Json j = json::Json::object();
  j["id_solicitud"] = s.id;
  j["rfc_id"] = s.rfc_id;
  j["rfc"] = s.rfc;
  j["tipo"] = s.tipo;
  j["fecha_inicial"] = s.fecha_inicial;
  j["fecha_final"] = s.fecha_final;
  j["estado"] = s.estado;
  j["estado_sat"] = json::or_null(s.estado_sat);
  j["numero_cfdis"] = s.numero_cfdis;
  j["paquetes"] = s.paquetes();
  j["descargados"] = s.descargados();
  j["directorio"] = json::or_null(s.directorio);
  j["batch_id"] = json::or_null(s.batch_id);
  j["mensaje"] = json::or_null(s.mensaje);
  j["created_at"] = s.created_at;
  j["updated_at"] = s.updated_at;
  j["intentos"] = s.intentos;
  j["tipo_solicitud"] = s.tipo_solicitud;
  return j;
}

// Lists the newest requests first. With no state given, every request is listed.
std::vector<models::SatSolicitud> listar_solicitudes(const std::optional<EstadoSolicitud>& estado) {
  auto s = db::get_session();
  if (estado) {
    return store::select<models::SatSolicitud>(s.db(), "WHERE estado = ? ORDER BY created_at DESC",
                                               std::string(texto(*estado)));
  }
  return store::select<models::SatSolicitud>(s.db(), "ORDER BY created_at DESC");
}

namespace internal {

// Changes only the row held in memory; nothing is stored until escribir().
void Registro::poner_estado(EstadoSolicitud estado) { fila_.estado = std::string(texto(estado)); }

// While the hold is kept, each write pushes it RESERVA past now and stamps this process's pid, so
// a run keeps its hold as long as it keeps writing. A failed write is logged and swallowed, so
// callers are not told of it.
void Registro::escribir() {
  if (retenida_) {
    fila_.reservada_hasta = instante(timeutil::now() + RESERVA);
    fila_.reservada_por = static_cast<std::int64_t>(::getpid());
  }
  try {
    db::with_write_retry(db::engine(), [&](db::Session& s) { store::update(s.db(), fila_); });
  } catch (const std::exception& e) {
    log::exception(logger(), "No se pudo guardar el estado de la solicitud " + fila_.id + ".", e);
  }
}

// retenida_ is cleared before escribir() runs. Otherwise escribir() would stamp the hold again
// instead of storing the cleared fields. Calling this twice does nothing the second time.
void Registro::soltar() noexcept {
  if (!retenida_) return;
  retenida_ = false;
  fila_.reservada_hasta.reset();
  fila_.reservada_por.reset();
  try {
    escribir();
  } catch (...) {
    // escribir() logs its own failures; the hold then ends when it expires.
  }
}

// Sets the state and the message, then stores both in one write.
void Registro::cerrar(EstadoSolicitud estado, const std::string& mensaje) {
  poner_estado(estado);
  fila_.mensaje = mensaje;
  escribir();
}

// SAT's identifiers are unique, so a row with the same one can only be a leftover: it is replaced.
std::unique_ptr<Registro> registrar_nueva(const std::string& rfc_id, const std::string& rfc,
                                          const std::string& tipo, FechaHora fecha_inicial,
                                          FechaHora fecha_final, const std::string& id_solicitud,
                                          const std::optional<std::string>& directorio, Contenido contenido) {
  // The new row starts out held by this process, so no other run can resume it while this one
  // works on it. Removing the old row and inserting the new one happen in the same write.
  models::SatSolicitud fila;
  fila.tipo_solicitud = std::string(texto(contenido));
  fila.id = id_solicitud;
  fila.rfc_id = rfc_id;
  fila.rfc = rfc;
  fila.tipo = tipo;
  fila.fecha_inicial = solicitar_descarga::formato_fecha(fecha_inicial);
  fila.fecha_final = solicitar_descarga::formato_fecha(fecha_final);
  fila.estado = std::string(texto(EstadoSolicitud::pendiente));
  fila.directorio = directorio;
  fila.created_at = instante(timeutil::now());
  fila.updated_at = fila.created_at;
  fila.reservada_hasta = instante(timeutil::now() + RESERVA);
  fila.reservada_por = static_cast<std::int64_t>(::getpid());
  try {
    db::with_write_retry(db::engine(), [&](db::Session& s) {
      store::remove<models::SatSolicitud>(s.db(), fila.id);
      store::insert(s.db(), fila);
    });
  } catch (const std::exception& e) {
    log::exception(logger(), "No se pudo guardar la solicitud de descarga " + id_solicitud + ".", e);
    // A write that fails is only logged. The caller gets nullptr and goes on with no stored
    // record.
    return nullptr;
  }
  return std::make_unique<Registro>(std::move(fila));
}

namespace {

// A hold is live until it expires, unless the process that took it has ended (another thread of this
// process counts as live). A reused process id only keeps the old rule: the hold waits to expire.
bool retenida_por_otro(const models::SatSolicitud& fila, const std::string& ahora) {
  // The instants are stored as text whose order matches time order. A hold that is missing or has
  // passed is free to take.
  if (!fila.reservada_hasta || *fila.reservada_hasta <= ahora) return false;
  // No usable pid means the owner cannot be checked, so the hold is respected until it expires.
  if (!fila.reservada_por || *fila.reservada_por <= 0) return true;
  const auto pid = static_cast<pid_t>(*fila.reservada_por);
  if (pid == ::getpid()) return true;
  // kill with signal 0 only tests the process. Only ESRCH proves the process is gone; EPERM, for
  // example, still counts as live.
  return !(::kill(pid, 0) == -1 && errno == ESRCH);
}

}  // namespace

// The checks and the claim happen in one write, so two processes cannot both take the same
// request. Only Toma::tomada comes with a Registro.
std::pair<Toma, std::unique_ptr<Registro>> tomar(const std::string& id_solicitud) {
  const std::string ahora = instante(timeutil::now());
  const std::string hasta = instante(timeutil::now() + RESERVA);
  std::optional<models::SatSolicitud> fila;
  Toma toma = Toma::tomada;
  db::with_write_retry(db::engine(), [&](db::Session& s) {
    // The state is reset at the top because with_write_retry may run the body again.
    fila.reset();
    toma = Toma::tomada;
    auto actual = store::get<models::SatSolicitud>(s.db(), id_solicitud);
    if (!actual) {
      toma = Toma::no_existe;
      return;
    }
    if (!reanudable(*actual)) {
      toma = Toma::cerrada;
      fila = std::move(actual);
      return;
    }
    if (retenida_por_otro(*actual, ahora)) {
      toma = Toma::ocupada;
      fila = std::move(actual);
      return;
    }
    actual->reservada_hasta = hasta;
    actual->reservada_por = static_cast<std::int64_t>(::getpid());
    store::update_fields(s.db(), *actual,
                         {&models::SatSolicitud::reservada_hasta, &models::SatSolicitud::reservada_por});
    fila = std::move(actual);
  });
  if (toma != Toma::tomada) return {toma, nullptr};
  return {toma, std::make_unique<Registro>(std::move(*fila))};
}

// A request SAT has listed expires VIGENCIA_PAQUETES after lista_at. A request never listed
// expires VIGENCIA_SOLICITUD after it was created. An expired row is closed as vencida and the
// reason is returned; nullopt means it is still current.
std::optional<std::string> vencimiento(Registro& reg) {
  const auto& f = reg.fila();
  const auto ahora = timeutil::now();
  std::optional<std::string> motivo;
  if (f.lista_at) {
    if (*f.lista_at < instante(ahora - VIGENCIA_PAQUETES))
      motivo = "Solicitud vencida: el SAT conserva los paquetes 72 horas y los listó el " + *f.lista_at + ".";
  } else if (f.created_at < instante(ahora - VIGENCIA_SOLICITUD)) {
    motivo = "Solicitud vencida: el SAT no la terminó en 7 días (se pidió el " + f.created_at + ").";
  }
  if (motivo) {
    logger()->warn("{} ({})", *motivo, f.id);
    reg.cerrar(EstadoSolicitud::vencida, *motivo);
  }
  return motivo;
}

std::optional<models::SatSolicitud> buscar_solicitud(const std::string& rfc_id, const std::string& tipo,
                                                     FechaHora fecha_inicial, FechaHora fecha_final,
                                                     bool solo_reanudables, Contenido contenido) {
  auto s = db::get_session();
  const std::string clase(texto(contenido));
  // The dates are compared in their stored format. The newest match wins, and with
  // solo_reanudables only pendiente or lista rows count.
  if (solo_reanudables) {
    return store::find_one<models::SatSolicitud>(
        s.db(),
        "WHERE rfc_id = ? AND tipo = ? AND tipo_solicitud = ? AND fecha_inicial = ? AND fecha_final = ? "
        "AND estado IN (?, ?) ORDER BY created_at DESC",
        rfc_id, tipo, clase, solicitar_descarga::formato_fecha(fecha_inicial),
        solicitar_descarga::formato_fecha(fecha_final), std::string(texto(EstadoSolicitud::pendiente)),
        std::string(texto(EstadoSolicitud::lista)));
  }
  return store::find_one<models::SatSolicitud>(
      s.db(),
      "WHERE rfc_id = ? AND tipo = ? AND tipo_solicitud = ? AND fecha_inicial = ? AND fecha_final = ? "
      "ORDER BY created_at DESC",
      rfc_id, tipo, clase, solicitar_descarga::formato_fecha(fecha_inicial),
      solicitar_descarga::formato_fecha(fecha_final));
}

// Any text other than the metadata one, including an empty string, is read as a CFDI request.
Contenido contenido_de(const models::SatSolicitud& s) {
  return s.tipo_solicitud == texto(Contenido::metadata) ? Contenido::metadata : Contenido::cfdi;
}

}  // namespace internal
}  // namespace orvanta::download_service
