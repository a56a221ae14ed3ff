// orvanta-cli: the services on the command line, for automation, benchmarks and trials.
// Results go to standard output as JSON; failures to standard error with exit status 1, a wrong call 2.
#include <cstdio>
#include <exception>
#include <iostream>

#include "app/core/config.h"
#include "app/core/db.h"
#include "app/core/errors.h"
#include "app/core/log.h"
#include "app/core/services/import_service.h"
#include "tools/cli/cli.h"

namespace {

std::vector<orvanta::cli::Command> all_commands() {
  std::vector<orvanta::cli::Command> out;
  for (auto group : {orvanta::cli::foundation_commands, orvanta::cli::intake_commands,
                     orvanta::cli::validation_commands, orvanta::cli::custody_commands,
                     orvanta::cli::update_commands}) {
    for (auto& c : group()) out.push_back(std::move(c));
  }
  return out;
}

void usage(const std::vector<orvanta::cli::Command>& commands) {
  std::fprintf(stderr, "Uso: orvanta-cli COMANDO [ARGUMENTOS]\n");
  for (const auto& c : commands) std::fprintf(stderr, "  %s\n", c.usage.c_str());
}

}  // namespace

int main(int argc, char** argv) {
  auto commands = all_commands();
  if (argc < 2) {
    usage(commands);
    return 2;
  }
  std::string name = argv[1];
  std::vector<std::string> rest(argv + 2, argv + argc);
  const orvanta::cli::Command* command = nullptr;
  for (const auto& c : commands)
    if (c.name == name) command = &c;
  if (!command) {
    std::fprintf(stderr, "Comando desconocido: %s\n", name.c_str());
    usage(commands);
    return 2;
  }

  try {
    const auto& settings = orvanta::config::get_settings();
    orvanta::db::configure(settings.db_path);
    orvanta::import_service::cerrar_lotes_interrumpidos();
    orvanta::log::configure(settings.log_level);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s\n", e.what());
    return 1;
  }

  try {
    return command->run(rest);
  } catch (const orvanta::cli::UsageError& e) {
    std::fprintf(stderr, "%s\nUso: %s\n", e.what(), command->usage.c_str());
    return 2;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s\n", e.what());
    return 1;
  }
}
