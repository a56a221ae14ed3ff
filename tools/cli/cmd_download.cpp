/*
 * Builds the download command tree: a one-off download of a date range, a listing of stored
 * requests, and the resumption of stored requests. Each handler parses its options and throws
 * UsageError on bad input before any download work. It then builds the SAT connection from the
 * shared SAT options, calls download_service and prints the result as JSON. estado_de turns the
 * results into the exit status, so a partial download still prints its JSON but exits 1. The
 * requests leaf needs only the database; download and resume also need the master secret.
 */
#include <charconv>
#include <chrono>
#include <cstdio>
#include <filesystem>

#include "app/core/base/errors.h"
#include "app/core/download/download_scheduler.h"
#include "app/core/download/download_service.h"
#include "tools/cli/cli.h"
#include "tools/cli/sat_options.h"

namespace orvanta::cli {
namespace {

constexpr const char* REQUESTS_USAGE = "download requests [--estado E]";
constexpr const char* RESUME_USAGE =
    "download resume [--id ID] [--sat-base URL] [--ca-file PATH] [--poll-seconds N]";

// --metadata asks for SAT's list of the range (every CFDI, vigente and cancelled) instead of the XML.
constexpr const char* DOWNLOAD_USAGE =
    "download --rfc-id ID --tipo emitidos|recibidos --desde YYYY-MM-DD --hasta YYYY-MM-DD [--dir DIR] "
    "[--metadata] [--poll-seconds N] [--sat-base URL] [--ca-file PATH]";

// A calendar date written YYYY-MM-DD.
std::chrono::year_month_day parse_date(const std::string& option, const std::string& text) {
  // bad builds the error rather than throwing it, so every check below throws one message naming
  // both the option and the text as the user typed it.
  auto bad = [&] { return UsageError(option + " espera una fecha AAAA-MM-DD, no \"" + text + "\"."); };
  // The fixed shape is checked first so the digit spans parsed below always lie inside the string;
  // "2024-1-05" has size 9 and is refused here.
  if (text.size() != 10 || text[4] != '-' || text[7] != '-') throw bad();
  int y = 0;
  unsigned m = 0, d = 0;
  // num must consume exactly len characters from position at; a space, a letter or a short number
  // leaves end before the span's end or sets ec, and either way throws.
  auto num = [&](std::size_t at, std::size_t len, auto& out) {
    auto [end, ec] = std::from_chars(text.data() + at, text.data() + at + len, out);
    if (ec != std::errc() || end != text.data() + at + len) throw bad();
  };
  num(0, 4, y);
  num(5, 2, m);
  num(8, 2, d);
  // The field ranges are checked only at this point.
  const std::chrono::year_month_day ymd{std::chrono::year{y}, std::chrono::month{m}, std::chrono::day{d}};
  // ok() refuses month 13 and day 31 of a 30-day month, and refuses 2023-02-29 because 2023 is not
  // a leap year.
  if (!ymd.ok()) throw bad();
  return ymd;
}

// Exit status 1 when a run brought in less than SAT announced; its reason goes to standard error too.
int estado_de(const std::vector<download_service::DownloadResult>& resultados) {
  // Every incomplete result is reported, not only the first, and any one of them makes the status
  // 1; an empty list gives 0.
  int status = 0;
  for (const auto& r : resultados) {
    if (r.completa) continue;
    // A result without a message still leaves a line on standard error, through the generic text.
    std::fprintf(stderr, "%s\n", r.mensaje.value_or("La descarga no se completó.").c_str());
    status = 1;
  }
  return status;
}

int download(const std::vector<std::string>& args) {
  // --metadata is a flag with no value; the listed options take values, along with the shared SAT
  // options.
  Options o = parse_options(args, with_sat_options({"--rfc-id", "--tipo", "--desde", "--hasta", "--dir"}),
                            {"--metadata"});
  if (!o.positional.empty()) throw UsageError("Argumento inesperado: " + o.positional.front());
  const std::string rfc_id = o.require("--rfc-id");
  const std::string tipo = o.require("--tipo");
  if (tipo != "emitidos" && tipo != "recibidos") throw UsageError("--tipo debe ser emitidos o recibidos.");
  const auto desde = parse_date("--desde", o.require("--desde"));
  const auto hasta = parse_date("--hasta", o.require("--hasta"));
  // Checked before validar_rango: with --desde 2024-03-10 and --hasta 2024-03-01 the user gets
  // this message.
  if (hasta < desde) throw UsageError("--hasta no puede ser anterior a --desde.");
  // The same rules and the same whole days as a download asked for in the window.
  download_scheduler::validar_rango(desde, hasta);
  const auto [inicio, fin] = download_scheduler::rango_de_fechas(desde, hasta);

  const download_service::Conexion conexion = conexion_sat(o);

  std::optional<std::string> dir;
  // A relative --dir is resolved against the current working directory here, so the service only
  // ever receives an absolute path.
  if (auto d = o.get("--dir")) dir = std::filesystem::absolute(*d).string();
  const auto result =
      o.has("--metadata")
          ? download_service::descargar_metadatos(rfc_id, tipo, inicio, fin, dir, conexion)
          : download_service::descargar_cfdi(rfc_id, tipo, inicio, fin, dir, rfc_id, conexion);
  print_json(download_service::to_json(result));
  // The single result goes into a one-element list so download and resume share estado_de's rule.
  return estado_de({result});
}

// The stored requests, newest first.
int download_requests(const std::vector<std::string>& args) {
  Options o = parse_options(args, {"--estado"});
  if (!o.positional.empty()) throw UsageError("Argumento inesperado: " + o.positional.front());
  std::optional<download_service::EstadoSolicitud> estado;
  if (auto texto = o.get("--estado")) {
    // leer_estado gives an empty value for text it does not know, which becomes a usage error that
    // lists the accepted states.
    estado = download_service::leer_estado(*texto);
    if (!estado)
      throw UsageError("--estado debe ser pendiente, lista, descargada, rechazada, vencida o error.");
  }
  json::Json out = json::Json::array();
  for (const auto& s : download_service::listar_solicitudes(estado))
    out.push_back(download_service::to_json(s));
  print_json(out);
  return 0;
}

// Every stored request that can go on, or the one named by --id: a JSON list of results.
int download_resume(const std::vector<std::string>& args) {
  Options o = parse_options(args, with_sat_options({"--id"}));
  if (!o.positional.empty()) throw UsageError("Argumento inesperado: " + o.positional.front());
  const download_service::Conexion conexion = conexion_sat(o);
  std::vector<download_service::DownloadResult> resultados;
  // With --id only that request is resumed; otherwise every request that reanudar_solicitudes
  // returns.
  if (auto id = o.get("--id"))
    resultados.push_back(download_service::reanudar_solicitud(*id, conexion));
  else
    resultados = download_service::reanudar_solicitudes(conexion);
  json::Json out = json::Json::array();
  for (const auto& r : resultados) out.push_back(download_service::to_json(r));
  print_json(out);
  // The JSON of all results is printed before the status is decided, so a script gets the output
  // even when the exit status is 1.
  return estado_de(resultados);
}

}  // namespace

std::vector<Command> download_commands() {
  const Needs needs{.database = true, .master_secret = true};
  Command c = leaf("download", DOWNLOAD_USAGE, download, needs);
  // requests lists stored rows only, so it declares the database without the master secret.
  c.subcommands = {leaf("requests", REQUESTS_USAGE, download_requests, {.database = true}),
                   leaf("resume", RESUME_USAGE, download_resume, needs)};
  return {c};
}

}  // namespace orvanta::cli
