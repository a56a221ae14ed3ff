#pragma once

// Imports CFDI XML files as one new validation batch: each file is read, documents whose UUID is
// already stored are skipped (or replaced), the rest are stored as pending documents, and payment
// CFDIs record which invoices they pay. Each file has its own unit of work, so documents become
// visible one by one; a failing file is counted and reported, and the others go on.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "app/core/base/json.h"

namespace orvanta::import_service {

// The most files one call takes; the rest of a longer list is ignored.
inline constexpr std::size_t MAX_FILES_PER_BATCH = 500;

// At most this many failure entries are returned; the batch counts all of them.
inline constexpr std::size_t MAX_ERROR_DETAILS = 20;

// An item given as the XML content itself rather than a path. Named "<bytes>" in failure entries and
// stored with that file name and no path.
struct XmlBytes {
  std::string content;
};

// A file path, or the XML content.
using Archivo = std::variant<std::string, XmlBytes>;

struct ImportResult {
  std::optional<std::string> batch_id;  // absent when the list was empty
  std::int64_t total_archivos = 0;      // files taken, after the limit
  std::int64_t insertados = 0;
  std::int64_t duplicados = 0;
  std::int64_t errores = 0;
  // "{file name}: {kind of failure}: {message}", the first MAX_ERROR_DETAILS in file order.
  std::vector<std::string> errores_detalle;

  std::int64_t procesados() const { return insertados + duplicados + errores; }
};

struct ImportOptions {
  // Replace a stored document with the same UUID instead of counting the file as a duplicate.
  bool replace = false;
  // The RFC on whose behalf the documents are imported.
  std::optional<std::string> rfc_owner_id;
  // The user recorded on the batch.
  std::optional<std::string> created_by;
  // The batch's name; "Importación de {n} XML" when absent.
  std::optional<std::string> batch_name;
  // Called after each file with the number handled so far and the number taken.
  std::function<void(std::int64_t done, std::int64_t total)> on_progress;
};

// Blocks until every file is handled; callers run it on a worker thread. Fails only when the batch
// itself cannot be created or closed.
ImportResult importar_xml(const std::vector<Archivo>& archivos, const ImportOptions& options = {});

json::Json to_json(const ImportResult& r);

// The message of a batch whose import ended before its last file.
inline constexpr std::string_view LOTE_INTERRUMPIDO = "Importación interrumpida";

// Closes every batch left "processing" by an import whose process no longer runs (killed, crashed, the
// machine switched off): status "partial", processed_documents and success_count from the documents it
// stored, error_count the rest of its files, error_message LOTE_INTERRUMPIDO. A batch that a live
// process (this one or another) is filling is left alone. Run at start, after init_db. Returns the ids
// of the batches closed.
std::vector<std::string> cerrar_lotes_interrumpidos();

// The whole file at `path`, as the import reads it: only a regular file, at most
// xml_parser::MAX_XML_BYTES. Throws IOError ("No se pudo leer el archivo {path}: {reason}") or
// ValueError when the file is too large.
std::string read_xml_file(const std::string& path);
// The same into a buffer the caller keeps, for reading many files without an allocation for each.
void read_xml_file(const std::string& path, std::string& into);

}  // namespace orvanta::import_service
