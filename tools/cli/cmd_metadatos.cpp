/*
 * Command-line handlers for SAT metadata completeness and the 69-B list. sat completeness prints
 * completitud for one RFC, type, year and month, and can also write it as a workbook. efos update
 * loads the list from a file or a URL, and efos check looks up a single RFC. Each handler refuses
 * bad arguments before db::init_db runs. Every result is printed as JSON.
 */
#include <charconv>
#include <cstdio>
#include <string>

#include "app/core/base/text.h"
#include "app/core/base/timeutil.h"
#include "app/core/data/db.h"
#include "app/core/metadatos/lista_69b.h"
#include "app/core/metadatos/metadatos_service.h"
#include "tools/cli/cli.h"

namespace orvanta::cli {
namespace {

// Parses the whole text as a base-10 integer within the inclusive bounds: "7" with 1..12 gives 7,
// while "07x", "13", "+7" or an empty text throw a UsageError naming the option and the range.
int entero(const std::string& opcion, const std::string& texto, int minimo, int maximo, const char* que) {
  int n = 0;
  auto [end, ec] = std::from_chars(texto.data(), texto.data() + texto.size(), n);
  if (ec != std::errc() || end != texto.data() + texto.size() || n < minimo || n > maximo) {
    throw UsageError(opcion + " espera " + que + " entre " + std::to_string(minimo) + " y " +
                     std::to_string(maximo) + ", no \"" + texto + "\".");
  }
  return n;
}

void sin_posicionales(const Options& o) {
  if (!o.positional.empty()) throw UsageError("Argumento inesperado: " + o.positional[0]);
}

int completeness(const std::vector<std::string>& args) {
  Options o = parse_options(args, {"--rfc-id", "--tipo", "--anio", "--mes", "--xlsx"});
  sin_posicionales(o);
  const std::string rfc_id = o.require("--rfc-id");
  const std::string tipo = o.require("--tipo");
  if (tipo != "emitidos" && tipo != "recibidos")
    throw UsageError("--tipo espera emitidos o recibidos, no \"" + tipo + "\".");
  const int anio = entero("--anio", o.require("--anio"), timeutil::MIN_YEAR, timeutil::MAX_YEAR, "un año");
  const int mes = entero("--mes", o.require("--mes"), 1, 12, "un mes");
  db::init_db();
  const auto c = metadatos::completitud(rfc_id, tipo, anio, mes);
  // The workbook is written before the JSON is printed, so a failed write throws and nothing is
  // printed.
  if (auto xlsx = o.get("--xlsx")) metadatos::exportar_xlsx(c, *xlsx);
  print_json(metadatos::to_json(c));
  return 0;
}

int efos_update(const std::vector<std::string>& args) {
  Options o = parse_options(args, {"--file", "--url", "--ca-file"});
  sin_posicionales(o);
  const auto archivo = o.get("--file");
  const auto url = o.get("--url");
  const auto ca = o.get("--ca-file");
  // --file and --url exclude each other; with neither given, the URL from url_configurada is used.
  if (archivo && url) throw UsageError("Use --file o --url, no ambos.");
  // A CA file only matters for a download, so pairing it with --file is refused instead of
  // ignored.
  if (archivo && ca) throw UsageError("--ca-file solo aplica a una descarga (--url).");
  db::init_db();
  std::optional<std::filesystem::path> ca_file;
  if (ca) ca_file = *ca;
  const auto r = archivo
                     ? lista_69b::actualizar_desde_archivo(*archivo)
                     : lista_69b::actualizar_desde_url(url.value_or(lista_69b::url_configurada()), ca_file);
  // A refused update still prints its JSON; its message also goes to standard error and the exit
  // status is 1.
  if (!r.aceptada) std::fprintf(stderr, "%s\n", r.mensaje.c_str());
  print_json(lista_69b::to_json(r));
  return r.aceptada ? 0 : 1;
}

int efos_check(const std::vector<std::string>& args) {
  Options o = parse_options(args, {});
  if (o.positional.size() != 1) throw UsageError("Indique un RFC.");
  db::init_db();
  const auto s = lista_69b::consultar(o.positional[0]);
  // An RFC absent from the list is no error: situacion and nombre print as null, riesgo as false,
  // and the exit status is 0.
  if (!s) {
    print_json(
        json::Json{{"rfc", o.positional[0]}, {"situacion", nullptr}, {"nombre", nullptr}, {"riesgo", false}});
    return 0;
  }
  // The printed rfc comes from the stored record, not from the argument.
  print_json(
      json::Json{{"rfc", s->rfc}, {"situacion", s->situacion}, {"nombre", s->nombre}, {"riesgo", s->riesgo}});
  return 0;
}

}  // namespace

std::vector<Command> metadatos_commands() {
  const Needs db{.database = true};
  return {
      group(
          "sat",
          {leaf("completeness",
                "sat completeness --rfc-id ID --tipo emitidos|recibidos --anio YYYY --mes M [--xlsx ARCHIVO]",
                completeness, db)}),
      group("efos",
            {leaf("update", "efos update [--file ARCHIVO | --url URL] [--ca-file ARCHIVO]", efos_update, db),
             leaf("check", "efos check RFC", efos_check, db)}),
  };
}

}  // namespace orvanta::cli
