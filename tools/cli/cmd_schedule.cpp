// schedule: the configurations of the automatic downloads, and one cycle of the scheduler on demand.
#include <algorithm>
#include <cctype>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string_view>
#include <thread>

#include "app/core/base/errors.h"
#include "app/core/data/db.h"
#include "app/core/download/download_scheduler.h"
#include "tools/cli/cli.h"

namespace orvanta::cli {
namespace {

namespace ds = download_scheduler;

bool is_https(const std::string& url) {
  constexpr std::string_view scheme = "https://";
  return url.size() > scheme.size() &&
         std::equal(scheme.begin(), scheme.end(), url.begin(),
                    [](char a, char b) { return a == std::tolower(static_cast<unsigned char>(b)); });
}

int parse_seconds(const std::string& text) {
  int n = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), n);
  if (ec != std::errc() || end != text.data() + text.size() || n < 0 || n > 3600) {
    throw UsageError("--poll-seconds espera un número entero de 0 a 3600, no \"" + text + "\".");
  }
  return n;
}

// Only a run unseals an e.firma and so needs the master secret.
Command schedule_command(const char* name, const char* usage, Handler run, bool master_secret = false) {
  return leaf(name, usage,
              [run](const std::vector<std::string>& args) {
                db::init_db();
                return run(args);
              },
              {.database = true, .master_secret = master_secret});
}

void no_positional(const Options& o, const char* command) {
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
  Options o = parse_options(args, {"--rfc-id", "--tipo", "--frecuencia"});
  no_positional(o, "schedule add");
  print_json(
      ds::to_json(ds::crear_config(o.require("--rfc-id"), o.require("--tipo"), o.require("--frecuencia"))));
  return 0;
}

int schedule_toggle(const std::vector<std::string>& args) {
  Options o = parse_options(args, {});
  if (o.positional.size() != 2 || (o.positional[1] != "on" && o.positional[1] != "off")) {
    throw UsageError("Se espera: schedule toggle ID on|off");
  }
  print_json(ds::to_json(ds::actualizar_config(o.positional[0], o.positional[1] == "on")));
  return 0;
}

int schedule_delete(const std::vector<std::string>& args) {
  Options o = parse_options(args, {});
  if (o.positional.size() != 1) throw UsageError("Se espera el id de la configuración.");
  ds::eliminar_config(o.positional[0]);
  print_json(json::Json{{"deleted", o.positional[0]}});
  return 0;
}

// One cycle on this thread, as the background worker would run it, then the scheduler's state.
int schedule_run_once(const std::vector<std::string>& args) {
  Options o = parse_options(args, {"--sat-base", "--ca-file", "--poll-seconds"});
  no_positional(o, "schedule run-once");
  download_service::Conexion conexion;
  if (auto base = o.get("--sat-base")) {
    if (!is_https(*base)) throw UsageError("--sat-base debe ser una dirección https://");
    conexion.sat_base = *base;
  }
  if (auto ca = o.get("--ca-file")) {
    std::error_code ec;
    if (!std::filesystem::is_regular_file(*ca, ec)) {
      throw IOError("No existe el archivo de autoridades de certificación: " + *ca);
    }
    conexion.ca_file = std::filesystem::absolute(*ca);
  }
  if (auto poll = o.get("--poll-seconds")) {
    const std::chrono::seconds pausa(parse_seconds(*poll));
    conexion.pausa = [pausa](std::chrono::seconds) { std::this_thread::sleep_for(pausa); };
  }
  conexion.progreso = [](std::string_view linea) {
    std::fprintf(stderr, "%.*s\n", static_cast<int>(linea.size()), linea.data());
    std::fflush(stderr);
  };
  ds::DownloadScheduler planificador(std::chrono::seconds(60), download_service::descargar_cfdi, conexion);
  const auto incompletas = planificador.ejecutar_ciclo();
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
  return {group("schedule",
                {
                    schedule_command("list", "schedule list", schedule_list),
                    schedule_command("add",
                                     "schedule add --rfc-id ID --tipo emitidos|recibidos --frecuencia "
                                     "diaria|semanal|mensual",
                                     schedule_add),
                    schedule_command("toggle", "schedule toggle ID on|off", schedule_toggle),
                    schedule_command("delete", "schedule delete ID", schedule_delete),
                    schedule_command("run-once",
                                     "schedule run-once [--sat-base URL] [--ca-file PATH] [--poll-seconds N]",
                                     schedule_run_once, true),
                })};
}

}  // namespace orvanta::cli
