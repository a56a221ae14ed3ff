// parse and import: reading CFDI files and importing them into batches, on the command line.
#include <algorithm>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "app/core/db.h"
#include "app/core/errors.h"
#include "app/core/services/import_service.h"
#include "app/core/services/rfc_service.h"
#include "app/core/xml_parser.h"
#include "tools/cli/cli.h"

namespace orvanta::cli {
namespace {

namespace fs = std::filesystem;

constexpr const char* PARSE_USAGE = "parse RUTA...   (archivos XML o carpetas con archivos *.xml)";
constexpr const char* IMPORT_USAGE =
    "import RUTA... [--replace] [--rfc-owner ID] [--batch-name NOMBRE]   (archivos XML o carpetas; lotes "
    "de 500)";

IOError folder_failure(const fs::path& folder, const std::error_code& ec) {
  const std::string why = ec == std::errc::permission_denied ? "permiso denegado" : ec.message();
  return IOError("No se pudo leer la carpeta " + folder.string() + ": " + why);
}

bool has_xml_extension(const fs::path& p) {
  std::string ext = p.extension().string();
  std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return std::tolower(c); });
  return ext == ".xml";
}

// The XML files directly inside a folder, sorted by name. The extension's letter case does not matter:
// files copied from other systems often end in .XML.
std::vector<std::string> xml_files_in(const fs::path& folder) {
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (ec) throw folder_failure(folder, ec);
  std::vector<fs::path> found;
  for (const fs::directory_iterator end; it != end; it.increment(ec)) {
    if (ec) throw folder_failure(folder, ec);
    std::error_code type_ec;
    if (it->is_regular_file(type_ec) && has_xml_extension(it->path())) found.push_back(it->path());
  }
  if (ec) throw folder_failure(folder, ec);
  std::sort(found.begin(), found.end(), [](const fs::path& a, const fs::path& b) {
    return a.filename().string() < b.filename().string();
  });
  std::vector<std::string> out;
  out.reserve(found.size());
  for (const auto& p : found) out.push_back(p.string());
  return out;
}

// Folders become their XML files in name order; anything else is passed on as given, so that a file
// that does not exist is reported like any other file that cannot be read.
std::vector<std::string> expand_paths(const std::vector<std::string>& paths) {
  std::vector<std::string> out;
  for (const auto& p : paths) {
    std::error_code ec;
    if (fs::is_directory(p, ec)) {
      auto files = xml_files_in(p);
      out.insert(out.end(), files.begin(), files.end());
    } else {
      out.push_back(p);
    }
  }
  return out;
}

// One line per file: the three views of the document from one parse of it, or the failure's message.
int parse_command(const std::vector<std::string>& args) {
  Options o = parse_options(args, {});
  if (o.positional.empty()) throw UsageError("parse recibe uno o más archivos o carpetas.");
  bool any_failed = false;
  for (const auto& file : expand_paths(o.positional)) {
    json::Json line;
    try {
      const xml_parser::CfdiXml doc(import_service::read_xml_file(file));
      xml_parser::ParsedCfdi parsed = doc.parsed();
      xml_parser::CfdiFull full = doc.full();
      xml_parser::ImpuestosSummary summary = doc.summary();
      line = json::Json{{"file", file},
                        {"parsed", xml_parser::to_json(parsed)},
                        {"full", xml_parser::to_json(full)},
                        {"summary", xml_parser::to_json(summary)}};
    } catch (const Error& e) {
      any_failed = true;
      line = json::Json{{"file", file}, {"error", e.what()}};
    }
    print_json(line);
  }
  return any_failed ? 1 : 0;
}

// Every file is imported: the list is cut into batches of MAX_FILES_PER_BATCH, one result line each.
int import_command(const std::vector<std::string>& args) {
  Options o = parse_options(args, {"--rfc-owner", "--batch-name"}, {"--replace"});
  if (o.positional.empty()) throw UsageError("import recibe uno o más archivos o carpetas.");
  db::init_db();
  import_service::ImportOptions opts;
  opts.replace = o.has("--replace");
  opts.rfc_owner_id = o.get("--rfc-owner");
  opts.batch_name = o.get("--batch-name");
  // Checked up front: otherwise every file would fail on the foreign key, one by one.
  if (opts.rfc_owner_id && !rfc_service::obtener_rfc(*opts.rfc_owner_id)) {
    throw ValueError("RFC no encontrado: " + *opts.rfc_owner_id);
  }

  const std::vector<std::string> files = expand_paths(o.positional);
  const std::size_t chunk = import_service::MAX_FILES_PER_BATCH;
  const auto total = static_cast<long long>(files.size());
  if (files.empty()) {
    print_json(import_service::to_json(import_service::importar_xml({}, opts)));
    return 0;
  }
  for (std::size_t start = 0; start < files.size(); start += chunk) {
    const std::size_t end = std::min(files.size(), start + chunk);
    std::vector<import_service::Archivo> batch(files.begin() + static_cast<std::ptrdiff_t>(start),
                                               files.begin() + static_cast<std::ptrdiff_t>(end));
    const auto offset = static_cast<long long>(start);
    opts.on_progress = [offset, total](std::int64_t done, std::int64_t) {
      print_progress("Importando", offset + done, total);
    };
    print_json(import_service::to_json(import_service::importar_xml(batch, opts)));
  }
  return 0;
}

}  // namespace

std::vector<Command> intake_commands() {
  return {
      {"parse", PARSE_USAGE, parse_command},
      {"import", IMPORT_USAGE, import_command},
  };
}

}  // namespace orvanta::cli
