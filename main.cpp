// Desktop entry point: settings, database layer and logging at load, then start-up and the window.
#include <cstdio>
#include <exception>
#include <filesystem>

#include "app/core/config.h"
#include "app/core/db.h"
#include "app/core/errors.h"
#include "app/core/log.h"

namespace {

int run_main() {
  auto logger = orvanta::log::get("orvanta");
  logger->info("Iniciando Orvanta Desktop…");
  try {
    orvanta::db::init_db();
    orvanta::db::seed_default();
    logger->info("BD lista: {}", orvanta::config::get_settings().db_path);
  } catch (const std::exception& e) {
    orvanta::log::exception(logger, "No se pudo inicializar la BD local.", e);
    return 2;
  }
  logger->info("La ventana aún no está disponible en esta versión; se cierra sin abrirla.");
  return 0;
}

}  // namespace

int main() {
  // Program load: settings, then the database layer, then logging.
  const orvanta::config::Settings* settings = nullptr;
  try {
    settings = &orvanta::config::get_settings();
  } catch (const orvanta::SettingsError& e) {
    std::fprintf(stderr, "%s\n", e.what());
    return 3;
  }
  try {
    orvanta::db::configure(settings->db_path);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "No se pudo preparar la carpeta de la base de datos (%s): %s\n", settings->db_path.c_str(),
                 e.what());
    return 2;
  }
  orvanta::log::configure(settings->log_level);
  return run_main();
}
