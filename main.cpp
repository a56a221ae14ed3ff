// Desktop entry point: settings, database layer and logging at load, then start-up and the window.
#include <spdlog/spdlog.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "app/core/base/app_version.h"
#include "app/core/base/config.h"
#include "app/core/base/errors.h"
#include "app/core/base/log.h"
#include "app/core/cfdi/import_service.h"
#include "app/core/data/db.h"
#include "app/core/download/download_scheduler.h"
#include "app/core/updates/update_client.h"
#ifdef ORVANTA_WITH_UI
#include "app/ui/jobs.h"
#include "app/ui/main_window.h"
#endif

#if defined(__SANITIZE_ADDRESS__)
// Sanitised builds on an X display: the accessibility bus client (libdbus) keeps a buffer for the life
// of the process by design.
extern "C" const char* __lsan_default_suppressions() { return "leak:libdbus-1.so\n"; }
#endif

namespace {

// A start-up failure: its line on standard error, and the same message in a window when there is a
// display to show it on (a user who started the program from a menu sees no terminal).
int fail_at_start(int status, const std::string& message) {
  std::fprintf(stderr, "%s\n", message.c_str());
#ifdef ORVANTA_WITH_UI
  orvanta::main_window::mostrar_error_de_arranque(message);
#endif
  return status;
}

std::optional<orvanta::update_client::UpdateInfo> check_versions(const orvanta::log::Logger& logger) {
  try {
    logger->info("Versión local: {}", orvanta::app_version::current_version().str());
    auto info = orvanta::update_client::check_for_updates();
    if (info.update_available) {
      logger->info("Update disponible: v{} (forced={})", info.latest_version.value_or(""),
                   info.is_forced ? "True" : "False");
    }
    return info;
  } catch (const std::exception& e) {
    orvanta::log::exception(logger, "Error comprobando versiones.", e);
    return std::nullopt;
  }
}

void start_scheduler(const orvanta::log::Logger& logger) {
  try {
    // The window's scheduler, and only it, keeps the 69-B list fresh.
    orvanta::download_scheduler::scheduler.set_refresco_lista(
        orvanta::download_scheduler::refresco_lista_69b());
    orvanta::download_scheduler::scheduler.start();
    logger->info("Planificador de descargas automáticas iniciado.");
  } catch (const std::exception& e) {
    orvanta::log::exception(logger, "No se pudo iniciar el planificador de descargas.", e);
  }
}

// The window is closed: the scheduler is asked to stop without holding the exit for long. A worker
// still inside a download cannot be ended from outside; the process then ends here at once, rather than
// running its static destructors (the database layer, the loggers) under that worker.
int stop_scheduler(const orvanta::log::Logger& logger, int status) {
  auto& scheduler = orvanta::download_scheduler::scheduler;
  scheduler.stop(std::chrono::milliseconds(500));
  if (!scheduler.running()) return status;
  logger->info("Se cierra con una descarga automática sin terminar.");
  spdlog::apply_all([](const std::shared_ptr<spdlog::logger>& l) { l->flush(); });
  std::fflush(nullptr);
  std::_Exit(status);
}

int run_main() {
  auto logger = orvanta::log::get("orvanta");
  logger->info("Iniciando Orvanta Desktop…");
  try {
    orvanta::db::init_db();
    orvanta::db::seed_default();
    orvanta::import_service::cerrar_lotes_interrumpidos();
    logger->info("BD lista: {}", orvanta::config::get_settings().db_path);
  } catch (const std::exception& e) {
    orvanta::log::exception(logger, "No se pudo inicializar la BD local.", e);
#ifdef ORVANTA_WITH_UI
    orvanta::main_window::mostrar_error_de_arranque(std::string("No se pudo inicializar la BD local.\n") +
                                                    e.what());
#endif
    return 2;
  }
  auto update_info = check_versions(logger);
  start_scheduler(logger);
#ifdef ORVANTA_WITH_UI
  const int status = stop_scheduler(logger, orvanta::main_window::main_app(update_info));
  // Jobs still running (a validation waiting on SAT) end with the process rather than hold it.
  return orvanta::jobs::end_process(status);
#else
  (void)update_info;
  logger->info("Esta compilación no incluye la ventana; se cierra sin abrirla.");
  return stop_scheduler(logger, 0);
#endif
}

}  // namespace

int main() {
#ifdef ORVANTA_WITH_UI
  // Before anything else, so that a request to close during start-up is kept for the window.
  orvanta::main_window::install_quit_signals();
#endif
  // Program load: settings, then the database layer, then logging.
  const orvanta::config::Settings* settings = nullptr;
  try {
    settings = &orvanta::config::get_settings();
    orvanta::config::require_master_password(*settings);
  } catch (const orvanta::SettingsError& e) {
    return fail_at_start(3, e.what());
  }
  try {
    orvanta::db::configure(settings->db_path);
  } catch (const std::exception& e) {
    return fail_at_start(
        2, "No se pudo preparar la carpeta de la base de datos (" + settings->db_path + "): " + e.what());
  }
  orvanta::log::configure(settings->log_level);
  return run_main();
}
