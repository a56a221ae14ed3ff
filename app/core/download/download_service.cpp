// The run that ties the pieces together: the e.firma from the database, a stored request taken up
// again or a new one asked for, its polling and packages, and the resumes of stored requests.
#include "app/core/download/download_service.h"

#include <algorithm>
#include <thread>
#include <tuple>

#include "app/core/base/codec.h"
#include "app/core/base/errors.h"
#include "app/core/base/security.h"
#include "app/core/data/db.h"
#include "app/core/data/store.h"
#include "app/core/download/download_internal.h"
#include "app/core/sat/solicitar_descarga.h"

namespace orvanta::download_service {

namespace internal {

// The function-local static builds the logger once, on first use, and C++ makes that
// initialization thread-safe, so overlapping runs on different threads share one instance.
const log::Logger& logger() {
  static const log::Logger l = log::get("app.core.services.download_service");
  return l;
}

// Keeps log lines and messages readable when a value is absent: an unset value prints "(sin dato)"
// instead of leaving a gap.
std::string o_sin_dato(const std::optional<std::string>& v) { return v ? *v : "(sin dato)"; }

// Copies only the four transport settings into the SOAP client options. The callbacks and the
// cancel token stay on Conexion and are reached through the helpers below.
webservice::ClientOptions opciones_cliente(const Conexion& c) {
  webservice::ClientOptions o;
  o.sat_base = c.sat_base;
  o.ca_file = c.ca_file;
  o.timeout = c.timeout;
  o.ventana_velocidad = c.ventana_velocidad;
  return o;
}

// Both callbacks are optional std::function values, and calling an empty one throws
// std::bad_function_call, hence the checks here and in avanzar.
void avisar(const Conexion& c, const std::string& linea) {
  if (c.progreso) c.progreso(linea);
}

void avanzar(const Conexion& c, const Avance& a) {
  if (c.avance) c.avance(a);
}

// With no token, a stop is never requested.
bool cancelada(const Conexion& c) { return c.cancelar && c.cancelar->pedida(); }

// There are three ways to wait. A supplied pausa replaces real time entirely, and cancellation is
// not looked at here. With no token the wait is one plain sleep. Otherwise it sleeps in slices
// until the deadline or a cancel request.
void pausar(const Conexion& c, std::chrono::seconds s) {
  if (c.pausa) {
    c.pausa(s);
    return;
  }
  if (!c.cancelar) {
    std::this_thread::sleep_for(s);
    return;
  }
  // The token has no way to wake a sleeper: short naps, so that "Cancelar" is obeyed within a moment
  // rather than after SAT's ten seconds.
  const auto fin = std::chrono::steady_clock::now() + s;
  while (!c.cancelar->pedida()) {
    const auto ahora = std::chrono::steady_clock::now();
    if (ahora >= fin) return;
    // Each slice is at most 100 ms and never runs past fin. For example, with s = 10 s and a
    // cancel asked at 3.25 s, the loop wakes by 3.3 s and returns.
    std::this_thread::sleep_for(
        std::min<std::chrono::steady_clock::duration>(fin - ahora, std::chrono::milliseconds(100)));
  }
}

std::string instante(timeutil::TimePoint t) { return timeutil::format_utc(t, timeutil::UtcForm::offset); }

// Serializes a string list as JSON array text, e.g. {"a","b"} becomes ["a","b"].
std::string lista_json(const std::vector<std::string>& v) { return json::dump(json::Json(v)); }

}  // namespace internal

using namespace internal;

namespace {

// A request this run holds: verified (max_intentos times at most), its missing packages fetched.
DownloadResult continuar(Registro& reg, const OpcionesVerificacion& base, const Conexion& conexion,
                         std::optional<Sesion>& sesion_previa) {
  // const auto makes fila a copy of the row, so the error written in the catch goes through
  // reg.fila() to reach the held row.
  const auto fila = reg.fila();
  // An expired request is not sent to SAT. The result is built from the stored row, with the
  // reason vencimiento returned as mensaje.
  if (auto motivo = vencimiento(reg)) {
    DownloadResult r;
    r.rfc = fila.rfc;
    r.tipo = fila.tipo;
    r.id_solicitud = fila.id;
    r.estado_final = fila.estado_sat;
    r.numero_cfdis = fila.numero_cfdis;
    r.mensaje = *motivo;
    r.paquetes_ids = fila.paquetes();
    r.contenido = fila.tipo_solicitud;
    return r;
  }
  OpcionesVerificacion opciones = base;
  // The caller's owner wins; otherwise the stored row's RFC owns the imported documents.
  opciones.rfc_owner_id = opciones.rfc_owner_id.value_or(fila.rfc_id);
  try {
    // reanudar_previa passes a session built on the e.firma descargar already unsealed, so the key
    // is not decrypted again. The resume entry points pass none, and the e.firma is loaded for the
    // row's RFC.
    if (sesion_previa) {
      sesion_previa->obtener();
      DownloadResult r =
          verificar(*sesion_previa, fila.rfc_id, fila.id, opciones, conexion, &reg, contenido_de(fila));
      // The result's tipo is replaced by the stored row's tipo.
      r.tipo = fila.tipo;
      return r;
    }
    auto [fiel, rfc] = cargar_fiel_desde_bd(fila.rfc_id);
    Sesion sesion(fiel, rfc, conexion);
    sesion.obtener();
    DownloadResult r = verificar(sesion, fila.rfc_id, fila.id, opciones, conexion, &reg, contenido_de(fila));
    r.tipo = fila.tipo;
    return r;
  } catch (const std::exception& e) {
    reg.fila().mensaje = std::string("Error: ") + e.what();
    reg.escribir();
    throw;
  }
}

// The same range asked for before and not finished is resumed: asking SAT again would spend the
// period's limited requests and leave the first one's packages behind. nullopt when there is none to
// resume.
std::optional<DownloadResult> reanudar_previa(const fiel::FIEL& fiel, const std::string& rfc,
                                              const std::string& rfc_id, const std::string& tipo,
                                              FechaHora fecha_inicial, FechaHora fecha_final,
                                              const OpcionesVerificacion& opciones, const Conexion& conexion,
                                              Contenido contenido) {
  // Searches for a stored request with the same RFC, tipo, range and content kind. pedir makes the
  // same search with the flag false after a refusal.
  auto previa = buscar_solicitud(rfc_id, tipo, fecha_inicial, fecha_final, true, contenido);
  if (!previa) return std::nullopt;
  // Another run holding the request is an error here, not a reason to ask SAT again, since asking
  // again would spend the period's limited requests.
  auto [toma, reg] = tomar(previa->id);
  if (toma == Toma::ocupada) {
    throw ValueError("La solicitud " + previa->id +
                     " de este periodo ya se está descargando en otro proceso; espera a que termine.");
  }
  // When the request was not taken (no row) or has expired, nullopt lets descargar ask SAT for a
  // new one.
  if (!reg || vencimiento(*reg)) return std::nullopt;
  logger()->info("Se reanuda la solicitud guardada {} ({} {} {} a {}) en lugar de pedirla de nuevo",
                 previa->id, previa->rfc, tipo, previa->fecha_inicial, previa->fecha_final);
  avisar(conexion, "Se reanuda la solicitud guardada " + previa->id);
  avanzar(conexion, Avance{.paso = Avance::Paso::solicitada});
  std::optional<Sesion> sesion;
  sesion.emplace(fiel, rfc, conexion);
  // The run's own options go through, so a resumed request gets the full polling (30 verifications
  // by default), unlike reanudar_solicitud's single verification.
  DownloadResult result = continuar(*reg, opciones, conexion, sesion);
  result.tipo = tipo;
  return result;
}

// Asks SAT for the download. SAT refuses a period asked for too often or still alive: the error then
// says where the stored request of that period is.
std::pair<std::string, std::string> pedir(Sesion& sesion, const std::string& rfc_id, const std::string& tipo,
                                          FechaHora fecha_inicial, FechaHora fecha_final,
                                          const Conexion& conexion, Contenido contenido,
                                          std::optional<std::string>& cod_estatus) {
  // solicitar fills cod_estatus with SAT's CodEstatus. Because the caller owns it, the code is
  // still readable after the throw, both in the catch here and in descargar.
  try {
    return solicitar(sesion, tipo, fecha_inicial, fecha_final, conexion, &cod_estatus, contenido);
  } catch (const RuntimeError& e) {
    // Only the limit-reached and duplicate codes get the extra hint. Any other error, or these
    // codes with no stored request of the range, rethrows the original exception unchanged.
    if (cod_estatus != solicitar_descarga::COD_LIMITE_AGOTADO &&
        cod_estatus != solicitar_descarga::COD_SOLICITUD_DUPLICADA)
      throw;
    auto guardada = buscar_solicitud(rfc_id, tipo, fecha_inicial, fecha_final, false, contenido);
    if (!guardada) throw;
    // The new message keeps SAT's text and appends the stored request's id and estado.
    throw RuntimeError(std::string(e.what()) + ". Este periodo ya se pidió en la solicitud " + guardada->id +
                       " (estado " + guardada->estado +
                       "); consúltala en las solicitudes guardadas de Descargas.");
  }
}

// A resume verifies once: the scheduler comes back a minute later.
OpcionesVerificacion una_verificacion() {
  // With one attempt and no trailing pause, a verification returns at once, so
  // reanudar_solicitudes walks many requests without waiting ten seconds on each.
  OpcionesVerificacion o;
  o.max_intentos = 1;
  o.pausa_tras_ultima = false;
  return o;
}

// SAT found nothing in the range (5004) before giving the request an identifier: for metadata that is
// the answer, zero records; there is no request to store.
DownloadResult sin_informacion(const std::string& rfc_id, const std::string& rfc, const std::string& tipo) {
  DownloadResult r;
  // Starts from the certificate RFC and switches to the RFC row's text when that row exists, as
  // descargar also does.
  r.rfc = rfc;
  {
    auto s = db::get_session();
    if (auto row = store::get<models::Rfc>(s.db(), rfc_id)) r.rfc = row->rfc;
  }
  r.tipo = tipo;
  r.contenido = std::string(texto(Contenido::metadata));
  // nullptr because no stored request exists to update.
  cerrar_sin_informacion(r, nullptr);
  return r;
}

DownloadResult descargar(const std::string& rfc_id, const std::string& tipo, FechaHora fecha_inicial,
                         FechaHora fecha_final, const std::optional<std::string>& directorio_destino,
                         const std::optional<std::string>& rfc_owner_id, const Conexion& conexion,
                         Contenido contenido) {
  // One unseal serves the whole run: the request and the polling use the same e.firma.
  auto [fiel, rfc] = cargar_fiel_desde_bd(rfc_id);
  // Only destino and owner are set; attempts and interval keep their defaults of 30 and 10 s,
  // roughly five minutes of polling.
  OpcionesVerificacion opciones;
  opciones.directorio_destino = directorio_destino;
  opciones.rfc_owner_id = rfc_owner_id;
  // A resumable stored request of the same range is taken up instead of a new SAT request.
  // reanudar_previa throws when another process holds it.
  if (auto previa =
          reanudar_previa(fiel, rfc, rfc_id, tipo, fecha_inicial, fecha_final, opciones, conexion, contenido))
    return std::move(*previa);

  Sesion sesion(fiel, rfc, conexion);
  std::string token, id_solicitud;
  // Declared outside the try so the catch can read what SAT answered.
  std::optional<std::string> cod_estatus;
  try {
    std::tie(token, id_solicitud) =
        pedir(sesion, rfc_id, tipo, fecha_inicial, fecha_final, conexion, contenido, cod_estatus);
  } catch (const RuntimeError&) {
    // Only a metadata request answered with "no information" becomes an empty result. For CFDI the
    // same code still propagates as an error.
    if (contenido != Contenido::metadata || cod_estatus != COD_SIN_INFORMACION) throw;
    return sin_informacion(rfc_id, rfc, tipo);
  }
  std::string rfc_texto = rfc;
  {
    auto s = db::get_session();
    if (auto row = store::get<models::Rfc>(s.db(), rfc_id)) rfc_texto = row->rfc;
  }
  // The request is recorded before the first verification, so its id survives a crash and can be
  // resumed. Its folder is <base>/<RFC>/<IdSolicitud>.
  auto reg =
      registrar_nueva(rfc_id, rfc_texto, tipo, fecha_inicial, fecha_final, id_solicitud,
                      carpeta_solicitud(directorio_destino, rfc_texto, id_solicitud).string(), contenido);
  avanzar(conexion, Avance{.paso = Avance::Paso::solicitada});
  // verificar receives the stored registro and updates it as verifications and packages go.
  DownloadResult result = verificar(sesion, rfc_id, id_solicitud, opciones, conexion, reg.get(), contenido);
  result.tipo = tipo;
  return result;
}

}  // namespace

// For example, (3, 5) gives "Descarga cancelada: 3 de 5 paquetes importados; la solicitud puede
// reanudarse."
std::string texto_cancelada(std::int64_t importados, std::int64_t total) {
  return "Descarga cancelada: " + std::to_string(importados) + " de " + std::to_string(total) +
         " paquetes importados; la solicitud puede reanudarse.";
}

std::string texto_cancelada_en_espera() {
  return "Descarga cancelada antes de que el SAT terminara la solicitud; la solicitud puede reanudarse.";
}

// Absent optionals become JSON null rather than missing keys, so every field appears in every
// object.
json::Json to_json(const DownloadResult& r) {
  json::Json j = json::Json::object();
  j["rfc"] = r.rfc;
  j["tipo"] = r.tipo;
  j["id_solicitud"] = json::or_null(r.id_solicitud);
  j["estado_final"] = json::or_null(r.estado_final);
  j["numero_cfdis"] = r.numero_cfdis;
  j["paquetes_descargados"] = r.paquetes_descargados;
  j["xml_importados"] = r.xml_importados;
  j["duplicados"] = r.duplicados;
  j["errores"] = r.errores;
  j["mensaje"] = json::or_null(r.mensaje);
  j["paquetes_ids"] = r.paquetes_ids;
  j["cancelada"] = r.cancelada;
  j["completa"] = r.completa;
  j["contenido"] = r.contenido;
  j["metadatos_registros"] = r.metadatos_registros;
  j["metadatos_cancelaciones"] = r.metadatos_cancelaciones;
  j["semaforos_actualizados"] = r.semaforos_actualizados;
  j["avisos"] = r.avisos;
  return j;
}

std::pair<fiel::FIEL, std::string> cargar_fiel_desde_bd(const std::string& rfc_id) {
  std::optional<models::Fiel> row;
  {
    auto session = db::get_session();
    // The database session closes at the end of this block, before any decryption. When several
    // rows match, only the first returned is used.
    auto rows = store::select<models::Fiel>(session.db(), "WHERE rfc_id = ?", rfc_id);
    if (!rows.empty()) row = std::move(rows.front());
  }
  if (!row) throw ValueError("No hay FIEL registrada para este RFC.");
  const security::SecretBytes key_pem = security::decrypt_fiel_key(row->encrypted_key);
  auto cert_der = codec::b64decode_lenient(row->cert_b64);
  // A lenient decode that still fails leaves nullopt, which becomes this ValueError.
  if (!cert_der) throw ValueError("El certificado guardado de la FIEL no es Base64 válido.");
  fiel::FIEL f = fiel::FIEL::from_der_and_pem(*cert_der, key_pem);
  // A row without rfc_cert yields an empty RFC string.
  return {std::move(f), row->rfc_cert.value_or("")};
}

std::pair<std::string, std::string> solicitar_descarga(const std::string& rfc_id, const std::string& tipo,
                                                       FechaHora fecha_inicial, FechaHora fecha_final,
                                                       const Conexion& conexion) {
  // This only asks SAT: nothing is recorded in sat_solicitudes, no stored request is resumed, and
  // a refusal gets no hint.
  auto [fiel, rfc] = cargar_fiel_desde_bd(rfc_id);
  Sesion sesion(fiel, rfc, conexion);
  return solicitar(sesion, tipo, fecha_inicial, fecha_final, conexion);
}

DownloadResult verificar_y_descargar(const std::string& rfc_id, const std::string& id_solicitud,
                                     const std::string& token, const OpcionesVerificacion& opciones,
                                     const Conexion& conexion) {
  auto [fiel, rfc] = cargar_fiel_desde_bd(rfc_id);
  Sesion sesion(fiel, rfc, conexion);
  // The caller's token is adopted without authenticating. When token_obtenido is unset, its age
  // counts from now.
  sesion.adoptar(token, opciones.token_obtenido.value_or(timeutil::now()));
  // No stored row is passed, so this run keeps nothing in sat_solicitudes.
  return verificar(sesion, rfc_id, id_solicitud, opciones, conexion, nullptr);
}

DownloadResult descargar_cfdi(const std::string& rfc_id, const std::string& tipo, FechaHora fecha_inicial,
                              FechaHora fecha_final, const std::optional<std::string>& directorio_destino,
                              const std::optional<std::string>& rfc_owner_id, const Conexion& conexion) {
  return descargar(rfc_id, tipo, fecha_inicial, fecha_final, directorio_destino, rfc_owner_id, conexion,
                   Contenido::cfdi);
}

DownloadResult reanudar_solicitud(const std::string& id_solicitud, const Conexion& conexion) {
  auto [toma, reg] = tomar(id_solicitud);
  // The switch covers every Toma value; only tomada goes on.
  switch (toma) {
    case Toma::no_existe:
      throw ValueError("No existe la solicitud " + id_solicitud + ".");
    case Toma::cerrada: {
      auto s = db::get_session();
      // The row is read again to name its state. If it cannot be read, the message says "cerrada".
      auto fila = store::get<models::SatSolicitud>(s.db(), id_solicitud);
      throw ValueError("La solicitud " + id_solicitud + " está " +
                       (fila ? fila->estado : std::string("cerrada")) + " y no se puede reanudar.");
    }
    case Toma::ocupada:
      throw ValueError("La solicitud " + id_solicitud + " ya se está descargando en otro proceso.");
    case Toma::tomada:
      break;
  }
  logger()->info("Reanudando la solicitud {} ({} {})", id_solicitud, reg->fila().rfc, reg->fila().tipo);
  avisar(conexion, "Reanudando la solicitud " + id_solicitud);
  avanzar(conexion, Avance{.paso = Avance::Paso::solicitada});
  std::optional<Sesion> ninguna;
  // These options carry no folder or owner, so continuar takes the owner from the stored row.
  return continuar(*reg, una_verificacion(), conexion, ninguna);
}

std::vector<DownloadResult> reanudar_solicitudes(const Conexion& conexion) {
  std::vector<models::SatSolicitud> candidatas;
  {
    auto s = db::get_session();
    // The oldest requests come first. The states are written through texto so they match the
    // stored text exactly.
    candidatas = store::select<models::SatSolicitud>(s.db(), "WHERE estado IN (?, ?) ORDER BY created_at",
                                                     std::string(texto(EstadoSolicitud::pendiente)),
                                                     std::string(texto(EstadoSolicitud::lista)));
  }
  std::vector<DownloadResult> resultados;
  for (const auto& c : candidatas) {
    auto [toma, reg] = tomar(c.id);
    // Requests closed or gone since the select are skipped silently; only one held elsewhere is
    // logged.
    if (toma != Toma::tomada) {
      if (toma == Toma::ocupada) logger()->info("Solicitud {} en curso en otro proceso; se omite", c.id);
      continue;
    }
    logger()->info("Reanudando la solicitud {} ({} {})", c.id, c.rfc, c.tipo);
    avisar(conexion, "Reanudando la solicitud " + c.id);
    // A failure is caught per request so the rest still run. continuar has already written the
    // error into the row.
    try {
      std::optional<Sesion> ninguna;
      resultados.push_back(continuar(*reg, una_verificacion(), conexion, ninguna));
    } catch (const std::exception& e) {
      logger()->error("Error reanudando la solicitud {}: {}", c.id, e.what());
      avisar(conexion, "Error reanudando la solicitud " + c.id + ": " + e.what());
      // The failure's result is built from the selected snapshot c, with errores 1.
      DownloadResult r;
      r.rfc = c.rfc;
      r.tipo = c.tipo;
      r.id_solicitud = c.id;
      r.estado_final = c.estado_sat;
      r.errores = 1;
      r.contenido = c.tipo_solicitud;
      r.mensaje = std::string("Error: ") + e.what();
      resultados.push_back(std::move(r));
    }
  }
  return resultados;
}

// Every value other than metadata maps to "CFDI".
std::string_view texto(Contenido contenido) { return contenido == Contenido::metadata ? "Metadata" : "CFDI"; }

DownloadResult descargar_metadatos(const std::string& rfc_id, const std::string& tipo,
                                   FechaHora fecha_inicial, FechaHora fecha_final,
                                   const std::optional<std::string>& directorio_destino,
                                   const Conexion& conexion) {
  // Metadata runs pass no rfc_owner_id, unlike descargar_cfdi, whose callers pass rfc_id.
  return descargar(rfc_id, tipo, fecha_inicial, fecha_final, directorio_destino, std::nullopt, conexion,
                   Contenido::metadata);
}

}  // namespace orvanta::download_service
