/*
 * Builds and runs the application's one QML window and, when start-up fails, a small error window
 * in its place. MainWindowModel is the state the QML side reads as the App singleton: the selected
 * destination from the DESTINOS table, the update banner and its download, and notices, including
 * those from the download scheduler's runs. MainWindow puts the model in an engine property before
 * loading Main.qml, so that create() can hand it over during the load. Work from other threads
 * reaches the model only through the poster of its jobs, with a QPointer checked on arrival.
 * SIGTERM and SIGINT reach the event loop through a socket pair.
 */
#include "app/ui/main_window.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QFont>
#include <QFontDatabase>
#include <QGuiApplication>
#include <QPointer>
#include <QQmlApplicationEngine>
#include <QQmlContext>
#include <QQuickStyle>
#include <QQuickWindow>
#include <QSocketNotifier>
#include <QVariantMap>
#include <QtQml>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include "app/core/base/app_version.h"
#include "app/core/base/errors.h"
#include "app/core/base/log.h"
#include "app/core/download/download_scheduler.h"

// Written by the build from the QML_ELEMENT classes of the module.
void qml_register_types_Orvanta();

namespace orvanta::main_window {
namespace {

// The engine property through which App reaches the model of its window.
constexpr const char* PROPIEDAD_MODELO = "orvantaVentana";

log::Logger logger() { return log::get("orvanta"); }

QString qs(const std::string& s) { return QString::fromStdString(s); }

int g_quit_fds[2] = {-1, -1};

// Runs inside the signal handler, so it only writes one byte to the socket pair, which is allowed
// there, and restores errno so the interrupted code sees its own value. The write end is
// non-blocking, so a full buffer drops the byte instead of hanging.
extern "C" void on_quit_signal(int) {
  int saved = errno;
  char byte = 1;
  ssize_t ignored = ::write(g_quit_fds[1], &byte, 1);
  (void)ignored;
  errno = saved;
}

// Installs the handlers if main has not already done so; if socketpair failed there is no read end
// and signals keep their default action.
void attach_quit_signals(QGuiApplication& app) {
  install_quit_signals();
  if (g_quit_fds[0] < 0) return;
  auto* notifier = new QSocketNotifier(g_quit_fds[0], QSocketNotifier::Read, &app);
  QObject::connect(notifier, &QSocketNotifier::activated, &app, [] {
    char buf[16];
    // Drains every pending byte, so that several signals cause one quit; the non-blocking read end
    // makes the loop stop once the buffer is empty.
    while (::read(g_quit_fds[0], buf, sizeof buf) > 0) {
    }
    QGuiApplication::quit();
  });
}

// The module's types live in this static library: a reference to their registration keeps it linked,
// and the engine then registers them when a file imports Orvanta.
void enlazar_modulo_qml() {
  volatile auto registro = &qml_register_types_Orvanta;
  (void)registro;
}

// Milliseconds since the kernel started this process (clock-tick resolution), or since this library
// was loaded where /proc cannot tell.
const auto g_cargada = std::chrono::steady_clock::now();

// For example, a start field of 12345 ticks with 100 ticks per second gives a start at 123.45 s of
// boot time; a boot clock reading of 125.0 s then gives 1550 ms.
double ms_desde_inicio() {
  std::ifstream stat("/proc/self/stat");
  std::string linea;
  std::getline(stat, linea);
  // The command name may hold blanks; the fields counted from 3 start after its closing parenthesis.
  auto fin = linea.rfind(')');
  timespec ahora{};
  if (fin != std::string::npos && ::clock_gettime(CLOCK_BOOTTIME, &ahora) == 0) {
    // Skips the parenthesis and the blank after it, so the first token read is field 3.
    std::istringstream campos(linea.substr(fin + 2));
    std::string campo;
    for (int i = 3; i <= 22 && campos >> campo; ++i) {
      // Field 22 is the process start time in clock ticks since boot, which is why the boot clock
      // is used for "now".
      if (i != 22) continue;
      const double inicio = std::stod(campo) / static_cast<double>(::sysconf(_SC_CLK_TCK));
      return (static_cast<double>(ahora.tv_sec) + static_cast<double>(ahora.tv_nsec) / 1e9 - inicio) * 1000.0;
    }
  }
  // Reached when /proc gives no closing parenthesis, the boot clock fails, or the line has fewer
  // than 22 fields.
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - g_cargada).count();
}

}  // namespace

namespace {

// The row order is the index that navegar() takes and indiceSeleccionado reports: index 0, the
// first row, is selected when a model is built.
constexpr Destino DESTINOS_VENTANA[] = {
    {"Dashboard", "dashboard_outlined", "dashboard", "dashboard_view", false, "DashboardView.qml"},
    {"RFC", "badge_outlined", "badge", "rfc_view", true, "RfcView.qml"},
    {"Importar", "upload_file_outlined", "upload_file", "import_view", true, "ImportView.qml"},
    {"Reportes", "assessment_outlined", "assessment", "reports_view", false, "ReportsView.qml"},
    {"Conciliación", "account_balance_outlined", "account_balance", "conciliation_view", true,
     "ConciliationView.qml"},
    {"Descargas", "cloud_download_outlined", "cloud_download", "download_view", true, "DownloadView.qml"},
    {"Cotejo SAT", "fact_check_outlined", "fact_check", "cotejo_view", true, "CotejoView.qml"},
};

}  // namespace

const std::span<const Destino> DESTINOS(DESTINOS_VENTANA);

bool muestra_banner(const std::optional<UpdateInfo>& info) {
  // No answer from the update check, or an answer with no update, shows no banner.
  return info.has_value() && info->update_available;
}

std::string mensaje_banner(const UpdateInfo& info) {
  // Without a latest version the message ends with a bare "v".
  std::string m = "Hay una nueva versión disponible: v" + info.latest_version.value_or("");
  if (info.is_forced) m += " (actualización obligatoria)";
  return m;
}

std::string texto_descarga_ok(const std::filesystem::path& file) {
  return "Descargado: " + file.filename().string() + ". Cierra la app e instala la nueva versión.";
}

std::string texto_descarga_error(const std::string& error) { return "Error: " + error; }

std::string texto_aviso_descarga_automatica(const std::string& rfc, const std::string& tipo,
                                            const std::string& resultado) {
  std::string titulo = tipo;
  // Only an ASCII lowercase first byte is raised: for a type "abc" the title is "Abc", and a first
  // byte outside a to z, such as the start of a multi-byte letter, is left as it is.
  if (!titulo.empty() && titulo[0] >= 'a' && titulo[0] <= 'z')
    titulo[0] = static_cast<char>(titulo[0] - 'a' + 'A');
  return "Descarga automática de " + rfc + " · " + titulo + ": " + resultado;
}

MainWindowModel::MainWindowModel(std::optional<UpdateInfo> info, QObject* parent)
    : QObject(parent), info_(std::move(info)) {
  // Every model follows the program's scheduler from construction; tests switch it with
  // observar_planificador().
  observar_planificador(&download_scheduler::scheduler);
}

// Stops observing before the members go, so the scheduler drops this window's callback.
MainWindowModel::~MainWindowModel() { observar_planificador(nullptr); }

void MainWindowModel::observar_planificador(download_scheduler::DownloadScheduler* planificador) {
  // The previous observation is always removed first, so at most one callback per model is
  // registered.
  if (planificador_) planificador_->dejar_de_observar(observador_);
  planificador_ = planificador;
  observador_ = 0;
  if (!planificador_) return;
  // Called on the scheduler's thread, which outlives this window: everything goes through the poster,
  // which delivers nothing once the window's jobs are gone, and the pointer is checked on arrival.
  observador_ = planificador_->observar(
      [poster = jobs_.poster(), self = QPointer<MainWindowModel>(this)](
          const download_scheduler::DownloadConfig& cfg, bool fallo, const std::string& resultado) {
        const QString aviso =
            fallo ? qs(texto_aviso_descarga_automatica(cfg.rfc, cfg.tipo, resultado)) : QString();
        poster.post([self, aviso] {
          if (!self) return;
          if (!aviso.isEmpty()) self->mostrarAviso(aviso);
          emit self->descargaAutomatica();
        });
      });
}

MainWindowModel* MainWindowModel::create(QQmlEngine* qml, QJSEngine*) {
  // The engine property is set by MainWindow before the load; an engine without it yields a null
  // QObject, and the cast gives nullptr.
  auto* model = qobject_cast<MainWindowModel*>(qml->property(PROPIEDAD_MODELO).value<QObject*>());
  // The window owns its model; the engine must not delete it with the singletons.
  if (model) QJSEngine::setObjectOwnership(model, QJSEngine::CppOwnership);
  return model;
}

QUrl MainWindowModel::fuenteVista() const {
  // selected_ is kept in range by navegar(), so the index is valid.
  const char* qml = DESTINOS[static_cast<size_t>(selected_)].qml;
  return QUrl(QString::fromUtf8(RUTA_VISTAS) + QString::fromUtf8(qml ? qml : "PlaceholderView.qml"));
}

QString MainWindowModel::mensajeBanner() const { return info_ ? qs(mensaje_banner(*info_)) : QString(); }

QVariantList MainWindowModel::destinos() const {
  QVariantList out;
  for (const auto& d : DESTINOS) {
    QVariantMap m;
    m["label"] = QString::fromUtf8(d.label);
    m["icono"] = QString::fromUtf8(d.icono);
    m["iconoSeleccionado"] = QString::fromUtf8(d.icono_seleccionado);
    m["vista"] = QString::fromUtf8(d.vista);
    out.push_back(m);
  }
  return out;
}

// Each call captures a fresh poster and a guarded pointer; the rebuild it asks for runs on the UI
// thread.
std::function<void()> MainWindowModel::refrescar_callback() {
  // Called by jobs that may end after this window is gone: the poster then delivers nothing.
  return [poster = jobs_.poster(), self = QPointer<MainWindowModel>(this)] {
    poster.post([self] {
      if (self) emit self->reconstruir();
    });
  };
}

void MainWindowModel::navegar(int index) {
  // An index out of range is ignored; selecting the current index again still rebuilds its view.
  if (index < 0 || index >= static_cast<int>(DESTINOS.size())) return;
  selected_ = index;
  // One signal serves as the notifier of indiceSeleccionado, vista and fuenteVista together.
  emit indiceSeleccionadoChanged();
  emit reconstruir();
}

void MainWindowModel::refrescar() {
  // Posted rather than emitted directly, so the view that asked is not destroyed while its own
  // call is still on the stack.
  jobs_.post([this] { emit reconstruir(); });
}

void MainWindowModel::vistaConstruida() {
  ++construcciones_;
  emit construida();
}

void MainWindowModel::descargarActualizacion() {
  if (!info_) return;
  // download_busy_ is set and cleared only on the UI thread, so a second click during a download
  // starts no second job.
  if (!download_busy_) {
    download_status_ = QStringLiteral("Descargando actualización...");
    download_busy_ = true;
    emit descargaChanged();
    // The worker gets its own copy of the update answer and never reads the model's members.
    UpdateInfo info = *info_;
    jobs_.run([info, poster = jobs_.poster(), self = QPointer<MainWindowModel>(this)] {
      std::string text;
      try {
        text = texto_descarga_ok(update_client::download_update(info));
      } catch (const std::exception& e) {
        logger()->warn("No se pudo descargar la actualización: {}", e.what());
        text = texto_descarga_error(e.what());
      }
      poster.post([self, text] {
        if (!self) return;
        // Runs on the UI thread through the poster, and only while the model still exists.
        self->download_status_ = qs(text);
        self->download_busy_ = false;
        emit self->descargaChanged();
      });
    });
  }
  // Emitted on every call, busy or not, so the dialog always opens.
  emit abrirDialogoActualizacion();
}

void MainWindowModel::mostrarAviso(const QString& texto) {
  aviso_ = texto;
  emit avisoChanged();
}

void MainWindowModel::cerrarAviso() { mostrarAviso(QString()); }

void install_quit_signals() {
  // A second call does nothing once the socket pair exists.
  if (g_quit_fds[0] >= 0) return;
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, g_quit_fds) != 0) return;
  ::fcntl(g_quit_fds[0], F_SETFL, O_NONBLOCK);
  ::fcntl(g_quit_fds[1], F_SETFL, O_NONBLOCK);
  // SA_RESTART resumes system calls the signal interrupted instead of failing them with EINTR.
  struct sigaction sa {};
  sa.sa_handler = on_quit_signal;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = SA_RESTART;
  ::sigaction(SIGTERM, &sa, nullptr);
  ::sigaction(SIGINT, &sa, nullptr);
}

void prepare_application() {
  QQuickStyle::setStyle(QStringLiteral("Material"));
  // Plain Text items take the application font; without this they fall back to DejaVu.
  QFont font(QStringLiteral("Roboto"));
  QGuiApplication::setFont(font);
  // The icon font is looked for twice: before adding the font file from the system path, and again
  // after, to warn when neither made it available.
  if (!QFontDatabase::families().contains(common::CommonQml::iconFont())) {
    QFontDatabase::addApplicationFont(
        QStringLiteral("/usr/share/fonts/truetype/material-design-icons-iconfont/MaterialIcons-Regular.ttf"));
  }
  if (!QFontDatabase::families().contains(common::CommonQml::iconFont())) {
    logger()->warn("No se encontró la fuente Material Icons: los iconos se verán como texto.");
  }
}

MainWindow::MainWindow(std::optional<UpdateInfo> info, sat_validator::Options consulta_sat)
    : model_(std::make_unique<MainWindowModel>(std::move(info))),
      engine_(std::make_unique<QQmlApplicationEngine>()) {
  // The SAT options are set before the QML loads, so views built during the load already see them.
  model_->set_consulta_sat(std::move(consulta_sat));
  enlazar_modulo_qml();
  engine_->addImportPath(QStringLiteral("qrc:/"));
  // Must precede load(): create() reads this property when Main.qml first uses App.
  engine_->setProperty(PROPIEDAD_MODELO, QVariant::fromValue(static_cast<QObject*>(model_.get())));
  engine_->load(QUrl(QString::fromUtf8(RUTA_QML) + QStringLiteral("Main.qml")));
  if (engine_->rootObjects().isEmpty()) throw RuntimeError("No se pudo cargar la ventana principal.");
  // Declared member order builds the model before the engine and destroys the engine first, so QML
  // never outlives the model it reads.
  window_ = qobject_cast<QQuickWindow*>(engine_->rootObjects().first());
  if (window_ == nullptr) throw RuntimeError("La ventana principal no es una ventana.");
  // The dashboard read its counters while the window was built, so the first frame shows them: the
  // start-up time the user sees. Swapped on the render thread, hence the flag instead of a disconnect.
  auto registrado = std::make_shared<std::atomic<bool>>(false);
  QObject::connect(
      window_, &QQuickWindow::frameSwapped, window_,
      [registrado, vista = model_->vista()] {
        // The signal may fire on the render thread for every frame; the atomic exchange lets only
        // the first frame through.
        if (registrado->exchange(true)) return;
        if (vista != QStringLiteral("dashboard_view")) return;
        logger()->debug(
            "Primer cuadro con los contadores del dashboard: {:.0f} ms desde el inicio del proceso.",
            ms_desde_inicio());
      },
      Qt::DirectConnection);
}

MainWindow::~MainWindow() = default;

int main_app(const std::optional<UpdateInfo>& update_info) {
  // The program takes no arguments, so none reach Qt's own option parser either.
  static int argc = 1;
  static char name[] = "orvanta";
  static char* argv[] = {name, nullptr};
  QGuiApplication app(argc, argv);
  QGuiApplication::setApplicationName(QString::fromUtf8(app_version::APP_NAME));
  QGuiApplication::setApplicationVersion(QString::fromUtf8(app_version::APP_VERSION));
  prepare_application();
  attach_quit_signals(app);
  std::unique_ptr<MainWindow> window;
  try {
    // A load failure ends the program with status 1 after logging; no event loop runs.
    window = std::make_unique<MainWindow>(update_info);
  } catch (const std::exception& e) {
    log::exception(logger(), "No se pudo abrir la ventana.", e);
    return 1;
  }
  logger()->info("Ventana principal abierta.");
  QGuiApplication::exec();
  // Jobs still running are not waited for here (see jobs::end_process).
  return 0;
}

bool hay_pantalla(const std::function<std::string(const char*)>& get) {
  std::string platform = get("QT_QPA_PLATFORM");
  // "xcb:wayland" style lists and plugin options ("offscreen:size=...") name the plugin first.
  platform = platform.substr(0, platform.find_first_of(":;"));
  bool x11 = !get("DISPLAY").empty();
  bool wayland = !get("WAYLAND_DISPLAY").empty();
  // With no platform chosen, Qt picks one itself, so either display will do.
  if (platform.empty()) return x11 || wayland;
  if (platform == "xcb") return x11;
  // A prefix test, so "wayland-egl" counts as Wayland.
  if (platform.rfind("wayland", 0) == 0) return wayland;
  return false;
}

bool hay_pantalla() {
  return hay_pantalla([](const char* name) {
    const char* v = std::getenv(name);
    return std::string(v ? v : "");
  });
}

void mostrar_error_de_arranque(const std::string& mensaje) {
  // Without a display this returns at once, leaving the message on standard error alone.
  if (!hay_pantalla()) return;
  static int argc = 1;
  static char name[] = "orvanta";
  static char* argv[] = {name, nullptr};
  QGuiApplication app(argc, argv);
  QGuiApplication::setApplicationName(QString::fromUtf8(app_version::APP_NAME));
  prepare_application();
  attach_quit_signals(app);
  enlazar_modulo_qml();
  QQmlApplicationEngine engine;
  engine.addImportPath(QStringLiteral("qrc:/"));
  // The message is given as an initial property, so it is set before the root object's bindings
  // first run.
  engine.setInitialProperties({{QStringLiteral("mensaje"), qs(mensaje)}});
  engine.load(QUrl(QString::fromUtf8(RUTA_QML) + QStringLiteral("ErrorArranque.qml")));
  // A window that fails to load is not reported further: the message is already on standard error.
  if (engine.rootObjects().isEmpty()) return;
  logger()->info("Error de arranque mostrado en una ventana.");
  QGuiApplication::exec();
}

}  // namespace orvanta::main_window
