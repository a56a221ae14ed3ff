// schedule: the configurations of the automatic downloads, and one cycle of the scheduler on demand.
#include <chrono>
#include <cstdio>
#include <string>

#include "app/core/base/errors.h"
#include "app/core/data/db.h"
#include "app/core/download/download_scheduler.h"
#include "tools/cli/cli.h"
#include "tools/cli/sat_options.h"

namespace orvanta::cli {
namespace {

namespace ds = download_scheduler;

// Only a run unseals an e.firma and so needs the master secret.
Command schedule_command(const char* name, const char* usage, Handler run, bool master_secret = false) {
  // Every schedule subcommand goes through this wrapper, so db::init_db runs before each handler,
  // including list and delete.
  return leaf(name, usage,
              [run](const std::vector<std::string>& args) {
                db::init_db();
                return run(args);
              },
              {.database = true, .master_secret = master_secret});
}

void no_positional(const Options& o, const char* command) {
  // The command name is passed in so the message names the exact subcommand that got the stray
  // argument.
  if (!o.positional.empty()) throw UsageError(std::string(command) + " no recibe argumentos.");
}

int schedule_list(const std::vector<std::string>& args) {
  no_positional(parse_options(args, {}), "schedule list");
  json::Json rows = json::Json::array();
  for (const auto& c : ds::listar_configs()) rows.push_back(ds::to_json(c));
  print_json(rows);
  return 0;
}

int schedule_add(const std::vector<std::string>& args) {
  Options o = parse_options(args, {"--rfc-id", "--tipo", "--frecuencia"}, {"--metadatos"});
  no_positional(o, "schedule add");
  // A new configuration is always created enabled (the fourth argument is true); --metadatos only
  // sets its metadata flag.
  print_json(ds::to_json(ds::crear_config(o.require("--rfc-id"), o.require("--tipo"),
                                          o.require("--frecuencia"), true, o.has("--metadatos"))));
  return 0;
}

int schedule_toggle(const std::vector<std::string>& args) {
  Options o = parse_options(args, {}, {"--metadatos", "--sin-metadatos"});
  // ID is the first positional and the state the second; there must be exactly two, and the second
  // must be on or off, as in "schedule toggle 42 off".
  if (o.positional.size() != 2 || (o.positional[1] != "on" && o.positional[1] != "off")) {
    throw UsageError("Se espera: schedule toggle ID on|off");
  }
  if (o.has("--metadatos") && o.has("--sin-metadatos"))
    throw UsageError("--metadatos y --sin-metadatos no pueden ir juntos.");
  // With neither flag, metadatos stays empty and actualizar_config receives nullopt for it.
  std::optional<bool> metadatos;
  if (o.has("--metadatos")) metadatos = true;
  if (o.has("--sin-metadatos")) metadatos = false;
  print_json(
      ds::to_json(ds::actualizar_config(o.positional[0], o.positional[1] == "on", std::nullopt, metadatos)));
  return 0;
}

int schedule_delete(const std::vector<std::string>& args) {
  Options o = parse_options(args, {});
  if (o.positional.size() != 1) throw UsageError("Se espera el id de la configuración.");
  // The id printed is the argument as given, echoed only once eliminar_config returns without
  // throwing.
  ds::eliminar_config(o.positional[0]);
  print_json(json::Json{{"deleted", o.positional[0]}});
  return 0;
}

// One cycle on this thread, as the background worker would run it, then the scheduler's state.
int schedule_run_once(const std::vector<std::string>& args) {
  Options o = parse_options(args, with_sat_options({}));
  no_positional(o, "schedule run-once");
  const download_service::Conexion conexion = conexion_sat(o);
  // A fresh scheduler for this one run, with a 60-second interval, descargar_cfdi as its download
  // function and the connection built from the options.
  ds::DownloadScheduler planificador(std::chrono::seconds(60), download_service::descargar_cfdi, conexion);
  // incompletas holds text lines; they go into the JSON and are repeated on standard error below.
  const auto incompletas = planificador.ejecutar_ciclo();
  // The status is read after the cycle, so configs and ultimo_ciclo reflect the run just made.
  ds::SchedulerStatus s = planificador.status();
  json::Json configs = json::Json::array();
  for (const auto& c : s.configs) configs.push_back(ds::to_json(c));
  print_json(json::Json{{"running", s.running},
                        {"configs", configs},
                        {"ultimo_ciclo", json::or_null(s.ultimo_ciclo)},
                        {"incompletas", incompletas}});
  // Something was not brought in: say what, and fail.
  for (const auto& linea : incompletas) std::fprintf(stderr, "%s\n", linea.c_str());
  return incompletas.empty() ? 0 : 1;
}

}  // namespace

std::vector<Command> schedule_commands() {
  // All five leaves sit under the schedule group, and each gets the database need from
  // schedule_command.
  return {group("schedule",
                {
                    schedule_command("list", "schedule list", schedule_list),
                    schedule_command("add",
                                     "schedule add --rfc-id ID --tipo emitidos|recibidos --frecuencia "
                                     "diaria|semanal|mensual [--metadatos]",
                                     schedule_add),
                    schedule_command("toggle", "schedule toggle ID on|off [--metadatos | --sin-metadatos]",
                                     schedule_toggle),
                    schedule_command("delete", "schedule delete ID", schedule_delete),
                    schedule_command("run-once",
                                     "schedule run-once [--sat-base URL] [--ca-file PATH] [--poll-seconds N]",
                                     schedule_run_once, true),
                })};
}

}  // namespace orvanta::cli
