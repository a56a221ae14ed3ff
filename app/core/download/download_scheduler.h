#pragma once

// Scheduled SAT downloads: a configuration asks for the emitidos (or recibidos) of one RFC every day,
// week or month, and while the program is open a background thread runs, about once a minute, every
// active configuration whose period is due through the download pipeline. Configurations live in the
// table `download_configs`, which this module creates itself before every use. The module also holds
// SAT's rules for a manual range of dates (validar_rango).
//
// Dates here are local calendar dates. A run asks SAT for its first date from 00:00:00 to its last
// date at 23:59:59, so the last day is part of the request (SAT compares date-times: a range ending at
// the last day's midnight would leave that day out, and a one-day period would ask for nothing).

#include <array>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "app/core/base/timeutil.h"
#include "app/core/data/models.h"
#include "app/core/download/download_service.h"
#include "app/core/metadatos/lista_69b.h"

namespace orvanta::download_scheduler {

// The largest difference in days between the first and the last date of one request.
inline constexpr int MAX_RANGE_DAYS = 31;
// How far back a request may start, counted as 365 days a year.
inline constexpr int MAX_LOOKBACK_YEARS = 5;

struct Frecuencia {
  std::string_view nombre;
  int dias;
};
// Frequency name -> days between runs, in the order the view offers them.
inline constexpr std::array<Frecuencia, 3> FREQUENCIAS = {{{"diaria", 1}, {"semanal", 7}, {"mensual", 30}}};
// Days of a frequency; nullopt for a name that is not one of FREQUENCIAS.
std::optional<int> dias_de(std::string_view frecuencia);

using Fecha = std::chrono::year_month_day;

// Strictly "YYYY-MM-DD" (four, two and two digits, a real calendar date); nullopt otherwise.
std::optional<Fecha> leer_fecha(std::string_view texto);
// The same, failing with ValueError "Fecha inválida: «{texto}». Usa el formato YYYY-MM-DD."
Fecha leer_fecha_o_error(std::string_view texto);
std::string texto_fecha(Fecha fecha);  // "YYYY-MM-DD"
// The local calendar date of timeutil::now().
Fecha hoy();

// The date-times of a run over [desde, hasta]: desde at 00:00:00, hasta at 23:59:59.
std::pair<download_service::FechaHora, download_service::FechaHora> rango_de_fechas(Fecha desde, Fecha hasta);

// SAT's rules for one request, in this order (ValueError):
// "La fecha inicial no puede ser posterior a la final."
// "El rango máximo por solicitud es de 31 días (1 mes). Divide la descarga en periodos mensuales."
// "El SAT solo permite descargar los últimos 5 años. La fecha inicial mínima es {YYYY-MM-DD}."
// A difference of exactly 31 days passes, and so does a start exactly 1825 days before today. Dates in
// the future are not refused.
void validar_rango(Fecha fecha_inicial, Fecha fecha_final);

struct DownloadConfig {
  std::string id;
  std::string rfc_id;
  std::string rfc;
  std::string tipo;
  std::string frecuencia;
  bool activo = true;
  std::optional<std::string> ultima_ejecucion;
  std::optional<std::string> ultimo_resultado;
  // Whether each run also asks for SAT's metadata of the period (download_service::descargar_metadatos).
  bool metadatos = false;
};
json::Json to_json(const DownloadConfig& c);

struct SchedulerStatus {
  bool running = false;
  std::vector<DownloadConfig> configs;
  std::optional<std::string> ultimo_ciclo;  // "%Y-%m-%d %H:%M:%S", local time
};

// Why downloads cannot be scheduled for an RFC with this stored e.firma at `ahora`: none stored, its
// certificate expired or not valid yet. nullopt when they can.
// "El RFC {rfc} no tiene e.firma; súbela en la vista RFC antes de programar descargas."
// "La e.firma del RFC {rfc} venció el {YYYY-MM-DD}; sube una vigente en la vista RFC antes de programar
// descargas."
// "La e.firma del RFC {rfc} es válida a partir del {YYYY-MM-DD}; programa la descarga desde esa fecha."
std::optional<std::string> motivo_sin_fiel_vigente(const std::string& rfc,
                                                   const std::optional<models::Fiel>& fiel,
                                                   timeutil::TimePoint ahora);
// The same for a registered RFC, read from the database now; nullopt too for an unknown RFC (which
// crear_config refuses on its own).
std::optional<std::string> motivo_no_programable(const std::string& rfc_id);

// Every configuration, ordered by rfc.
std::vector<DownloadConfig> listar_configs();
// "RFC no encontrado.", "tipo debe ser 'emitidos' o 'recibidos'",
// "frecuencia debe ser diaria, semanal o mensual", then motivo_sin_fiel_vigente — checked in that
// order: a configuration that could only fail at every run is not stored. Configurations stored
// earlier are left as they are. Several configurations of the same RFC and tipo are allowed.
DownloadConfig crear_config(const std::string& rfc_id, const std::string& tipo, const std::string& frecuencia,
                            bool activo = true, bool metadatos = false);
// Sets activo when given, and frecuencia when given and one of FREQUENCIAS (anything else is ignored).
// "Configuración no encontrada."
DownloadConfig actualizar_config(const std::string& cfg_id, std::optional<bool> activo = std::nullopt,
                                 const std::optional<std::string>& frecuencia = std::nullopt,
                                 std::optional<bool> metadatos = std::nullopt);
// Removes the configuration; an unknown identifier is not an error.
void eliminar_config(const std::string& cfg_id);

// What a cycle calls for each due configuration: download_service::descargar_cfdi unless a test or the
// command line's trial options put another one (or another Conexion) in place.
using Descargador = std::function<download_service::DownloadResult(
    const std::string& rfc_id, const std::string& tipo, download_service::FechaHora fecha_inicial,
    download_service::FechaHora fecha_final, const std::optional<std::string>& directorio_destino,
    const std::optional<std::string>& rfc_owner_id, const download_service::Conexion& conexion)>;

// What a cycle calls first, to go on with the requests earlier runs left with SAT:
// download_service::reanudar_solicitudes unless a test puts another one in place.
using Reanudador =
    std::function<std::vector<download_service::DownloadResult>(const download_service::Conexion&)>;

// What a cycle calls after the XML run of a configuration that asks for metadata too:
// download_service::descargar_metadatos unless a test puts another one in place.
using DescargadorMetadatos = std::function<download_service::DownloadResult(
    const std::string& rfc_id, const std::string& tipo, download_service::FechaHora fecha_inicial,
    download_service::FechaHora fecha_final, const std::optional<std::string>& directorio_destino,
    const download_service::Conexion& conexion)>;

// The weekly refresh of the 69-B list: when the stored list was read (absent when there is none), and
// the refresh itself, given the authorities of the scheduler's Conexion.
struct RefrescoLista {
  std::function<std::optional<std::string>()> leida_at;
  std::function<lista_69b::Resultado(const std::optional<std::filesystem::path>& ca_file)> actualizar;
};
// lista_69b::estado().leida_at, and lista_69b::actualizar_desde_url(lista_69b::url_configurada(), ca).
RefrescoLista refresco_lista_69b();
// How the refresh is told to the observers: a run of a configuration with this id and rfc, tipo
// "actualización".
inline constexpr const char* ID_LISTA_69B = "lista_69b";
inline constexpr const char* NOMBRE_LISTA_69B = "Lista 69-B";
// After a refresh, the cycles wait this long before trying again, rather than telling the observers of
// the same failure every minute.
inline constexpr std::chrono::hours REINTENTO_LISTA{6};
// Whether the list read at leida_at (UTC, as lista_69b stores it) is due at `ahora`: absent, unreadable,
// or older than lista_69b::REFRESCO.
bool lista_vencida(const std::optional<std::string>& leida_at, timeutil::TimePoint ahora);

// Told after each run of a configuration, on the thread that ran it: the configuration, whether the
// run failed or did not bring in everything, and the text recorded as its last result.
using Observador =
    std::function<void(const DownloadConfig& config, bool fallo, const std::string& resultado)>;

// The name of the worker thread. Linux keeps 15 characters of a thread's name, which is what tools
// such as top and /proc/<pid>/task/<tid>/comm show.
inline constexpr const char* NOMBRE_HILO = "cfdi-download-scheduler";

class DownloadScheduler {
 public:
  explicit DownloadScheduler(std::chrono::seconds intervalo_segundos = std::chrono::seconds(60),
                             Descargador descargar = download_service::descargar_cfdi,
                             download_service::Conexion conexion = {});
  // Asks a running worker to stop and waits for it as stop() does, without logging.
  ~DownloadScheduler();
  DownloadScheduler(const DownloadScheduler&) = delete;
  DownloadScheduler& operator=(const DownloadScheduler&) = delete;

  // Starts the worker thread unless it is alive. A worker that was asked to stop and is still
  // finishing its cycle is kept running instead: a second thread is never made, and the scheduler
  // does not end up stopped after having been started.
  void start();
  // Asks the worker to stop and waits up to `espera` (5 seconds) for it to end. A download in
  // progress is not interrupted: the worker then ends after its cycle, on its own.
  void stop(std::chrono::milliseconds espera = std::chrono::seconds(5));
  // One cycle on the calling thread. Returns one line per run that did not bring in everything
  // ("{RFC} {tipo}: {result}" for a configuration, "{RFC} {IdSolicitud}: {mensaje}" for a resumed
  // request), empty when every run was complete.
  std::vector<std::string> ejecutar_ciclo();
  SchedulerStatus status() const;
  // Whether the worker thread is alive (status().running without reading the configurations).
  bool running() const;
  // Waits up to `espera` for the worker to end; true when no worker is alive.
  bool esperar_fin(std::chrono::milliseconds espera) const;

  std::chrono::seconds intervalo_segundos() const;
  // The downloader and connection of later cycles.
  void set_descargador(Descargador descargar);
  void set_conexion(download_service::Conexion conexion);
  void set_reanudador(Reanudador reanudar);
  void set_descargador_metadatos(DescargadorMetadatos descargar);
  // The 69-B list is refreshed by a scheduler given this (the window's), never by default: a cycle run
  // from the command line leaves it alone.
  void set_refresco_lista(RefrescoLista refresco);
  // Adds an observer of the runs; the number given back removes it. An observer may be called once
  // more by a run that had already started when it was removed, so what it reaches must be safe to
  // reach from another thread after its owner is gone (the window's observer posts through a
  // jobs::Poster, which then delivers nothing). A failing observer is logged and the cycle goes on.
  std::uint64_t observar(Observador observador);
  void dejar_de_observar(std::uint64_t id);

  // What the worker shares with the scheduler. The worker holds it too, so a worker left running
  // after stop() never touches the scheduler object itself.
  struct Estado;

 private:
  std::shared_ptr<Estado> estado_;
  mutable std::mutex control_;  // start and stop, one at a time
  std::thread hilo_;
};

// The one scheduler of the program.
extern DownloadScheduler scheduler;

namespace detail {

// The period a configuration asks for today, nullopt when nothing is due.
std::optional<std::pair<Fecha, Fecha>> periodo_pendiente(const DownloadConfig& cfg, Fecha hoy);
// Records a run: ultima_ejecucion = today, ultimo_resultado = resultado.
void update_resultado(const std::string& cfg_id, const std::string& resultado);
// "{xml_importados} XML importados, {duplicados} duplicados", or for a run that did not bring in
// everything "Incompleta: {mensaje} ({xml_importados} XML importados, {duplicados} duplicados)".
std::string resumen(const download_service::DownloadResult& r);
// A metadata run: "{metadatos_registros} registros de metadatos, {metadatos_cancelaciones}
// cancelaciones", or for one that did not bring in everything "Incompleta: {mensaje} (...)".
std::string resumen_metadatos(const download_service::DownloadResult& r);

}  // namespace detail

}  // namespace orvanta::download_scheduler
