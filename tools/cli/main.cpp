// orvanta-cli: the services on the command line, for automation, benchmarks and trials.
// Results go to standard output as JSON; failures to standard error with exit status 1, a wrong call 2.
#include <cstdio>
#include <exception>
#include <iostream>

#include "app/core/base/config.h"
#include "app/core/base/errors.h"
#include "app/core/base/log.h"
#include "app/core/cfdi/import_service.h"
#include "app/core/data/db.h"
#include "tools/cli/cli.h"

namespace {

std::vector<orvanta::cli::Command> all_commands() {
  std::vector<orvanta::cli::Command> out;
  for (auto group :
       {orvanta::cli::foundation_commands, orvanta::cli::intake_commands, orvanta::cli::validation_commands,
        orvanta::cli::custody_commands, orvanta::cli::update_commands, orvanta::cli::download_commands,
        orvanta::cli::schedule_commands, orvanta::cli::report_commands, orvanta::cli::bank_commands,
        orvanta::cli::metadatos_commands}) {
    for (auto& c : group()) out.push_back(std::move(c));
  }
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  const auto commands = all_commands();
  const orvanta::cli::Call call =
      orvanta::cli::resolve(commands, std::vector<std::string>(argv + 1, argv + argc));
  if (!call.command) return call.exit_code;
  const orvanta::cli::Command& command = *call.command;

  // Only what the command uses: `parse` or `version` need neither the master secret nor a database.
  try {
    const auto& settings = orvanta::config::get_settings();
    if (command.needs.master_secret) orvanta::config::require_master_password(settings);
    if (command.needs.database) {
      orvanta::db::configure(settings.db_path);
    }
    orvanta::log::configure(settings.log_level);
    // A batch left "processing" by an import that was killed is closed before any new work.
    if (command.needs.database) orvanta::import_service::cerrar_lotes_interrumpidos();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s\n", e.what());
    return 1;
  }

  return orvanta::cli::run(command, call.args);
}
