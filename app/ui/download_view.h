#pragma once

// The "Descargas" destination: SAT's mass download from the window. The upper card manages the
// scheduler (its switch, a form that adds a scheduled download, the list of scheduled downloads with a
// switch and a delete button each); the lower card downloads a range of dates for one RFC as a job.

#include <QObject>
#include <QPointer>
#include <QQmlParserStatus>
#include <QString>
#include <QStringList>
#include <QVariantList>
#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "app/core/download/download_scheduler.h"
#include "app/core/download/download_service.h"
#include "app/ui/main_window.h"
#include "app/ui/table_model.h"
#include "app/ui/view_model.h"

namespace orvanta::download_view {

// The message colours, from the theme.
inline constexpr const char* COLOR_ERROR = common::theme::ERROR;
inline constexpr const char* COLOR_EXITO = common::theme::SUCCESS;
inline constexpr const char* COLOR_EN_CURSO = common::theme::EN_CURSO;
inline constexpr const char* COLOR_AVISO = common::theme::WARNING;

// One message of the view with its colour.
struct Mensaje {
  std::string texto;
  std::string color;
  bool operator==(const Mensaje&) const = default;
};

inline constexpr const char* TEXTO_SELECCIONA_RFC = "Selecciona un RFC.";
inline constexpr const char* TEXTO_SOLICITANDO = "Solicitando descarga al SAT (puede tardar)...";
inline constexpr const char* TEXTO_SIN_CONFIGS = "No hay descargas automáticas configuradas.";
inline constexpr const char* TEXTO_CONFIGURADA = "✅ Descarga automática configurada.";

Mensaje mensaje_sin_rfc();                        // "Selecciona un RFC.", red
Mensaje mensaje_error(const std::string& error);  // "❌ {error}", red
Mensaje mensaje_en_curso();                       // TEXTO_SOLICITANDO, in the colour of work in progress
Mensaje mensaje_configurada();                    // TEXTO_CONFIGURADA, green
// "✅ {mensaje}" in green for a complete run; "❌ {mensaje}" in red for one that did not bring in
// everything (SAT's refusals and the polling time-out return normally with their reason in mensaje);
// "⚠️ {mensaje}" in amber for a run the user stopped (it says what it kept).
Mensaje mensaje_resultado(const download_service::DownloadResult& r);
// The line under the bar while a run goes on: "Solicitud enviada al SAT; esperando a que la prepare...",
// "El SAT prepara la solicitud (verificación {n} de {max})...", "Descargando los paquetes del SAT...".
std::string texto_paso(const download_service::Avance& a);
// "¿Eliminar la descarga automática de {rfc} · {Tipo}?"
std::string texto_confirmar_eliminar_config(const download_scheduler::DownloadConfig& c);
// The RFC as the scheduling drop-down lists it: marked when downloads cannot be scheduled for it.
// "{rfc}" or "{rfc} · sin e.firma vigente".
std::string etiqueta_rfc_programable(const std::string& rfc, bool programable);
// "Planificador de descargas: ACTIVO" in green, or "...: DETENIDO" in red.
Mensaje mensaje_planificador(bool activo);

// The choices of the drop-downs, in the order shown; the first is the initial one.
inline constexpr const char* TIPOS[] = {"recibidos", "emitidos"};

// "Recibidos", "Emitidos": the type with its first letter in capitals.
std::string tipo_titulo(const std::string& tipo);

// The initial values of the date fields: today minus 7 days and today, as "YYYY-MM-DD".
std::pair<std::string, std::string> fechas_iniciales(download_scheduler::Fecha hoy);

// The two date fields, trimmed, read strictly as "YYYY-MM-DD" and checked with validar_rango. A
// ValueError carries the message to show after "❌ ".
std::pair<download_scheduler::Fecha, download_scheduler::Fecha> leer_rango(const std::string& desde,
                                                                           const std::string& hasta);

// One scheduled download as the list shows it.
struct EntradaConfig {
  std::string id;
  std::string titulo;     // "{rfc} · {Tipo}"
  std::string detalle;    // "Frecuencia: {frecuencia} · Última: {ultima_ejecucion or "nunca"}"
  std::string resultado;  // ultimo_resultado, or empty
  // Green for a summary of imported documents; red for a run that ended in "Error: …", so a failure
  // is not read as a success.
  std::string color_resultado;
  bool activo = true;
  bool metadatos = false;    // each run also asks for SAT's metadata of the period
  std::string confirmacion;  // texto_confirmar_eliminar_config
};
EntradaConfig entrada_config(const download_scheduler::DownloadConfig& c);

// One stored SAT request as its table shows it.
struct FilaSolicitud {
  std::string id;
  std::string rfc;
  std::string tipo;   // "Emitidos", "Recibidos"
  std::string rango;  // "{first date} a {last date}" (the dates only)
  std::string estado;
  std::int64_t cfdis = 0;
  std::string paquetes;  // "{fetched}/{listed}"
  std::string mensaje;
  bool reanudable = false;
};
FilaSolicitud fila_solicitud(const models::SatSolicitud& s);

inline constexpr const char* TEXTO_SIN_SOLICITUDES = "No hay solicitudes de descarga guardadas.";
inline constexpr const char* TEXTO_REANUDANDO = "Reanudando la solicitud en el SAT (puede tardar)...";

// Manual downloads of the window still running. The button waits for the one under way: a second
// run would write over the same message and progress bar. A view rebuilt meanwhile reads it too.
int descargas_en_curso();

class DownloadViewModel : public orvanta::view_model::ViewModel, public QQmlParserStatus {
  Q_OBJECT
  QML_ELEMENT
  Q_INTERFACES(QQmlParserStatus)
  Q_PROPERTY(QVariantList rfcs READ rfcs NOTIFY cargado)
  Q_PROPERTY(QStringList tipos READ tipos CONSTANT)
  Q_PROPERTY(QStringList frecuencias READ frecuencias CONSTANT)
  Q_PROPERTY(QString desdeInicial READ desdeInicial NOTIFY cargado)
  Q_PROPERTY(QString hastaInicial READ hastaInicial NOTIFY cargado)
  Q_PROPERTY(bool planificadorActivo READ planificadorActivo NOTIFY planificadorChanged)
  Q_PROPERTY(QVariantList configs READ configs NOTIFY configsChanged)
  Q_PROPERTY(QString textoSinConfigs READ textoSinConfigs CONSTANT)
  Q_PROPERTY(bool descargando READ descargando NOTIFY descargandoChanged)
  Q_PROPERTY(bool fallo READ fallo NOTIFY cargado)
  Q_PROPERTY(orvanta::table_model::TableModel* solicitudes READ solicitudes CONSTANT)
  Q_PROPERTY(QString textoSinSolicitudes READ textoSinSolicitudes CONSTANT)
  Q_PROPERTY(QString mensajeSolicitudes READ mensajeSolicitudes NOTIFY mensajeSolicitudesChanged)
  Q_PROPERTY(QString colorSolicitudes READ colorSolicitudes NOTIFY mensajeSolicitudesChanged)

 public:
  explicit DownloadViewModel(QObject* parent = nullptr);
  void classBegin() override {}
  void componentComplete() override { cargar(); }

  QVariantList rfcs() const { return rfcs_; }
  static QStringList tipos();
  static QStringList frecuencias();
  QString desdeInicial() const { return desde_inicial_; }
  QString hastaInicial() const { return hasta_inicial_; }
  bool planificadorActivo() const { return planificador_activo_; }
  QVariantList configs() const { return configs_; }
  static QString textoSinConfigs() { return QString::fromUtf8(TEXTO_SIN_CONFIGS); }
  bool descargando() const { return descargando_; }
  bool fallo() const { return fallo_; }
  table_model::TableModel* solicitudes() const { return solicitudes_; }
  static QString textoSinSolicitudes() { return QString::fromUtf8(TEXTO_SIN_SOLICITUDES); }
  QString mensajeSolicitudes() const { return mensaje_solicitudes_; }
  QString colorSolicitudes() const { return color_solicitudes_; }

  // What the view reads when it is built: the active RFCs, the scheduler's state, the list.
  Q_INVOKABLE void cargar();
  // Reads the list of scheduled downloads again.
  Q_INVOKABLE void recargarConfigs();
  // Reads the stored SAT requests again.
  Q_INVOKABLE void recargarSolicitudes();
  // "Reanudar" on a stored request: goes on with it on a worker thread, like a manual download.
  Q_INVOKABLE void reanudar(const QString& id_solicitud);

  // "Agregar": schedules a download of the RFC (its id; empty when none is selected), with SAT's
  // metadata too when `metadatos`.
  Q_INVOKABLE void agregarAuto(const QString& rfc_id, const QString& tipo, const QString& frecuencia,
                               bool metadatos = false);
  // "Descargar": checks the RFC and the dates, then downloads on a worker thread.
  Q_INVOKABLE void descargarManual(const QString& rfc_id, const QString& tipo, const QString& desde,
                                   const QString& hasta);
  // The scheduler's switch.
  Q_INVOKABLE void toggleScheduler(bool activo);
  // A listed download's switch and delete button.
  Q_INVOKABLE void toggle(const QString& cfg_id, bool activo);
  // A listed download's "Metadatos" switch.
  Q_INVOKABLE void toggleMetadatos(const QString& cfg_id, bool metadatos);
  Q_INVOKABLE void eliminar(const QString& cfg_id);

  // The downloader of the manual download (tests and trials put another in place) and the scheduler
  // the switch drives (the program's own by default).
  void set_descargador(download_scheduler::Descargador descargar) { descargar_ = std::move(descargar); }
  void set_conexion(download_service::Conexion conexion) { conexion_ = std::move(conexion); }
  void set_planificador(download_scheduler::DownloadScheduler* planificador) { planificador_ = planificador; }
  using Reanudar = std::function<download_service::DownloadResult(
      const std::string& id_solicitud, const download_service::Conexion& conexion)>;
  void set_reanudar(Reanudar reanudar) { reanudar_ = std::move(reanudar); }

  // The end of a manual download, on the UI thread.
  void fin_descarga(const Mensaje& m);
  // The end of a resume, on the UI thread.
  void fin_reanudacion(const Mensaje& m);

 signals:
  void cargado();
  void planificadorChanged();
  void configsChanged();
  void descargandoChanged();
  void mensajeSolicitudesChanged();

 private:
  // The message in the status line, in its colour.
  void mostrar(const Mensaje& m);
  void set_descargando(bool v);
  void set_mensaje_solicitudes(const Mensaje& m);
  // A scheduled run ended (the window tells): the lists show its result.
  void ejecucion_automatica();
  // The connection of a manual download or a resume: its bar starts moving, its steps reach paso(),
  // and a "Cancelar" on the bar reaches it.
  download_service::Conexion conexion_con_avance();
  // A step of the running download, on the UI thread: its line under the bar and, once SAT has
  // announced the packages, their count on the bar.
  void paso(const download_service::Avance& a);

  QVariantList rfcs_;
  QString desde_inicial_;
  QString hasta_inicial_;
  bool planificador_activo_ = false;
  QVariantList configs_;
  bool descargando_ = false;
  bool fallo_ = false;
  download_scheduler::Descargador descargar_;
  download_service::Conexion conexion_;
  download_scheduler::DownloadScheduler* planificador_;
  Reanudar reanudar_;
  table_model::TableModel* solicitudes_;
  QString mensaje_solicitudes_;
  QString color_solicitudes_;
  // The running download's own stop, which "Cancelar" sets whichever count the bar shows, and the
  // reporter of the count the bar shows: the steps' until the packages are announced, then the
  // packages' own, whose time left counts from then on and not from the wait for SAT before it.
  cancel::Token token_trabajo_;
  avance::Reporte reporte_;
  bool contando_paquetes_ = false;
};

}  // namespace orvanta::download_view
