#include "app/core/download/download_scheduler.h"

#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>
#include <pthread.h>

#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <ctime>
#include <exception>
#include <map>

#include "app/core/base/errors.h"
#include "app/core/base/log.h"
#include "app/core/base/timeutil.h"
#include "app/core/custody/fiel_service.h"
#include "app/core/custody/rfc_service.h"
#include "app/core/data/db.h"
#include "app/core/data/models.h"
#include "app/core/data/store.h"

namespace orvanta::download_scheduler {

using download_service::DownloadResult;
using download_service::FechaHora;

namespace {

log::Logger logger() { return log::get("app.core.services.download_scheduler"); }

// Not part of the schema made at start-up: the module keeps its own table and creates it before each
// use. No reference to rfcs: a configuration outlives its RFC and then records the pipeline's error.
constexpr const char* CREAR_TABLA =
    "CREATE TABLE IF NOT EXISTS download_configs ("
    "id TEXT PRIMARY KEY, "
    "rfc_id TEXT NOT NULL, "
    "rfc TEXT NOT NULL, "
    "tipo TEXT NOT NULL, "
    "frecuencia TEXT NOT NULL, "
    "activo INTEGER DEFAULT 1, "
    "ultima_ejecucion TEXT, "
    "ultimo_resultado TEXT)";

constexpr const char* COLUMNAS =
    "SELECT id, rfc_id, rfc, tipo, frecuencia, activo, ultima_ejecucion, ultimo_resultado FROM "
    "download_configs ";

std::optional<std::string> texto_opcional(SQLite::Statement& st, int i) {
  auto col = st.getColumn(i);
  if (col.isNull()) return std::nullopt;
  std::string v = col.getString();
  if (v.empty()) return std::nullopt;
  return v;
}

DownloadConfig leer_fila(SQLite::Statement& st) {
  DownloadConfig c;
  c.id = st.getColumn(0).getString();
  c.rfc_id = st.getColumn(1).getString();
  c.rfc = st.getColumn(2).getString();
  c.tipo = st.getColumn(3).getString();
  c.frecuencia = st.getColumn(4).getString();
  c.activo = st.getColumn(5).isNull() || st.getColumn(5).getInt64() != 0;
  c.ultima_ejecucion = texto_opcional(st, 6);
  c.ultimo_resultado = texto_opcional(st, 7);
  return c;
}

std::optional<DownloadConfig> buscar(SQLite::Database& db, const std::string& id) {
  SQLite::Statement st(db, std::string(COLUMNAS) + "WHERE id = ?");
  st.bind(1, id);
  if (!st.executeStep()) return std::nullopt;
  return leer_fila(st);
}

std::string hora_local(timeutil::TimePoint t) {
  const std::time_t tt = std::chrono::system_clock::to_time_t(std::chrono::floor<std::chrono::seconds>(t));
  std::tm tm{};
  localtime_r(&tt, &tm);
  char buf[32];
  const std::size_t n = std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S", &tm);
  return std::string(buf, n);
}

bool es_digito(char c) { return c >= '0' && c <= '9'; }

int numero(std::string_view s) {
  int n = 0;
  for (char c : s) n = n * 10 + (c - '0');
  return n;
}

}  // namespace

std::optional<int> dias_de(std::string_view frecuencia) {
  for (const auto& f : FREQUENCIAS)
    if (f.nombre == frecuencia) return f.dias;
  return std::nullopt;
}

std::optional<Fecha> leer_fecha(std::string_view t) {
  if (t.size() != 10 || t[4] != '-' || t[7] != '-') return std::nullopt;
  for (std::size_t i : {0, 1, 2, 3, 5, 6, 8, 9})
    if (!es_digito(t[i])) return std::nullopt;
  Fecha f{std::chrono::year(numero(t.substr(0, 4))),
          std::chrono::month(static_cast<unsigned>(numero(t.substr(5, 2)))),
          std::chrono::day(static_cast<unsigned>(numero(t.substr(8, 2))))};
  if (!f.ok()) return std::nullopt;
  return f;
}

Fecha leer_fecha_o_error(std::string_view texto) {
  if (auto f = leer_fecha(texto)) return *f;
  throw ValueError("Fecha inválida: «" + std::string(texto) + "». Usa el formato YYYY-MM-DD.");
}

std::string texto_fecha(Fecha f) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%04d-%02u-%02u", static_cast<int>(f.year()),
                static_cast<unsigned>(f.month()), static_cast<unsigned>(f.day()));
  return buf;
}

Fecha hoy() {
  // local_date always gives a well-formed date.
  return *leer_fecha(timeutil::local_date(timeutil::now()));
}

std::pair<FechaHora, FechaHora> rango_de_fechas(Fecha desde, Fecha hasta) {
  using namespace std::chrono;
  return {local_days(desde), local_days(hasta) + hours(23) + minutes(59) + seconds(59)};
}

void validar_rango(Fecha fecha_inicial, Fecha fecha_final) {
  using namespace std::chrono;
  const sys_days inicio(fecha_inicial), fin(fecha_final);
  if (inicio > fin) throw ValueError("La fecha inicial no puede ser posterior a la final.");
  if ((fin - inicio).count() > MAX_RANGE_DAYS) {
    throw ValueError("El rango máximo por solicitud es de " + std::to_string(MAX_RANGE_DAYS) +
                     " días (1 mes). Divide la descarga en periodos mensuales.");
  }
  const sys_days limite = sys_days(hoy()) - days(365 * MAX_LOOKBACK_YEARS);
  if (inicio < limite) {
    throw ValueError("El SAT solo permite descargar los últimos " + std::to_string(MAX_LOOKBACK_YEARS) +
                     " años. La fecha inicial mínima es " + texto_fecha(year_month_day(limite)) + ".");
  }
}

json::Json to_json(const DownloadConfig& c) {
  return json::Json{{"id", c.id},
                    {"rfc_id", c.rfc_id},
                    {"rfc", c.rfc},
                    {"tipo", c.tipo},
                    {"frecuencia", c.frecuencia},
                    {"activo", c.activo},
                    {"ultima_ejecucion", json::or_null(c.ultima_ejecucion)},
                    {"ultimo_resultado", json::or_null(c.ultimo_resultado)}};
}

std::vector<DownloadConfig> listar_configs() {
  {
    auto session = db::get_session();
    if (store::value<int>(session.db(),
                          "SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = 'download_configs'")) {
      // On an existing table this only reads the schema.
      session.db().exec(CREAR_TABLA);
      SQLite::Statement st(session.db(), std::string(COLUMNAS) + "ORDER BY rfc");
      std::vector<DownloadConfig> out;
      while (st.executeStep()) out.push_back(leer_fila(st));
      return out;
    }
  }
  // The first use ever: the table is made by a writer in its turn, not by this reading session.
  db::with_write_retry([](db::Session& s) { s.db().exec(CREAR_TABLA); });
  return {};
}

DownloadConfig crear_config(const std::string& rfc_id, const std::string& tipo, const std::string& frecuencia,
                            bool activo, bool /*metadatos*/) {
  auto rfc = rfc_service::obtener_rfc(rfc_id);
  if (!rfc) throw ValueError("RFC no encontrado.");
  if (tipo != "emitidos" && tipo != "recibidos") throw ValueError("tipo debe ser 'emitidos' o 'recibidos'");
  if (!dias_de(frecuencia)) throw ValueError("frecuencia debe ser diaria, semanal o mensual");
  if (auto motivo = motivo_sin_fiel_vigente(rfc->rfc, fiel_service::obtener_fiel(rfc_id), timeutil::now()))
    throw ValueError(*motivo);
  DownloadConfig c;
  c.id = models::new_uuid();
  c.rfc_id = rfc_id;
  c.rfc = rfc->rfc;
  c.tipo = tipo;
  c.frecuencia = frecuencia;
  c.activo = activo;
  db::with_write_retry([&](db::Session& s) {
    s.db().exec(CREAR_TABLA);
    store::Query(s.db(),
                 "INSERT INTO download_configs (id, rfc_id, rfc, tipo, frecuencia, activo, ultima_ejecucion, "
                 "ultimo_resultado) VALUES (?, ?, ?, ?, ?, ?, NULL, NULL)")
        .exec(c.id, c.rfc_id, c.rfc, c.tipo, c.frecuencia, c.activo);
  });
  return c;
}

DownloadConfig actualizar_config(const std::string& cfg_id, std::optional<bool> activo,
                                 const std::optional<std::string>& frecuencia,
                                 std::optional<bool> /*metadatos*/) {
  // Read and written in one unit of work: a configuration deleted meanwhile is not brought back, and a
  // run recorded meanwhile is not overwritten with the older values.
  return db::with_write_retry([&](db::Session& s) {
    s.db().exec(CREAR_TABLA);
    auto c = buscar(s.db(), cfg_id);
    if (!c) throw ValueError("Configuración no encontrada.");
    if (activo) c->activo = *activo;
    if (frecuencia && dias_de(*frecuencia)) c->frecuencia = *frecuencia;
    store::Query(s.db(), "UPDATE download_configs SET activo = ?, frecuencia = ? WHERE id = ?")
        .exec(c->activo, c->frecuencia, c->id);
    return *c;
  });
}

void eliminar_config(const std::string& cfg_id) {
  db::with_write_retry([&](db::Session& s) {
    s.db().exec(CREAR_TABLA);
    store::Query(s.db(), "DELETE FROM download_configs WHERE id = ?").exec(cfg_id);
  });
}

namespace detail {

std::optional<std::pair<Fecha, Fecha>> periodo_pendiente(const DownloadConfig& cfg, Fecha hoy) {
  using namespace std::chrono;
  const int dias = dias_de(cfg.frecuencia).value_or(1);
  const sys_days h(hoy);
  std::optional<Fecha> ultima;
  if (cfg.ultima_ejecucion && cfg.ultima_ejecucion->size() >= 10)
    ultima = leer_fecha(std::string_view(*cfg.ultima_ejecucion).substr(0, 10));
  sys_days inicio;
  if (ultima) {
    if ((h - sys_days(*ultima)).count() < dias) return std::nullopt;
    inicio = sys_days(*ultima) + days(1);
  } else {
    inicio = h - days(dias);
  }
  const sys_days fin = std::min(inicio + days(30), h);
  if (inicio > fin) return std::nullopt;
  return std::pair<Fecha, Fecha>{year_month_day(inicio), year_month_day(fin)};
}

void update_resultado(const std::string& cfg_id, const std::string& resultado) {
  const std::string fecha = texto_fecha(hoy());
  db::with_write_retry([&](db::Session& s) {
    s.db().exec(CREAR_TABLA);
    store::Query(s.db(),
                 "UPDATE download_configs SET ultima_ejecucion = ?, ultimo_resultado = ? WHERE id = ?")
        .exec(fecha, resultado, cfg_id);
  });
}

std::string resumen(const DownloadResult& r) {
  const std::string cuentas =
      std::to_string(r.xml_importados) + " XML importados, " + std::to_string(r.duplicados) + " duplicados";
  if (r.completa) return cuentas;
  return "Incompleta: " + r.mensaje.value_or("la descarga no se completó") + " (" + cuentas + ")";
}

}  // namespace detail

// --- the scheduler ---

struct DownloadScheduler::Estado {
  mutable std::mutex m;
  // Signals both ways: the stop request to the worker, the worker's end to whoever waits for it.
  mutable std::condition_variable cv;
  bool detener = false;
  bool vivo = false;
  std::optional<std::string> ultimo_ciclo;
  std::chrono::seconds intervalo;
  Descargador descargar;
  download_service::Conexion conexion;
  Reanudador reanudar = download_service::reanudar_solicitudes;
  std::map<std::uint64_t, Observador> observadores;
  std::uint64_t siguiente_observador = 1;
};

namespace {

// Requests left by earlier runs first: a period that ended in a time-out is fetched from its stored
// request, never asked for again. A failure here does not keep the configurations from running.
void reanudar_guardadas(const Reanudador& reanudar, const download_service::Conexion& conexion,
                        std::vector<std::string>& incompletas) {
  if (!reanudar) return;
  try {
    for (const auto& r : reanudar(conexion)) {
      logger()->info("Solicitud reanudada {} {}: {}", r.rfc, r.id_solicitud.value_or(""),
                     r.mensaje.value_or(""));
      if (!r.completa)
        incompletas.push_back(r.rfc + " " + r.id_solicitud.value_or("") + ": " + r.mensaje.value_or(""));
    }
  } catch (const std::exception& e) {
    logger()->error("Error reanudando solicitudes guardadas: {}", e.what());
  }
}

// Tells every observer of the scheduler about one run. Copied under the lock and called outside it:
// an observer may take its time, or remove itself.
void notificar(DownloadScheduler::Estado& st, const DownloadConfig& cfg, bool fallo,
               const std::string& texto) {
  std::vector<Observador> observadores;
  {
    std::lock_guard lock(st.m);
    for (const auto& [id, o] : st.observadores) observadores.push_back(o);
  }
  for (const auto& o : observadores) {
    try {
      o(cfg, fallo, texto);
    } catch (const std::exception& e) {
      log::exception(logger(), "Un observador de las descargas automáticas falló.", e);
    }
  }
}

// One due configuration: its period downloaded, the result recorded and told to the observers.
void ejecutar_config(DownloadScheduler::Estado& st, const DownloadConfig& cfg,
                     std::pair<Fecha, Fecha> periodo, const Descargador& descargar,
                     const download_service::Conexion& conexion, std::vector<std::string>& incompletas) {
  logger()->info("Descarga automática {} {}: {} a {}", cfg.rfc, cfg.tipo, texto_fecha(periodo.first),
                 texto_fecha(periodo.second));
  auto [desde, hasta] = rango_de_fechas(periodo.first, periodo.second);
  std::string texto;
  std::optional<std::string> error;
  bool completa = true;
  try {
    const auto r = descargar(cfg.rfc_id, cfg.tipo, desde, hasta, std::nullopt, cfg.rfc_id, conexion);
    texto = detail::resumen(r);
    completa = r.completa;
  } catch (const std::exception& e) {
    error = e.what();
    texto = "Error: " + *error;
  }
  if (error || !completa) incompletas.push_back(cfg.rfc + " " + cfg.tipo + ": " + texto);
  try {
    detail::update_resultado(cfg.id, texto);
  } catch (const std::exception& e) {
    // Not recorded: the period is still due, and the next cycle asks for it again.
    log::exception(logger(), "No se pudo registrar el resultado de la descarga automática " + cfg.rfc + ".",
                   e);
  }
  if (error) {
    logger()->error("Fallo descarga automática {}: {}", cfg.rfc, *error);
  } else if (!completa) {
    logger()->warn("Descarga automática incompleta {}: {}", cfg.rfc, texto);
  } else {
    logger()->info("Descarga automática {}: {}", cfg.rfc, texto);
  }
  notificar(st, cfg, error.has_value() || !completa, texto);
}

std::vector<std::string> ciclo(DownloadScheduler::Estado& st) {
  std::vector<std::string> incompletas;
  Descargador descargar;
  Reanudador reanudar;
  download_service::Conexion conexion;
  {
    std::lock_guard lock(st.m);
    st.ultimo_ciclo = hora_local(timeutil::now());
    descargar = st.descargar;
    reanudar = st.reanudar;
    conexion = st.conexion;
  }
  reanudar_guardadas(reanudar, conexion, incompletas);
  const Fecha fecha_hoy = hoy();
  for (const auto& cfg : listar_configs()) {
    if (!cfg.activo) continue;
    if (auto periodo = detail::periodo_pendiente(cfg, fecha_hoy))
      ejecutar_config(st, cfg, *periodo, descargar, conexion, incompletas);
  }
  return incompletas;
}

void bucle(std::shared_ptr<DownloadScheduler::Estado> st) {
  std::unique_lock lock(st->m);
  while (!st->detener) {
    lock.unlock();
    try {
      ciclo(*st);
    } catch (const std::exception& e) {
      logger()->error("Error en ciclo de descargas: {}", e.what());
    } catch (...) {
      logger()->error("Error en ciclo de descargas: {}", "error desconocido");
    }
    lock.lock();
    st->cv.wait_for(lock, st->intervalo, [&] { return st->detener; });
  }
  // Decided under the same lock that start() takes: a start() either revives this worker before it
  // leaves the loop or finds it gone.
  st->vivo = false;
  st->cv.notify_all();
}

}  // namespace

DownloadScheduler::DownloadScheduler(std::chrono::seconds intervalo_segundos, Descargador descargar,
                                     download_service::Conexion conexion)
    : estado_(std::make_shared<Estado>()) {
  estado_->intervalo = intervalo_segundos;
  estado_->descargar = std::move(descargar);
  estado_->conexion = std::move(conexion);
}

DownloadScheduler::~DownloadScheduler() {
  std::lock_guard control(control_);
  {
    std::lock_guard lock(estado_->m);
    estado_->detener = true;
  }
  estado_->cv.notify_all();
  if (!hilo_.joinable()) return;
  bool terminado;
  {
    std::unique_lock lock(estado_->m);
    terminado = estado_->cv.wait_for(lock, std::chrono::seconds(5), [&] { return !estado_->vivo; });
  }
  if (terminado)
    hilo_.join();
  else
    hilo_.detach();
}

void DownloadScheduler::start() {
  std::lock_guard control(control_);
  {
    std::lock_guard lock(estado_->m);
    if (estado_->vivo) {
      if (!estado_->detener) return;
      // Still finishing its cycle after a stop: it goes on as the running worker.
      estado_->detener = false;
      logger()->info("Planificador de descargas iniciado (intervalo {}s)", estado_->intervalo.count());
      return;
    }
    estado_->detener = false;
    estado_->vivo = true;
  }
  if (hilo_.joinable()) hilo_.join();  // a worker that has already ended
  try {
    hilo_ = std::thread(bucle, estado_);
  } catch (...) {
    std::lock_guard lock(estado_->m);
    estado_->vivo = false;
    throw;
  }
  // Named before start() returns. Linux keeps the first 15 characters of a thread's name.
  const std::string nombre(std::string_view(NOMBRE_HILO).substr(0, 15));
  pthread_setname_np(hilo_.native_handle(), nombre.c_str());
  logger()->info("Planificador de descargas iniciado (intervalo {}s)", estado_->intervalo.count());
}

void DownloadScheduler::stop(std::chrono::milliseconds espera) {
  std::lock_guard control(control_);
  bool terminado;
  {
    std::unique_lock lock(estado_->m);
    estado_->detener = true;
    estado_->cv.notify_all();
    terminado = estado_->cv.wait_for(lock, espera, [&] { return !estado_->vivo; });
  }
  if (hilo_.joinable()) {
    // A worker still in a download goes on alone; it holds its own share of the state.
    if (terminado)
      hilo_.join();
    else
      hilo_.detach();
  }
  logger()->info("Planificador de descargas detenido");
}

std::vector<std::string> DownloadScheduler::ejecutar_ciclo() { return ciclo(*estado_); }

SchedulerStatus DownloadScheduler::status() const {
  SchedulerStatus s;
  {
    std::lock_guard lock(estado_->m);
    s.running = estado_->vivo;
    s.ultimo_ciclo = estado_->ultimo_ciclo;
  }
  s.configs = listar_configs();
  return s;
}

bool DownloadScheduler::running() const {
  std::lock_guard lock(estado_->m);
  return estado_->vivo;
}

bool DownloadScheduler::esperar_fin(std::chrono::milliseconds espera) const {
  std::unique_lock lock(estado_->m);
  return estado_->cv.wait_for(lock, espera, [&] { return !estado_->vivo; });
}

std::chrono::seconds DownloadScheduler::intervalo_segundos() const {
  std::lock_guard lock(estado_->m);
  return estado_->intervalo;
}

void DownloadScheduler::set_descargador(Descargador descargar) {
  std::lock_guard lock(estado_->m);
  estado_->descargar = std::move(descargar);
}

void DownloadScheduler::set_conexion(download_service::Conexion conexion) {
  std::lock_guard lock(estado_->m);
  estado_->conexion = std::move(conexion);
}

void DownloadScheduler::set_reanudador(Reanudador reanudar) {
  std::lock_guard lock(estado_->m);
  estado_->reanudar = std::move(reanudar);
}

std::uint64_t DownloadScheduler::observar(Observador observador) {
  std::lock_guard lock(estado_->m);
  const std::uint64_t id = estado_->siguiente_observador++;
  estado_->observadores.emplace(id, std::move(observador));
  return id;
}

void DownloadScheduler::dejar_de_observar(std::uint64_t id) {
  std::lock_guard lock(estado_->m);
  estado_->observadores.erase(id);
}

DownloadScheduler scheduler;

}  // namespace orvanta::download_scheduler
