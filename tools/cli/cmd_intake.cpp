#include <fstream>
#include <sstream>

#include "app/core/errors.h"
#include "app/core/services/import_service.h"
#include "app/core/xml_parser.h"
#include "tools/cli/cli.h"

namespace orvanta::cli {
namespace {

std::string read_input(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  if (!f) throw IOError("No se pudo leer el archivo " + path);
  std::ostringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

int parse_command(const std::vector<std::string>& args) {
  Options o = parse_options(args, {}, {"--full", "--impuestos"});
  if (o.positional.size() != 1) throw UsageError("parse recibe un archivo.");
  if (o.has("--full") && o.has("--impuestos")) throw UsageError("Use --full o --impuestos, no ambos.");
  const std::string xml = read_input(o.positional[0]);
  if (o.has("--full"))
    print_json(xml_parser::to_json(xml_parser::parse_cfdi_full(xml)));
  else if (o.has("--impuestos"))
    print_json(xml_parser::to_json(xml_parser::extract_impuestos_summary(xml)));
  else
    print_json(xml_parser::to_json(xml_parser::parse_cfdi(xml)));
  return 0;
}

int import_command(const std::vector<std::string>& args) {
  Options o = parse_options(args, {"--rfc-owner", "--created-by", "--name"}, {"--replace"});
  if (o.positional.empty()) throw UsageError("import recibe uno o más archivos XML.");
  import_service::ImportOptions opts;
  opts.replace = o.has("--replace");
  opts.rfc_owner_id = o.get("--rfc-owner");
  opts.created_by = o.get("--created-by");
  opts.batch_name = o.get("--name");
  opts.on_progress = [](std::int64_t done, std::int64_t total) { print_progress("Importando", done, total); };
  std::vector<import_service::Archivo> files(o.positional.begin(), o.positional.end());
  print_json(import_service::to_json(import_service::importar_xml(files, opts)));
  return 0;
}

}  // namespace

std::vector<Command> intake_commands() {
  return {
      {"parse", "parse ARCHIVO.xml [--full | --impuestos]", parse_command},
      {"import", "import ARCHIVO.xml... [--replace] [--rfc-owner ID] [--created-by ID] [--name NOMBRE]",
       import_command},
  };
}

}  // namespace orvanta::cli
