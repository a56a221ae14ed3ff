/*
 * Runs scheduled SAT downloads on a background thread and holds the date rules that decide what
 * each configuration asks for. Each cycle copies the scheduler's callbacks and connection under
 * the lock. It then refreshes the 69-B list when due, resumes requests left by earlier runs, and
 * runs every active configuration whose period is due: its XML first, then its metadata when
 * asked. Each run's text is recorded in its configuration and passed to the observers outside the
 * lock. The worker and the scheduler share one Estado through a shared_ptr, guarded by its mutex,
 * and they hand over stops and endings through its condition variable with the flags detener and
 * vivo.
 */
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

// Floors to whole seconds and uses localtime_r so that concurrent callers do not share one static
// tm; strftime gives back the count of characters written, 19 for this format.
std::string hora_local(timeutil::TimePoint t) {
  const std::time_t tt = std::chrono::system_clock::to_time_t(std::chrono::floor<std::chrono::seconds>(t));
  std::tm tm{};
  localtime_r(&tt, &tm);
  char buf[32];
  const std::size_t n = std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S", &tm);
  return std::string(buf, n);
}

bool es_digito(char c) { return c >= '0' && c <= '9'; }

// Assumes every character is a digit, as leer_fecha checks first; "2024" gives 2024, and callers
// pass at most four digits, so it cannot overflow.
int numero(std::string_view s) {
  int n = 0;
  for (char c : s) n = n * 10 + (c - '0');
  return n;
}

}  // namespace

// Linear search over FREQUENCIAS by exact name: "semanal" gives 7, while "Semanal" or an empty
// name gives nullopt.
std::optional<int> dias_de(std::string_view frecuencia) {
  for (const auto& f : FREQUENCIAS)
    if (f.nombre == frecuencia) return f.dias;
  return std::nullopt;
}

std::optional<Fecha> leer_fecha(std::string_view t) {
  // The shape is checked before any digit is read, so "2024-2-03" fails on size. "2024-02-30" has
  // the right shape but fails ok() and gives nullopt.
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

// %04d keeps years below 1000 at four digits, so the text reads back through leer_fecha.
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
  // One date is a full day: 2024-03-01 to 2024-03-01 gives 2024-03-01 00:00:00 to 2024-03-01
  // 23:59:59, with no time zone conversion.
  return {local_days(desde), local_days(hasta) + hours(23) + minutes(59) + seconds(59)};
}

void validar_rango(Fecha fecha_inicial, Fecha fecha_final) {
  using namespace std::chrono;
  const sys_days inicio(fecha_inicial), fin(fecha_final);
  if (inicio > fin) throw ValueError("La fecha inicial no puede ser posterior a la final.");
  // Counts whole days between the dates: 2024-01-01 to 2024-02-01 is 31 and passes, while
  // 2024-01-01 to 2024-02-02 is 32 and is refused.
  if ((fin - inicio).count() > MAX_RANGE_DAYS) {
    throw ValueError("El rango máximo por solicitud es de " + std::to_string(MAX_RANGE_DAYS) +
                     " días (1 mes). Divide la descarga en periodos mensuales.");
  }
  // Counted as 1825 days with no leap days, so the limit can fall a day or two after the same
  // calendar date five years earlier when February 29 lies between.
  const sys_days limite = sys_days(hoy()) - days(365 * MAX_LOOKBACK_YEARS);
  if (inicio < limite) {
    throw ValueError("El SAT solo permite descargar los últimos " + std::to_string(MAX_LOOKBACK_YEARS) +
                     " años. La fecha inicial mínima es " + texto_fecha(year_month_day(limite)) + ".");
  }
}

namespace detail {

// An unknown frequency counts as daily. An ultima_ejecucion that is absent or unreadable counts as
// never run, and the period then starts dias before today. For example, weekly, last run
// 2024-03-01: on 2024-03-05 the gap is 4 < 7, so nothing is due; on 2024-03-08 the period is
// 2024-03-02 to 2024-03-08.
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
  // Capped at 30 days after the start, which stays within MAX_RANGE_DAYS, and never past today, so
  // today itself is part of the period.
  const sys_days fin = std::min(inicio + days(30), h);
  if (inicio > fin) return std::nullopt;
  return std::pair<Fecha, Fecha>{year_month_day(inicio), year_month_day(fin)};
}

std::string resumen_metadatos(const DownloadResult& r) {
  const std::string cuentas = std::to_string(r.metadatos_registros) + " registros de metadatos, " +
                              std::to_string(r.metadatos_cancelaciones) + " cancelaciones";
  if (r.completa) return cuentas;
  return "Incompleta: " + r.mensaje.value_or("la descarga no se completó") + " (" + cuentas + ")";
}

std::string resumen(const DownloadResult& r) {
  const std::string cuentas =
      std::to_string(r.xml_importados) + " XML importados, " + std::to_string(r.duplicados) + " duplicados";
  if (r.completa) return cuentas;
  return "Incompleta: " + r.mensaje.value_or("la descarga no se completó") + " (" + cuentas + ")";
}

}  // namespace detail

RefrescoLista refresco_lista_69b() {
  return {[] { return lista_69b::estado().leida_at; },
          [](const std::optional<std::filesystem::path>& ca_file) {
            return lista_69b::actualizar_desde_url(lista_69b::url_configurada(), ca_file);
          }};
}

// Both sides are cut to "YYYY-MM-DD hh:mm:ss", with a 'T' turned into a space. Fixed-width fields
// then compare as text the way the instants do: "2024-03-10T08:00:00Z" becomes "2024-03-10
// 08:00:00".
bool lista_vencida(const std::optional<std::string>& leida_at, timeutil::TimePoint ahora) {
  // "YYYY-MM-DD hh:mm:ss" or "YYYY-MM-DDThh:mm:ss…" alike: the first 19 characters of a UTC instant
  // compare as the instants do.
  const auto segundos = [](std::string t) {
    t = t.substr(0, 19);
    if (t.size() > 10 && t[10] == 'T') t[10] = ' ';
    return t;
  };
  // A value that is missing, shorter than 19 characters, or without a real date in front makes the
  // list due, so a refresh is tried.
  if (!leida_at || leida_at->size() < 19 || !leer_fecha(std::string_view(*leida_at).substr(0, 10)))
    return true;
  const std::string limite =
      segundos(timeutil::format_utc(ahora - lista_69b::REFRESCO, timeutil::UtcForm::zulu));
  return segundos(*leida_at) < limite;
}

// --- the scheduler ---

struct DownloadScheduler::Estado {
  // Guards every field below; the setters, status() and the worker all take it.
  mutable std::mutex m;
  // Signals both ways: the stop request to the worker, the worker's end to whoever waits for it.
  mutable std::condition_variable cv;
  // Stop request; the worker checks it only between cycles, never during a download.
  bool detener = false;
  // True from start() until the worker leaves its loop; stop(), the destructor and esperar_fin
  // wait for it to become false.
  bool vivo = false;
  std::optional<std::string> ultimo_ciclo;
  std::chrono::seconds intervalo;
  Descargador descargar;
  download_service::Conexion conexion;
  Reanudador reanudar = download_service::reanudar_solicitudes;
  DescargadorMetadatos descargar_metadatos = download_service::descargar_metadatos;
  // Absent unless set_refresco_lista was called, and then the list is never refreshed.
  std::optional<RefrescoLista> refresco;
  std::optional<timeutil::TimePoint> ultimo_intento_lista;
  // Keyed by increasing ids so that dejar_de_observar can remove one observer.
  std::map<std::uint64_t, Observador> observadores;
  std::uint64_t siguiente_observador = 1;
};

namespace {

// Requests left by earlier runs first: a period that ended in a time-out is fetched from its stored
// request, never asked for again. A failure here does not keep the configurations from running.
void reanudar_guardadas(const Reanudador& reanudar, const download_service::Conexion& conexion,
                        std::vector<std::string>& incompletas) {
  // An empty reanudador skips this step. Each resumed result that came in short adds one "{RFC}
  // {IdSolicitud}: {mensaje}" line.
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
  // Copies are made under the lock, so an observer added or removed meanwhile only affects later
  // notifications.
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

// What one run of a configuration recorded: its text, and whether it failed or came in short.
struct Corrida {
  std::string texto;
  bool fallo = false;
  std::optional<std::string> error;  // the failure as it was raised, for the log
};

// Turns an exception derived from std::exception into a failed Corrida whose text starts with
// "Error: ". Anything else leaves correr and ends the whole cycle, where bucle catches it.
template <class Correr, class Resumir>
Corrida correr(const Correr& run, const Resumir& resumir) {
  Corrida c;
  try {
    const DownloadResult r = run();
    c.texto = resumir(r);
    c.fallo = !r.completa;
  } catch (const std::exception& e) {
    c.error = e.what();
    c.texto = "Error: " + *c.error;
    c.fallo = true;
  }
  return c;
}

// The XML of the configuration's period and, when it asks for it, SAT's metadata of the same period:
// two requests of their own, the second asked for whatever became of the first.
Corrida correr_config(const DownloadConfig& cfg, std::pair<Fecha, Fecha> periodo,
                      const Descargador& descargar, const DescargadorMetadatos& descargar_metadatos,
                      const download_service::Conexion& conexion) {
  auto [desde, hasta] = rango_de_fechas(periodo.first, periodo.second);
  // No destination folder is given, and the configuration's rfc_id is passed as the owner too.
  Corrida xml = correr(
      [&] { return descargar(cfg.rfc_id, cfg.tipo, desde, hasta, std::nullopt, cfg.rfc_id, conexion); },
      detail::resumen);
  // Metadata is skipped when the configuration does not ask for it or when no metadata downloader
  // is set.
  if (!cfg.metadatos || !descargar_metadatos) return xml;
  Corrida meta =
      correr([&] { return descargar_metadatos(cfg.rfc_id, cfg.tipo, desde, hasta, std::nullopt, conexion); },
             detail::resumen_metadatos);
  // The run fails if either part failed. The error starts as the XML one; for example, errors "A"
  // and "B" become "A · Metadatos: B".
  Corrida ambas{xml.texto + " · Metadatos: " + meta.texto, xml.fallo || meta.fallo, xml.error};
  if (meta.error)
    ambas.error = (xml.error ? *xml.error + " · " : std::string()) + "Metadatos: " + *meta.error;
  return ambas;
}

// One due configuration: its period downloaded, the result recorded and told to the observers.
void ejecutar_config(DownloadScheduler::Estado& st, const DownloadConfig& cfg,
                     std::pair<Fecha, Fecha> periodo, const Descargador& descargar,
                     const DescargadorMetadatos& descargar_metadatos,
                     const download_service::Conexion& conexion, std::vector<std::string>& incompletas) {
  logger()->info("Descarga automática {} {}: {} a {}", cfg.rfc, cfg.tipo, texto_fecha(periodo.first),
                 texto_fecha(periodo.second));
  const Corrida c = correr_config(cfg, periodo, descargar, descargar_metadatos, conexion);
  if (c.fallo) incompletas.push_back(cfg.rfc + " " + cfg.tipo + ": " + c.texto);
  try {
    // Recorded even when the run failed, so the text seen in the view is always the latest.
    detail::update_resultado(cfg.id, c.texto);
  } catch (const std::exception& e) {
    // Not recorded: the period is still due, and the next cycle asks for it again.
    log::exception(logger(), "No se pudo registrar el resultado de la descarga automática " + cfg.rfc + ".",
                   e);
  }
  if (c.error) {
    logger()->error("Fallo descarga automática {}: {}", cfg.rfc, *c.error);
  } else if (c.fallo) {
    logger()->warn("Descarga automática incompleta {}: {}", cfg.rfc, c.texto);
  } else {
    logger()->info("Descarga automática {}: {}", cfg.rfc, c.texto);
  }
  notificar(st, cfg, c.fallo, c.texto);
}

// The 69-B list, when it is due: a refusal or a network failure is logged and told to the observers as
// a failed run, and the cycle goes on.
void refrescar_lista(DownloadScheduler::Estado& st, const download_service::Conexion& conexion) {
  // refresco is copied and the throttle is checked under the lock; the refresh itself runs outside
  // it.
  std::optional<RefrescoLista> refresco;
  {
    std::lock_guard lock(st.m);
    refresco = st.refresco;
    const auto ahora = timeutil::now();
    // Skipped for REINTENTO_LISTA after the last attempt, successful or not.
    if (st.ultimo_intento_lista && ahora - *st.ultimo_intento_lista < REINTENTO_LISTA) return;
  }
  if (!refresco || !refresco->actualizar) return;
  DownloadConfig lista;
  lista.id = ID_LISTA_69B;
  lista.rfc = NOMBRE_LISTA_69B;
  lista.tipo = "actualización";
  std::string texto;
  bool fallo = false;
  try {
    // A missing leida_at function counts as no stored list, which is due. This return happens
    // before ultimo_intento_lista is set, so a list that is not due is checked again each cycle.
    if (!lista_vencida(refresco->leida_at ? refresco->leida_at() : std::nullopt, timeutil::now())) return;
    logger()->info("Actualizando la lista 69-B");
    const auto r = refresco->actualizar(conexion.ca_file);
    texto = r.mensaje;
    fallo = !r.aceptada;
  } catch (const std::exception& e) {
    texto = std::string("Error: ") + e.what();
    fallo = true;
  }
  {
    // Even after a success: a store that did not record the new list must not be asked every minute.
    std::lock_guard lock(st.m);
    st.ultimo_intento_lista = timeutil::now();
  }
  if (fallo)
    logger()->error("No se pudo actualizar la lista 69-B: {}", texto);
  else
    logger()->info("Lista 69-B actualizada: {}", texto);
  notificar(st, lista, fallo, texto);
}

// Callbacks and connection are copied under the lock, so a setter called during a cycle only
// affects the next one. The date is read once, so every configuration of a cycle sees the same
// today even across midnight.
std::vector<std::string> ciclo(DownloadScheduler::Estado& st) {
  std::vector<std::string> incompletas;
  Descargador descargar;
  DescargadorMetadatos descargar_metadatos;
  Reanudador reanudar;
  download_service::Conexion conexion;
  {
    std::lock_guard lock(st.m);
    st.ultimo_ciclo = hora_local(timeutil::now());
    descargar = st.descargar;
    descargar_metadatos = st.descargar_metadatos;
    reanudar = st.reanudar;
    conexion = st.conexion;
  }
  refrescar_lista(st, conexion);
  reanudar_guardadas(reanudar, conexion, incompletas);
  const Fecha fecha_hoy = hoy();
  // Configurations are read fresh each cycle, so one created or disabled between cycles takes
  // effect on the next.
  for (const auto& cfg : listar_configs()) {
    if (!cfg.activo) continue;
    if (auto periodo = detail::periodo_pendiente(cfg, fecha_hoy))
      ejecutar_config(st, cfg, *periodo, descargar, descargar_metadatos, conexion, incompletas);
  }
  return incompletas;
}

// Holds its own share of Estado, so it can outlive the scheduler object. The lock is released
// during a cycle so that setters, status() and stop() are not blocked by a download.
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
    // The wait comes after the cycle, so the first cycle runs as soon as the worker starts. The
    // predicate returns at once when detener is set, and also guards against spurious wakeups.
    st->cv.wait_for(lock, st->intervalo, [&] { return st->detener; });
  }
  // Decided under the same lock that start() takes: a start() either revives this worker before it
  // leaves the loop or finds it gone.
  st->vivo = false;
  // Wakes stop(), the destructor and esperar_fin, which wait for vivo to become false.
  st->cv.notify_all();
}

}  // namespace

// The resumer and metadata downloader keep their defaults from Estado, and no 69-B refresher is
// set.
DownloadScheduler::DownloadScheduler(std::chrono::seconds intervalo_segundos, Descargador descargar,
                                     download_service::Conexion conexion)
    : estado_(std::make_shared<Estado>()) {
  estado_->intervalo = intervalo_segundos;
  estado_->descargar = std::move(descargar);
  estado_->conexion = std::move(conexion);
}

// The stop is set and signalled even without a thread. A worker still busy after 5 seconds is
// detached and keeps its own share of Estado.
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

// control_ serializes this with stop() and the destructor.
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
    // Set before the thread exists, so running() reports true at once; it is reset if the thread
    // cannot be created.
    estado_->vivo = true;
  }
  // Assigning a new std::thread to a joinable one would call std::terminate.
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
  // Linux refuses a name longer than 15 characters, so the cut-down name is used instead.
  pthread_setname_np(hilo_.native_handle(), nombre.c_str());
  logger()->info("Planificador de descargas iniciado (intervalo {}s)", estado_->intervalo.count());
}

// Notifies while holding the lock, then waits for vivo to become false. When no worker was ever
// started, vivo is already false and the wait returns at once.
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

// Runs on the caller's thread with the same shared state, and does not change vivo.
std::vector<std::string> DownloadScheduler::ejecutar_ciclo() { return ciclo(*estado_); }

SchedulerStatus DownloadScheduler::status() const {
  SchedulerStatus s;
  {
    std::lock_guard lock(estado_->m);
    s.running = estado_->vivo;
    s.ultimo_ciclo = estado_->ultimo_ciclo;
  }
  // Configurations are read after the lock is released, so a slow database does not block the
  // worker's lock.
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

void DownloadScheduler::set_descargador_metadatos(DescargadorMetadatos descargar) {
  std::lock_guard lock(estado_->m);
  estado_->descargar_metadatos = std::move(descargar);
}

void DownloadScheduler::set_refresco_lista(RefrescoLista refresco) {
  std::lock_guard lock(estado_->m);
  estado_->refresco = std::move(refresco);
  // The throttle is cleared so that a newly given refresher is tried on the next cycle.
  estado_->ultimo_intento_lista.reset();
}

std::uint64_t DownloadScheduler::observar(Observador observador) {
  std::lock_guard lock(estado_->m);
  // Ids start at 1 and are never reused, so an id already removed removes nothing.
  const std::uint64_t id = estado_->siguiente_observador++;
  estado_->observadores.emplace(id, std::move(observador));
  return id;
}

void DownloadScheduler::dejar_de_observar(std::uint64_t id) {
  std::lock_guard lock(estado_->m);
  estado_->observadores.erase(id);
}

// Built with the defaults: a 60-second interval, download_service::descargar_cfdi and an empty
// Conexion.
DownloadScheduler scheduler;

}  // namespace orvanta::download_scheduler
