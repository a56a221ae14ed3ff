// parse and import: reading CFDI files and importing them into batches, on the command line.
#include <algorithm>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "app/core/base/errors.h"
#include "app/core/base/in_order.h"
#include "app/core/base/text.h"
#include "app/core/base/utf8.h"
#include "app/core/base/xml.h"
#include "app/core/cfdi/import_service.h"
#include "app/core/cfdi/xml_parser.h"
#include "app/core/custody/rfc_service.h"
#include "app/core/data/db.h"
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

bool has_xml_extension(const fs::path& p) { return text::lower(p.extension().string()) == ".xml"; }

// The entries named *.xml directly inside a folder, sorted by name. The extension's letter case does not
// matter: files copied from other systems often end in .XML. Entries of that name that are not regular
// files (a pipe, a device, a broken link, a folder) are kept: the reader refuses each with its reason,
// so that the user learns why an XML of the folder was not read instead of missing it without a word.
std::vector<std::string> xml_files_in(const fs::path& folder) {
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (ec) throw folder_failure(folder, ec);
  std::vector<fs::path> found;
  for (const fs::directory_iterator end; it != end; it.increment(ec)) {
    if (ec) throw folder_failure(folder, ec);
    if (has_xml_extension(it->path())) found.push_back(it->path());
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

// Appends one file's JSON line to `out`: the three views of the document from one parse of it, or the
// failure's message; true when the file failed. `buffer` takes the file's bytes, from one file to the
// next.
bool append_parse_line(const std::string& file, std::string& out, std::string& buffer) {
  const std::size_t start = out.size();
  try {
    // Large documents one at a time across the workers, their buffer given back after each, so that
    // memory does not grow with the number of workers.
    std::error_code size_ec;
    const auto size = fs::file_size(file, size_ec);
    const xml::LargeDocumentTurn turn(size_ec ? 0 : static_cast<std::size_t>(size));
    struct Shrink {
      std::string& b;
      ~Shrink() {
        if (b.capacity() >= xml::LARGE_DOCUMENT_BYTES) std::string().swap(b);
      }
    } shrink{buffer};
    import_service::read_xml_file(file, buffer);
    json::Writer w(out);
    xml_parser::write_file_record(w, utf8::escape_invalid(file), xml_parser::CfdiXml(buffer));
    out += '\n';
    return false;
  } catch (const Error& e) {
    out.resize(start);
    out += json::dump(
        json::Json{{"file", utf8::escape_invalid(file)}, {"error", utf8::escape_invalid(e.what())}});
    out += '\n';
    return true;
  }
}

// The lines of a run of consecutive files, ready to print.
struct ParseBlock {
  std::string text;
  bool failed = false;
};

ParseBlock parse_block(const std::vector<std::string>& files, std::size_t begin, std::size_t end) {
  thread_local std::string buffer;
  ParseBlock block;
  for (std::size_t i = begin; i < end; ++i) {
    if (append_parse_line(files[i], block.text, buffer)) block.failed = true;
  }
  return block;
}

// Makes the lines of many files on a few threads and hands them to `print` on the calling thread, in
// file order. Files are independent, so a folder is read about as many times faster as there are idle
// cores. Threads take runs of files rather than single ones, so that they meet rarely; a bounded window
// of runs keeps memory flat however long the list.
void parse_in_order(const std::vector<std::string>& files, const std::function<void(ParseBlock&)>& print) {
  constexpr std::size_t RUN = 64;
  const std::size_t runs = (files.size() + RUN - 1) / RUN;
  const unsigned workers = std::min(4u, std::max(1u, std::thread::hardware_concurrency()));
  if (workers == 1 || runs < 2) {
    for (std::size_t r = 0; r < runs; ++r) {
      ParseBlock block = parse_block(files, r * RUN, std::min(files.size(), (r + 1) * RUN));
      print(block);
    }
    return;
  }
  InOrder<ParseBlock> blocks(runs, workers, 2 * workers, [&files](std::size_t r) {
    return parse_block(files, r * RUN, std::min(files.size(), (r + 1) * RUN));
  });
  for (std::size_t r = 0; r < runs; ++r) {
    ParseBlock block = blocks.next();
    print(block);
  }
}

int parse_command(const std::vector<std::string>& args) {
  Options o = parse_options(args, {});
  if (o.positional.empty()) throw UsageError("parse recibe uno o más archivos o carpetas.");
  bool any_failed = false;
  parse_in_order(expand_paths(o.positional), [&](ParseBlock& block) {
    any_failed = any_failed || block.failed;
    std::fwrite(block.text.data(), 1, block.text.size(), stdout);
  });
  std::fflush(stdout);
  return any_failed ? 1 : 0;
}

// Every file is imported: the list is cut into batches of MAX_FILES_PER_BATCH, one result line each.
// Exit status 1 when any file failed, as for parse: a script must not take a partial import for a
// whole one.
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
  // A duplicate is no failure: the document is stored, as the run was asked to leave it.
  bool any_failed = false;
  for (std::size_t start = 0; start < files.size(); start += chunk) {
    const std::size_t end = std::min(files.size(), start + chunk);
    std::vector<import_service::Archivo> batch(files.begin() + static_cast<std::ptrdiff_t>(start),
                                               files.begin() + static_cast<std::ptrdiff_t>(end));
    const auto offset = static_cast<long long>(start);
    opts.on_progress = [offset, total](std::int64_t done, std::int64_t) {
      print_progress("Importando", offset + done, total);
    };
    const import_service::ImportResult result = import_service::importar_xml(batch, opts);
    any_failed = any_failed || result.errores > 0;
    print_json(import_service::to_json(result));
  }
  return any_failed ? 1 : 0;
}

}  // namespace

std::vector<Command> intake_commands() {
  return {
      leaf("parse", PARSE_USAGE, parse_command),
      leaf("import", IMPORT_USAGE, import_command, {.database = true}),
  };
}

}  // namespace orvanta::cli
