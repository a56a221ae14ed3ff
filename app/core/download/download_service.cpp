#include "app/core/download/download_service.h"

#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <memory>
#include <thread>
#include <tuple>

#include "app/core/base/codec.h"
#include "app/core/base/errors.h"
#include "app/core/base/log.h"
#include "app/core/base/security.h"
#include "app/core/base/timeutil.h"
#include "app/core/base/utf8.h"
#include "app/core/base/zipio.h"
#include "app/core/cfdi/import_service.h"
#include "app/core/data/db.h"
#include "app/core/data/models.h"
#include "app/core/data/store.h"
#include "app/core/sat/autenticacion.h"
#include "app/core/sat/descargar_paquete.h"
#include "app/core/sat/solicitar_descarga.h"
#include "app/core/sat/verificar_descarga.h"

namespace orvanta::download_service {
namespace {

const log::Logger& logger() {
  static const log::Logger l = log::get("app.core.services.download_service");
  return l;
}

// The words by which a request's message tells that its packages held fewer documents than SAT said.
constexpr const char* MARCA_CORTA = " y los paquetes traen ";

// How an absent value of SAT's answer is written into a message.
constexpr const char* SIN_DATO = "(sin dato)";

std::string o_sin_dato(const std::optional<std::string>& v) { return v ? *v : SIN_DATO; }

webservice::ClientOptions opciones_cliente(const Conexion& c) {
  webservice::ClientOptions o;
  o.sat_base = c.sat_base;
  o.ca_file = c.ca_file;
  o.timeout = c.timeout;
  o.ventana_velocidad = c.ventana_velocidad;
  return o;
}

void avisar(const Conexion& c, const std::string& linea) {
  if (c.progreso) c.progreso(linea);
}

void pausar(const Conexion& c, std::chrono::seconds s) {
  if (c.pausa)
    c.pausa(s);
  else
    std::this_thread::sleep_for(s);
}

// The token of one run and when it was obtained. Before every request it is renewed once it is
// older than TOKEN_RENOVAR, so that a run polling for minutes never sends an expired one.
class Sesion {
 public:
  Sesion(const fiel::FIEL& fiel, std::string rfc, const Conexion& conexion)
      : fiel_(fiel), rfc_(std::move(rfc)), conexion_(conexion) {}

  void obtener() {
    obtenido_ = timeutil::now();
    token_ = autenticacion::Autenticacion(fiel_, opciones_cliente(conexion_)).obtener_token();
    logger()->info("Token SAT obtenido para RFC {}", rfc_);
    avisar(conexion_, "Token SAT obtenido para RFC " + rfc_);
  }

  void adoptar(std::string token, timeutil::TimePoint obtenido) {
    token_ = std::move(token);
    obtenido_ = obtenido;
  }

  const std::string& vigente() {
    if (timeutil::now() - obtenido_ > TOKEN_RENOVAR) {
      obtenido_ = timeutil::now();
      token_ = autenticacion::Autenticacion(fiel_, opciones_cliente(conexion_)).obtener_token();
      logger()->info("Token SAT renovado para RFC {}", rfc_);
      avisar(conexion_, "Token SAT renovado para RFC " + rfc_);
    }
    return token_;
  }

  const std::string& token() const { return token_; }
  const std::string& rfc() const { return rfc_; }
  const fiel::FIEL& fiel() const { return fiel_; }

 private:
  const fiel::FIEL& fiel_;
  std::string rfc_;
  const Conexion& conexion_;
  std::string token_;
  timeutil::TimePoint obtenido_{};
};

// cod_estatus, when given, receives SAT's CodEstatus of an answer without identifier.
std::pair<std::string, std::string> solicitar(Sesion& sesion, const std::string& tipo,
                                              FechaHora fecha_inicial, FechaHora fecha_final,
                                              const Conexion& conexion,
                                              std::optional<std::string>* cod_estatus = nullptr) {
  sesion.obtener();
  solicitar_descarga::SolicitaDescarga cliente(sesion.fiel(), opciones_cliente(conexion));
  solicitar_descarga::ResultadoSolicitud r;
  if (tipo == "emitidos") {
    r = cliente.solicitar_emitidos(sesion.vigente(), sesion.rfc(), fecha_inicial, fecha_final);
  } else if (tipo == "recibidos") {
    solicitar_descarga::Filtros filtros;
    filtros.rfc_receptor = sesion.rfc();
    r = cliente.solicitar_recibidos(sesion.vigente(), sesion.rfc(), fecha_inicial, fecha_final, filtros);
  } else {
    throw ValueError("tipo debe ser 'emitidos' o 'recibidos'");
  }
  if (!r.id_solicitud || r.id_solicitud->empty()) {
    if (cod_estatus) *cod_estatus = r.cod_estatus;
    throw RuntimeError("El SAT no devolvió IdSolicitud. CodEstatus=" + o_sin_dato(r.cod_estatus) +
                       " Mensaje=" + o_sin_dato(r.mensaje));
  }
  logger()->info("Solicitud de descarga creada: {} ({})", *r.id_solicitud, r.mensaje.value_or(""));
  avisar(conexion, "Solicitud de descarga creada: " + *r.id_solicitud + " (" + r.mensaje.value_or("") + ")");
  return {sesion.token(), *r.id_solicitud};
}

// NumeroCFDIs as a count: absent, empty or not a whole number counts 0.
std::int64_t como_entero(const std::optional<std::string>& v, const std::string& id_solicitud) {
  if (!v || v->empty()) return 0;
  std::int64_t n = 0;
  auto [end, ec] = std::from_chars(v->data(), v->data() + v->size(), n);
  if (ec != std::errc() || end != v->data() + v->size() || n < 0) {
    logger()->warn("NumeroCFDIs no numérico para la solicitud {}: {}", id_solicitud, *v);
    return 0;
  }
  return n;
}

// mkdir of each missing folder down to `dir`, private to the user like the database's folder: the
// packages hold the firm's invoices. Folders that exist keep their mode.
void crear_carpetas_privadas(const std::filesystem::path& dir) {
  if (dir.empty() || std::filesystem::is_directory(dir)) return;
  if (dir.has_relative_path() && dir.parent_path() != dir) crear_carpetas_privadas(dir.parent_path());
  if (::mkdir(dir.c_str(), 0700) == 0) {
    ::chmod(dir.c_str(), 0700);  // whatever the umask says
    return;
  }
  const int err = errno;
  if (err == EEXIST && std::filesystem::is_directory(dir)) return;
  throw IOError("No se pudo crear la carpeta de la descarga " + dir.string() + ": " + std::strerror(err));
}

// A name usable as one folder: an RFC holds letters, digits, "&" and "Ñ", a request identifier is a
// UUID; anything that could leave the folder is replaced.
std::string componente(const std::string& texto) {
  std::string out = texto;
  for (char& c : out)
    if (c == '/' || c == '\\' || c == '\0') c = '_';
  if (out.empty() || out == "." || out == "..") out = "_" + out;
  return out;
}

}  // namespace

std::filesystem::path carpeta_descargas() { return db::DB_PATH().parent_path() / CARPETA_DESCARGAS; }

namespace {

// The request's own folder, <base>/<RFC>/<request>, absolute, with base the chosen folder or the
// program's beside the database (never the system's temporary folder, which is emptied at reboot while
// the imported documents keep pointing here).
std::filesystem::path carpeta_solicitud(const std::optional<std::string>& base, const std::string& rfc,
                                        const std::string& id_solicitud) {
  const std::filesystem::path raiz = base ? std::filesystem::absolute(*base) : carpeta_descargas();
  return raiz / componente(rfc) / componente(id_solicitud);
}

// The XML files a request's folder holds, at any depth (links not followed).
std::int64_t contar_xml(const std::filesystem::path& carpeta) {
  std::int64_t n = 0;
  std::error_code ec;
  for (std::filesystem::recursive_directory_iterator it(carpeta, ec), fin; !ec && it != fin;
       it.increment(ec)) {
    if (!it->is_regular_file(ec) || it->is_symlink(ec)) continue;
    if (zipio::is_cfdi_file_name(it->path().filename().string())) ++n;
  }
  return n;
}

std::string instante(timeutil::TimePoint t) { return timeutil::format_utc(t, timeutil::UtcForm::offset); }

std::string lista_json(const std::vector<std::string>& v) { return json::dump(json::Json(v)); }

// The stored row of the request a run works on. While the run holds it, every write also renews the
// hold (reservada_hasta), so that a run polling for minutes keeps it and one that died lets it go.
// Writing the row never ends a run: a failed write is logged, and at worst a package is fetched again.
class Registro {
 public:
  explicit Registro(models::SatSolicitud fila) : fila_(std::move(fila)) {}
  ~Registro() { soltar(); }
  Registro(const Registro&) = delete;
  Registro& operator=(const Registro&) = delete;

  models::SatSolicitud& fila() { return fila_; }

  void escribir() {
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

  // Lets other runs take the request.
  void soltar() noexcept {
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

  void cerrar(std::string_view estado, const std::string& mensaje) {
    fila_.estado = std::string(estado);
    fila_.mensaje = mensaje;
    escribir();
  }

 private:
  models::SatSolicitud fila_;
  bool retenida_ = true;
};

// The stored state of a request SAT closed with EstadoSolicitud 4, 5 or 6.
std::string_view estado_cerrado(const std::string& estado_sat) {
  if (estado_sat == "5") return SOLICITUD_RECHAZADA;
  if (estado_sat == "6") return SOLICITUD_VENCIDA;
  return SOLICITUD_ERROR;
}

// Records a request SAT has just accepted, held by the run that asked for it. SAT's identifiers are
// unique, so a row with the same one can only be a leftover: it is replaced.
std::unique_ptr<Registro> registrar_nueva(const std::string& rfc_id, const std::string& rfc,
                                          const std::string& tipo, FechaHora fecha_inicial,
                                          FechaHora fecha_final, const std::string& id_solicitud,
                                          const std::optional<std::string>& directorio) {
  models::SatSolicitud fila;
  fila.id = id_solicitud;
  fila.rfc_id = rfc_id;
  fila.rfc = rfc;
  fila.tipo = tipo;
  fila.fecha_inicial = solicitar_descarga::detail::formato_fecha(fecha_inicial);
  fila.fecha_final = solicitar_descarga::detail::formato_fecha(fecha_final);
  fila.estado = std::string(SOLICITUD_PENDIENTE);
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
    return nullptr;
  }
  return std::make_unique<Registro>(std::move(fila));
}

enum class Toma { tomada, no_existe, cerrada, ocupada };

// A hold is live until it expires, unless the process that took it has ended (another thread of this
// process counts as live). A reused process id only keeps the old rule: the hold waits to expire.
bool retenida_por_otro(const models::SatSolicitud& fila, const std::string& ahora) {
  if (!fila.reservada_hasta || *fila.reservada_hasta <= ahora) return false;
  if (!fila.reservada_por || *fila.reservada_por <= 0) return true;
  const auto pid = static_cast<pid_t>(*fila.reservada_por);
  if (pid == ::getpid()) return true;
  return !(::kill(pid, 0) == -1 && errno == ESRCH);
}

// Takes a stored request for this run, in one short write: only a pendiente or lista request that no
// live run holds. Two runs asking at once get it once.
std::pair<Toma, std::unique_ptr<Registro>> tomar(const std::string& id_solicitud) {
  const std::string ahora = instante(timeutil::now());
  const std::string hasta = instante(timeutil::now() + RESERVA);
  std::optional<models::SatSolicitud> fila;
  Toma toma = Toma::tomada;
  db::with_write_retry(db::engine(), [&](db::Session& s) {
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

// When a held request is past its time: SAT deleted its packages, or never finished it. Marks it
// vencida and returns the reason.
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
    reg.cerrar(SOLICITUD_VENCIDA, *motivo);
  }
  return motivo;
}

// Moves the documents of a batch just imported into the request's batch, adds its counts there and
// removes it. False when the request's batch is gone (the user deleted it): the new one stays.
bool unir_lotes(const std::string& destino, const std::string& origen) {
  return db::with_write_retry(db::engine(), [&](db::Session& s) {
    auto d = store::get<models::ValidationBatch>(s.db(), destino);
    auto o = store::get<models::ValidationBatch>(s.db(), origen);
    if (!d || !o) return false;
    store::Query(s.db(), "UPDATE cfdi_documents SET batch_id = ? WHERE batch_id = ?").exec(destino, origen);
    d->total_documents += o->total_documents;
    d->processed_documents += o->processed_documents;
    d->success_count += o->success_count;
    d->error_count += o->error_count;
    if (o->status == "partial") d->status = "partial";
    d->completed_at = o->completed_at;
    store::update(s.db(), *d);
    store::remove<models::ValidationBatch>(s.db(), origen);
    return true;
  });
}

DownloadResult verificar(Sesion& sesion, const std::string& rfc_id, const std::string& id_solicitud,
                         const OpcionesVerificacion& opciones, const Conexion& conexion, Registro* reg) {
  DownloadResult result;
  {
    auto session = db::get_session();
    auto row = store::get<models::Rfc>(session.db(), rfc_id);
    result.rfc = row ? row->rfc : sesion.rfc();
  }
  result.tipo = "descarga";
  result.id_solicitud = id_solicitud;
  // Whether an earlier run found the packages short and this one fetches them all again; the stored
  // message is the only trace of it, and it is replaced as soon as SAT is asked.
  const bool corta_antes =
      reg && reg->fila().mensaje && reg->fila().mensaje->find(MARCA_CORTA) != std::string::npos;

  std::vector<std::string> paquetes;
  bool terminada = false;
  std::optional<std::string> estado;
  {
    verificar_descarga::VerificaSolicitudDescarga cliente(sesion.fiel(), opciones_cliente(conexion));
    for (int intento = 1; intento <= opciones.max_intentos; ++intento) {
      auto v = cliente.verificar(sesion.vigente(), sesion.rfc(), id_solicitud);
      estado = v.estado_solicitud;
      const std::string linea = "Verificación " + std::to_string(intento) + "/" +
                                std::to_string(opciones.max_intentos) + ": estado=" + estado.value_or("") +
                                " cfdis=" + v.numero_cfdis.value_or("");
      logger()->info(linea);
      avisar(conexion, linea);
      if (reg) {
        auto& f = reg->fila();
        ++f.intentos;
        f.estado_sat = estado;
        f.mensaje = linea;
      }
      if (estado == ESTADO_COMPLETADO) {
        paquetes = v.paquetes;
        result.numero_cfdis = como_entero(v.numero_cfdis, id_solicitud);
        result.estado_final = std::string(ESTADO_COMPLETADO);
        result.paquetes_ids = paquetes;
        terminada = true;
        if (reg) {
          auto& f = reg->fila();
          f.estado = std::string(SOLICITUD_LISTA);
          f.numero_cfdis = result.numero_cfdis;
          f.paquetes_json = lista_json(paquetes);
          if (!f.lista_at) f.lista_at = instante(timeutil::now());
          reg->escribir();
        }
        break;
      }
      if (estado == "4" || estado == "5" || estado == "6") {
        result.estado_final = estado;
        result.mensaje =
            v.mensaje && !v.mensaje->empty() ? *v.mensaje : "Solicitud terminó en estado " + *estado;
        if (reg) reg->cerrar(estado_cerrado(*estado), *result.mensaje);
        return result;
      }
      if (reg) reg->escribir();
      if (intento < opciones.max_intentos || opciones.pausa_tras_ultima)
        pausar(conexion, opciones.intervalo_segundos);
    }
  }
  if (!terminada) {
    result.estado_final = estado;
    result.mensaje = "Timeout tras " + std::to_string(opciones.max_intentos) + " verificaciones (estado " +
                     estado.value_or("desconocido") + ")";
    if (reg) {
      reg->fila().mensaje = result.mensaje;
      reg->escribir();
    }
    return result;
  }

  // A resumed request goes on in the folder its first run used.
  std::filesystem::path destino;
  if (reg && reg->fila().directorio)
    destino = *reg->fila().directorio;
  else
    destino = carpeta_solicitud(opciones.directorio_destino, result.rfc, id_solicitud);
  crear_carpetas_privadas(destino);
  std::vector<std::string> descargados;
  std::optional<std::string> lote;
  if (reg) {
    if (!reg->fila().directorio) reg->fila().directorio = destino.string();
    descargados = reg->fila().descargados();
    lote = reg->fila().batch_id;
  }
  const std::string nombre_lote = "Descarga SAT " + result.rfc + " (" + utf8::prefix(id_solicitud, 8) + ")";
  std::int64_t archivos_con_error = 0;
  {
    descargar_paquete::DescargaMasiva cliente(sesion.fiel(), opciones_cliente(conexion));
    for (const auto& id_paquete : paquetes) {
      if (std::find(descargados.begin(), descargados.end(), id_paquete) != descargados.end()) {
        logger()->info("Paquete {} ya descargado antes", id_paquete);
        continue;
      }
      logger()->info("Descargando paquete {} ...", id_paquete);
      avisar(conexion, "Descargando paquete " + id_paquete + " ...");
      try {
        auto paquete = cliente.descargar(sesion.vigente(), sesion.rfc(), id_paquete);
        if (!paquete.paquete_b64 || paquete.paquete_b64->empty()) {
          // Not recorded as fetched: the request stays open and a resume asks for it again.
          logger()->warn("Paquete {} sin contenido (CodEstatus={} Mensaje={})", id_paquete,
                         o_sin_dato(paquete.cod_estatus), o_sin_dato(paquete.mensaje));
          avisar(conexion, "Paquete " + id_paquete + " sin contenido");
          continue;
        }
        // The Base64 text is not needed once decoded.
        if (paquete.contenido) paquete.paquete_b64.reset();
        const auto extraccion = descargar_paquete::DescargaMasiva::guardar_paquete(paquete, destino);
        const auto& rutas = extraccion.written;
        ++result.paquetes_descargados;
        logger()->info("Paquete {}: {} XMLs guardados", id_paquete, rutas.size());
        avisar(conexion, "Paquete " + id_paquete + ": " + std::to_string(rutas.size()) + " XMLs guardados");
        for (const auto& error : extraccion.errors) {
          logger()->warn("Paquete {}: {}", id_paquete, error);
          avisar(conexion, "Paquete " + id_paquete + ": " + error);
        }
        result.errores += static_cast<std::int64_t>(extraccion.errors.size());
        archivos_con_error += static_cast<std::int64_t>(extraccion.errors.size());
        // Each package is imported as soon as it is saved, into the request's one batch, so that a
        // package recorded as fetched is never left unimported by a run cut off later. The import takes
        // a limited number of files per call; a package may hold thousands.
        for (std::size_t desde = 0; desde < rutas.size(); desde += import_service::MAX_FILES_PER_BATCH) {
          const std::size_t hasta = std::min(rutas.size(), desde + import_service::MAX_FILES_PER_BATCH);
          std::vector<import_service::Archivo> archivos;
          archivos.reserve(hasta - desde);
          for (std::size_t i = desde; i < hasta; ++i) archivos.emplace_back(rutas[i].string());
          import_service::ImportOptions io;
          io.replace = false;
          io.rfc_owner_id = opciones.rfc_owner_id;
          io.batch_name = nombre_lote;
          const auto imp = import_service::importar_xml(archivos, io);
          result.xml_importados += imp.insertados;
          result.duplicados += imp.duplicados;
          result.errores += imp.errores;
          archivos_con_error += imp.errores;
          if (imp.batch_id) {
            if (!lote || !unir_lotes(*lote, *imp.batch_id)) lote = imp.batch_id;
          }
        }
        descargados.push_back(id_paquete);
        if (reg) {
          auto& f = reg->fila();
          f.descargados_json = lista_json(descargados);
          f.batch_id = lote;
          f.mensaje = "Paquete " + id_paquete + ": " + std::to_string(rutas.size()) + " XMLs guardados";
          reg->escribir();
        }
      } catch (const std::exception& e) {
        ++result.errores;
        logger()->error("Error descargando paquete {}: {}", id_paquete, e.what());
        avisar(conexion, "Error descargando paquete " + id_paquete + ": " + e.what());
      }
    }
  }

  std::size_t faltan = 0;
  for (const auto& id_paquete : paquetes)
    if (std::find(descargados.begin(), descargados.end(), id_paquete) == descargados.end()) ++faltan;
  // What the request's folder holds against what SAT announced: a package can be a sound ZIP and
  // still lack documents.
  const std::int64_t en_carpeta = faltan == 0 ? contar_xml(destino) : 0;
  const bool corta = faltan == 0 && en_carpeta < result.numero_cfdis;

  std::vector<std::string> motivos;
  if (faltan > 0)
    motivos.push_back(std::to_string(faltan) + " de " + std::to_string(paquetes.size()) +
                      " paquetes no se descargaron");
  if (corta)
    motivos.push_back("el SAT anunció " + std::to_string(result.numero_cfdis) + " CFDI" + MARCA_CORTA +
                      std::to_string(en_carpeta) + " XML" +
                      (corta_antes ? " también al descargarlos de nuevo; la solicitud se cierra" : ""));
  if (archivos_con_error > 0) motivos.push_back(std::to_string(archivos_con_error) + " archivos con error");
  result.completa = motivos.empty();
  const std::string cuentas = std::to_string(result.paquetes_descargados) + " paquetes, " +
                              std::to_string(result.xml_importados) + " XML importados";
  if (result.completa) {
    result.mensaje = "Descarga completada: " + cuentas;
  } else {
    std::string texto = "Descarga incompleta: " + cuentas;
    for (const auto& m : motivos) texto += "; " + m;
    result.mensaje = texto;
  }
  if (reg) {
    auto& f = reg->fila();
    // Only a request whose every package and every announced document came in is closed as fetched.
    // A short one is fetched whole once more by the next resume (its documents then count as
    // duplicates); short again, SAT has nothing more to give, and asking every minute until the
    // packages expire would only spend SAT's limit on downloads per package: it is closed as an error.
    if (faltan == 0 && !corta) f.estado = std::string(SOLICITUD_DESCARGADA);
    if (corta && corta_antes)
      f.estado = std::string(SOLICITUD_ERROR);
    else if (corta)
      f.descargados_json = lista_json({});
    f.batch_id = lote;
    f.mensaje = *result.mensaje;
    reg->escribir();
  }
  return result;
}

// A request this run holds: verified (max_intentos times at most), its missing packages fetched.
DownloadResult continuar(Registro& reg, const OpcionesVerificacion& base, const Conexion& conexion,
                         std::optional<Sesion>& sesion_previa) {
  const auto fila = reg.fila();
  if (auto motivo = vencimiento(reg)) {
    DownloadResult r;
    r.rfc = fila.rfc;
    r.tipo = fila.tipo;
    r.id_solicitud = fila.id;
    r.estado_final = fila.estado_sat;
    r.numero_cfdis = fila.numero_cfdis;
    r.mensaje = *motivo;
    r.paquetes_ids = fila.paquetes();
    return r;
  }
  OpcionesVerificacion opciones = base;
  opciones.rfc_owner_id = opciones.rfc_owner_id.value_or(fila.rfc_id);
  try {
    if (sesion_previa) {
      sesion_previa->obtener();
      DownloadResult r = verificar(*sesion_previa, fila.rfc_id, fila.id, opciones, conexion, &reg);
      r.tipo = fila.tipo;
      return r;
    }
    auto [fiel, rfc] = cargar_fiel_desde_bd(fila.rfc_id);
    Sesion sesion(fiel, rfc, conexion);
    sesion.obtener();
    DownloadResult r = verificar(sesion, fila.rfc_id, fila.id, opciones, conexion, &reg);
    r.tipo = fila.tipo;
    return r;
  } catch (const std::exception& e) {
    reg.fila().mensaje = std::string("Error: ") + e.what();
    reg.escribir();
    throw;
  }
}

// A stored request of the same RFC, tipo and range that can still be resumed.
std::optional<models::SatSolicitud> buscar_reanudable(const std::string& rfc_id, const std::string& tipo,
                                                      FechaHora fecha_inicial, FechaHora fecha_final,
                                                      bool solo_reanudables) {
  auto s = db::get_session();
  if (solo_reanudables) {
    return store::find_one<models::SatSolicitud>(
        s.db(),
        "WHERE rfc_id = ? AND tipo = ? AND fecha_inicial = ? AND fecha_final = ? AND estado IN (?, ?) "
        "ORDER BY created_at DESC",
        rfc_id, tipo, solicitar_descarga::detail::formato_fecha(fecha_inicial),
        solicitar_descarga::detail::formato_fecha(fecha_final), std::string(SOLICITUD_PENDIENTE),
        std::string(SOLICITUD_LISTA));
  }
  return store::find_one<models::SatSolicitud>(
      s.db(),
      "WHERE rfc_id = ? AND tipo = ? AND fecha_inicial = ? AND fecha_final = ? ORDER BY created_at DESC",
      rfc_id, tipo, solicitar_descarga::detail::formato_fecha(fecha_inicial),
      solicitar_descarga::detail::formato_fecha(fecha_final));
}

}  // namespace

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
  j["completa"] = r.completa;
  return j;
}

std::pair<fiel::FIEL, std::string> cargar_fiel_desde_bd(const std::string& rfc_id) {
  std::optional<models::Fiel> row;
  {
    auto session = db::get_session();
    auto rows = store::select<models::Fiel>(session.db(), "WHERE rfc_id = ?", rfc_id);
    if (!rows.empty()) row = std::move(rows.front());
  }
  if (!row) throw ValueError("No hay FIEL registrada para este RFC.");
  const security::SecretBytes key_pem = security::decrypt_fiel_key(row->encrypted_key);
  auto cert_der = codec::b64decode_lenient(row->cert_b64);
  if (!cert_der) throw ValueError("El certificado guardado de la FIEL no es Base64 válido.");
  fiel::FIEL f = fiel::FIEL::from_der_and_pem(*cert_der, key_pem);
  return {std::move(f), row->rfc_cert.value_or("")};
}

std::pair<std::string, std::string> solicitar_descarga(const std::string& rfc_id, const std::string& tipo,
                                                       FechaHora fecha_inicial, FechaHora fecha_final,
                                                       const Conexion& conexion) {
  auto [fiel, rfc] = cargar_fiel_desde_bd(rfc_id);
  Sesion sesion(fiel, rfc, conexion);
  return solicitar(sesion, tipo, fecha_inicial, fecha_final, conexion);
}

DownloadResult verificar_y_descargar(const std::string& rfc_id, const std::string& id_solicitud,
                                     const std::string& token, const OpcionesVerificacion& opciones,
                                     const Conexion& conexion) {
  auto [fiel, rfc] = cargar_fiel_desde_bd(rfc_id);
  Sesion sesion(fiel, rfc, conexion);
  sesion.adoptar(token, opciones.token_obtenido.value_or(timeutil::now()));
  return verificar(sesion, rfc_id, id_solicitud, opciones, conexion, nullptr);
}

DownloadResult descargar_cfdi(const std::string& rfc_id, const std::string& tipo, FechaHora fecha_inicial,
                              FechaHora fecha_final, const std::optional<std::string>& directorio_destino,
                              const std::optional<std::string>& rfc_owner_id, const Conexion& conexion) {
  // One unseal serves the whole run: the request and the polling use the same e.firma.
  auto [fiel, rfc] = cargar_fiel_desde_bd(rfc_id);
  OpcionesVerificacion opciones;
  opciones.directorio_destino = directorio_destino;
  opciones.rfc_owner_id = rfc_owner_id;

  // The same range asked for before and not finished is resumed: asking SAT again would spend the
  // period's limited requests and leave the first one's packages behind.
  if (auto previa = buscar_reanudable(rfc_id, tipo, fecha_inicial, fecha_final, true)) {
    auto [toma, reg] = tomar(previa->id);
    if (toma == Toma::ocupada) {
      throw ValueError("La solicitud " + previa->id +
                       " de este periodo ya se está descargando en otro proceso; espera a que termine.");
    }
    if (reg && !vencimiento(*reg)) {
      logger()->info("Se reanuda la solicitud guardada {} ({} {} {} a {}) en lugar de pedirla de nuevo",
                     previa->id, previa->rfc, tipo, previa->fecha_inicial, previa->fecha_final);
      avisar(conexion, "Se reanuda la solicitud guardada " + previa->id);
      std::optional<Sesion> sesion;
      sesion.emplace(fiel, rfc, conexion);
      DownloadResult result = continuar(*reg, opciones, conexion, sesion);
      result.tipo = tipo;
      return result;
    }
  }

  Sesion sesion(fiel, rfc, conexion);
  std::string token, id_solicitud;
  std::optional<std::string> cod_estatus;
  try {
    std::tie(token, id_solicitud) =
        solicitar(sesion, tipo, fecha_inicial, fecha_final, conexion, &cod_estatus);
  } catch (const RuntimeError& e) {
    // SAT refuses a period asked for too often (5002) or still alive (5005): say where that request is.
    if (cod_estatus != "5002" && cod_estatus != "5005") throw;
    auto guardada = buscar_reanudable(rfc_id, tipo, fecha_inicial, fecha_final, false);
    if (!guardada) throw;
    throw RuntimeError(std::string(e.what()) + ". Este periodo ya se pidió en la solicitud " + guardada->id +
                       " (estado " + guardada->estado +
                       "); consúltala en las solicitudes guardadas de Descargas.");
  }
  std::string rfc_texto = rfc;
  {
    auto s = db::get_session();
    if (auto row = store::get<models::Rfc>(s.db(), rfc_id)) rfc_texto = row->rfc;
  }
  auto reg = registrar_nueva(rfc_id, rfc_texto, tipo, fecha_inicial, fecha_final, id_solicitud,
                             carpeta_solicitud(directorio_destino, rfc_texto, id_solicitud).string());
  DownloadResult result = verificar(sesion, rfc_id, id_solicitud, opciones, conexion, reg.get());
  result.tipo = tipo;
  return result;
}

bool reanudable(const models::SatSolicitud& s) {
  return s.estado == SOLICITUD_PENDIENTE || s.estado == SOLICITUD_LISTA;
}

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
  return j;
}

std::vector<models::SatSolicitud> listar_solicitudes(const std::optional<std::string>& estado) {
  auto s = db::get_session();
  if (estado)
    return store::select<models::SatSolicitud>(s.db(), "WHERE estado = ? ORDER BY created_at DESC", *estado);
  return store::select<models::SatSolicitud>(s.db(), "ORDER BY created_at DESC");
}

namespace {

// A resume verifies once: the scheduler comes back a minute later.
OpcionesVerificacion una_verificacion() {
  OpcionesVerificacion o;
  o.max_intentos = 1;
  o.pausa_tras_ultima = false;
  return o;
}

}  // namespace

DownloadResult reanudar_solicitud(const std::string& id_solicitud, const Conexion& conexion) {
  auto [toma, reg] = tomar(id_solicitud);
  switch (toma) {
    case Toma::no_existe:
      throw ValueError("No existe la solicitud " + id_solicitud + ".");
    case Toma::cerrada: {
      auto s = db::get_session();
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
  std::optional<Sesion> ninguna;
  return continuar(*reg, una_verificacion(), conexion, ninguna);
}

std::vector<DownloadResult> reanudar_solicitudes(const Conexion& conexion) {
  std::vector<models::SatSolicitud> candidatas;
  {
    auto s = db::get_session();
    candidatas =
        store::select<models::SatSolicitud>(s.db(), "WHERE estado IN (?, ?) ORDER BY created_at",
                                            std::string(SOLICITUD_PENDIENTE), std::string(SOLICITUD_LISTA));
  }
  std::vector<DownloadResult> resultados;
  for (const auto& c : candidatas) {
    auto [toma, reg] = tomar(c.id);
    if (toma != Toma::tomada) {
      if (toma == Toma::ocupada) logger()->info("Solicitud {} en curso en otro proceso; se omite", c.id);
      continue;
    }
    logger()->info("Reanudando la solicitud {} ({} {})", c.id, c.rfc, c.tipo);
    avisar(conexion, "Reanudando la solicitud " + c.id);
    try {
      std::optional<Sesion> ninguna;
      resultados.push_back(continuar(*reg, una_verificacion(), conexion, ninguna));
    } catch (const std::exception& e) {
      logger()->error("Error reanudando la solicitud {}: {}", c.id, e.what());
      avisar(conexion, "Error reanudando la solicitud " + c.id + ": " + e.what());
      DownloadResult r;
      r.rfc = c.rfc;
      r.tipo = c.tipo;
      r.id_solicitud = c.id;
      r.estado_final = c.estado_sat;
      r.errores = 1;
      r.mensaje = std::string("Error: ") + e.what();
      resultados.push_back(std::move(r));
    }
  }
  return resultados;
}

}  // namespace orvanta::download_service
