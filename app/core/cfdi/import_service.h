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

#include "app/core/base/cancel.h"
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
  // "{file name}: {kind of failure}: {message}", the first ImportOptions::max_errores_detalle in file
  // order.
  std::vector<std::string> errores_detalle;
  // Stopped between two files because it was asked to: the files after are counted nowhere.
  bool cancelado = false;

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
  // Looked at before each file: once asked, the import stops, keeps what it stored and closes the batch
  // "partial" with error_message LOTE_CANCELADO.
  const cancel::Token* cancel = nullptr;
  // How many failure entries the result keeps; the batch counts every failure.
  std::size_t max_errores_detalle = MAX_ERROR_DETAILS;
};

// The message of a batch whose import was cancelled.
inline constexpr std::string_view LOTE_CANCELADO = "Importación cancelada";

// Blocks until every file is handled; callers run it on a worker thread. Fails only when the batch
// itself cannot be created or closed.
ImportResult importar_xml(const std::vector<Archivo>& archivos, const ImportOptions& options = {});

// Any number of files as one batch: fed to the import MAX_FILES_PER_BATCH at a time, its counts added
// up, progress reported over the whole list (done, list size) and the cancel looked at between files.
// With `lote`, the id of a batch that exists and whose import is over, the files are added to that
// batch (total_documents and the counters grow, a batch that had failures stays "partial"); when it is
// gone or still being filled, a new batch is made, named as `options` says: the result's batch_id tells
// which. An empty list makes no batch and leaves `lote` alone.
ImportResult importar_lote(const std::vector<Archivo>& archivos, const ImportOptions& options = {},
                           const std::optional<std::string>& lote = std::nullopt);

// The XML files under `carpeta` for importar_lote: names ending in ".xml" in any letter case, in the
// folder and its subfolders, regular files only; links, to files or folders, are not followed, so
// nothing outside the folder is taken. Sorted by path, so that the same folder is read in the same
// order. IOError ("No se pudo leer la carpeta {path}: {reason}") when it or a subfolder cannot be read.
std::vector<std::string> listar_xml(const std::string& carpeta);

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
