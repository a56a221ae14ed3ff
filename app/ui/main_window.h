#pragma once

// The application's single window: update banner, navigation rail with one destination per view,
// content area holding one view at a time, and the `refrescar` that views call after changing stored
// data.

#include <QtQml/qqmlregistration.h>

#include <QObject>
#include <QString>
#include <QUrl>
#include <QVariantList>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include "app/core/sat/sat_validator.h"
#include "app/core/updates/update_client.h"
#include "app/ui/common.h"
#include "app/ui/jobs.h"

namespace orvanta::download_scheduler {
class DownloadScheduler;
}

class QJSEngine;
class QQmlApplicationEngine;
class QQmlEngine;
class QQuickWindow;

namespace orvanta::main_window {

using update_client::UpdateInfo;

// The one registry of the window's views: adding a view is its files (view-model with QML_ELEMENT,
// QML file under qml/views/, both picked up by the build) and a row here.
struct Destino {
  const char* label;
  const char* icono;               // not selected (outlined form)
  const char* icono_seleccionado;  // selected (filled form)
  const char* vista;
  bool recibe_refrescar;
  const char* qml;  // the view's file under qml/views/; nullptr: not available yet
};
extern const std::span<const Destino> DESTINOS;

// Where the module's QML files are in the resources.
inline constexpr const char* RUTA_QML = "qrc:/Orvanta/qml/";
inline constexpr const char* RUTA_VISTAS = "qrc:/Orvanta/qml/views/";

// Whether the window shows the update banner for this start-up answer.
bool muestra_banner(const std::optional<UpdateInfo>& info);
// "Hay una nueva versión disponible: v…", with " (actualización obligatoria)" for a forced update.
std::string mensaje_banner(const UpdateInfo& info);
std::string texto_descarga_ok(const std::filesystem::path& file);
std::string texto_descarga_error(const std::string& error);
// The notice of a scheduled run that failed: "Descarga automática de {rfc} · {Tipo}: {resultado}", the
// type with its first letter in capitals as the downloads view lists it.
std::string texto_aviso_descarga_automatica(const std::string& rfc, const std::string& tipo,
                                            const std::string& resultado);

// Seen from QML as the singleton `App` of the window's engine (MainWindow hands it over).
class MainWindowModel : public QObject {
  Q_OBJECT
  QML_NAMED_ELEMENT(App)
  QML_SINGLETON
  Q_PROPERTY(bool mostrarBanner READ mostrarBanner CONSTANT)
  Q_PROPERTY(QString mensajeBanner READ mensajeBanner CONSTANT)
  Q_PROPERTY(QVariantList destinos READ destinos CONSTANT)
  Q_PROPERTY(int indiceSeleccionado READ indiceSeleccionado NOTIFY indiceSeleccionadoChanged)
  Q_PROPERTY(QString vista READ vista NOTIFY indiceSeleccionadoChanged)
  Q_PROPERTY(QUrl fuenteVista READ fuenteVista NOTIFY indiceSeleccionadoChanged)
  Q_PROPERTY(int construcciones READ construcciones NOTIFY construida)
  Q_PROPERTY(QString estadoDescarga READ estadoDescarga NOTIFY descargaChanged)
  Q_PROPERTY(bool descargando READ descargando NOTIFY descargaChanged)
  Q_PROPERTY(QString aviso READ aviso NOTIFY avisoChanged)

 public:
  explicit MainWindowModel(std::optional<UpdateInfo> info, QObject* parent = nullptr);
  // Does not wait for running jobs: they are background work and end with the process.
  ~MainWindowModel() override;

  bool mostrarBanner() const { return muestra_banner(info_); }
  QString mensajeBanner() const;
  QVariantList destinos() const;
  int indiceSeleccionado() const { return selected_; }
  QString vista() const { return QString::fromUtf8(DESTINOS[static_cast<size_t>(selected_)].vista); }
  // The QML file of the selected destination (a placeholder for a view not available yet).
  QUrl fuenteVista() const;
  int construcciones() const { return construcciones_; }
  QString estadoDescarga() const { return download_status_; }
  bool descargando() const { return download_busy_; }
  QString aviso() const { return aviso_; }

  // The model of the window whose engine asks; nullptr for an engine of no window.
  static MainWindowModel* create(QQmlEngine* qml, QJSEngine* js);

  jobs::Jobs& jobs() { return jobs_; }
  // Where the views send SAT status queries: SAT itself unless the window was built with another
  // service (trials and tests point it at a local one).
  const sat_validator::Options& consulta_sat() const { return consulta_sat_; }
  void set_consulta_sat(sat_validator::Options options) { consulta_sat_ = std::move(options); }
  // The callback handed to views: callable from any thread, rebuilds the destination then selected.
  std::function<void()> refrescar_callback();

  // Rail change: select `index` and build its view at once.
  Q_INVOKABLE void navegar(int index);
  // Rebuild the view of the destination selected when the rebuild runs, on the UI thread. Safe from
  // any thread; the rebuild never runs inside the caller, which the rebuild may destroy.
  Q_INVOKABLE void refrescar();
  // The banner's button: opens the dialog and downloads the update on a worker thread (once at a
  // time: a second click while the download runs only reopens the dialog).
  Q_INVOKABLE void descargarActualizacion();
  // A short notice at the foot of the window that outlives the view that raised it.
  Q_INVOKABLE void mostrarAviso(const QString& texto);
  Q_INVOKABLE void cerrarAviso();
  // The import view asks for CFDI files: the window's one picker opens and hands the choice to `vista`.
  Q_INVOKABLE void elegirXml(QObject* vista) { emit pedirXml(vista); }
  // The same for a whole folder of them: the window's folder picker hands the chosen folder to `vista`.
  Q_INVOKABLE void elegirCarpetaXml(QObject* vista) { emit pedirCarpetaXml(vista); }
  // Called by the window once it has rebuilt the content area.
  Q_INVOKABLE void vistaConstruida();

  // The scheduler whose runs the window follows (the program's own from construction; tests give
  // theirs, nullptr follows none): a run that fails shows its notice as it ends, and every run tells
  // the views through descargaAutomatica().
  void observar_planificador(download_scheduler::DownloadScheduler* planificador);

 signals:
  void indiceSeleccionadoChanged();
  // The window empties the content area and builds the view of `vista` in it.
  void reconstruir();
  void construida();
  void descargaChanged();
  void abrirDialogoActualizacion();
  void avisoChanged();
  void pedirXml(QObject* vista);
  void pedirCarpetaXml(QObject* vista);
  // A scheduled download ended; the downloads view reads its lists again.
  void descargaAutomatica();

 private:
  std::optional<UpdateInfo> info_;
  int selected_ = 0;
  int construcciones_ = 0;
  QString download_status_;
  bool download_busy_ = false;
  QString aviso_;
  sat_validator::Options consulta_sat_;
  jobs::Jobs jobs_;
  download_scheduler::DownloadScheduler* planificador_ = nullptr;
  std::uint64_t observador_ = 0;
};

// SIGTERM and SIGINT close the window as the user would (the program then ends with status 0). Call
// first thing in main: a signal that arrives before the window exists is kept until it opens.
void install_quit_signals();

// Style and fonts; call once after the QGuiApplication exists and before any window is loaded.
void prepare_application();

// The built window. Needs a QGuiApplication and prepare_application(); throws RuntimeError when the
// window cannot be loaded.
class MainWindow {
 public:
  explicit MainWindow(std::optional<UpdateInfo> info, sat_validator::Options consulta_sat = {});
  ~MainWindow();
  MainWindow(const MainWindow&) = delete;
  MainWindow& operator=(const MainWindow&) = delete;

  QQuickWindow* window() const { return window_; }
  MainWindowModel& model() { return *model_; }
  QQmlApplicationEngine& engine() { return *engine_; }

 private:
  std::unique_ptr<MainWindowModel> model_;
  std::unique_ptr<QQmlApplicationEngine> engine_;
  QQuickWindow* window_ = nullptr;
};

// Runs the window until the user closes it; returns the program's exit status.
int main_app(const std::optional<UpdateInfo>& update_info);

// Whether a window can be shown to the user: a real display (X11 or Wayland) named by the
// environment, and no platform chosen that draws nowhere (offscreen, minimal). `get` reads one
// environment variable ("" when unset).
bool hay_pantalla(const std::function<std::string(const char*)>& get);
bool hay_pantalla();

// The start-up failure as a small window with `mensaje`, when hay_pantalla(); returns when the user
// closes it or the program receives SIGTERM/SIGINT. Does nothing without a display or when the
// window cannot be shown: the message is already on standard error.
void mostrar_error_de_arranque(const std::string& mensaje);

}  // namespace orvanta::main_window
