/*
 * Imports CFDI XML files, given as paths or as bytes in memory, into the database under one new
 * validation batch. importar_xml first stores a batch marked "processing", then runs import_one on
 * up to MAX_FILES_PER_BATCH files, and turns each file's exception into an error count. import_one
 * parses the XML and either skips or replaces a document whose UUID is already stored. It then
 * inserts the new document as pending, and for a payment CFDI ("P") records the invoices it pays.
 * Work is committed in several short transactions, so files already imported stay when later ones
 * fail. At the end the batch row is rewritten with the totals.
 */
#include "app/core/services/import_service.h"

#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>

#include "app/core/db.h"
#include "app/core/errors.h"
#include "app/core/log.h"
#include "app/core/models.h"
#include "app/core/store.h"
#include "app/core/utf8.h"
#include "app/core/xml_parser.h"

namespace orvanta::import_service {
namespace {

const log::Logger& logger() {
  static const log::Logger l = log::get("app.core.services.import_service");
  return l;
}

// The whole file, or IOError.
std::string read_whole(const std::string& path) {
  // The deleter closes the file on every way out, including the throws below.
  struct Closer {
    void operator()(std::FILE* f) const { std::fclose(f); }
  };
  std::unique_ptr<std::FILE, Closer> f(std::fopen(path.c_str(), "rb"));
  // fail reads errno when it is called, so it has to run right after the fopen or fread that
  // failed.
  auto fail = [&] { return IOError("No se pudo leer el archivo " + path + ": " + std::strerror(errno)); };
  if (!f) throw fail();
  std::string out;
  std::array<char, 65536> buf{};
  std::size_t n = 0;
  while ((n = std::fread(buf.data(), 1, buf.size(), f.get())) > 0) out.append(buf.data(), n);
  if (std::ferror(f.get())) throw fail();
  return out;
}

// The date part (YYYY-MM-DD) of a CFDI's Fecha; absent when there is none.
models::Text fecha_date(const std::string& fecha) {
  // Only an empty Fecha is absent; any other value is cut to its first 10 characters by
  // utf8::prefix.
  if (fecha.empty()) return std::nullopt;
  return utf8::prefix(fecha, 10);
}

std::optional<std::string> stored_document_id(SQLite::Database& db, const std::string& uuid) {
  // Exact comparison: UUIDs that differ only in letter case are different documents.
  SQLite::Statement st(db, "SELECT id FROM cfdi_documents WHERE uuid_cfdi = ? LIMIT 1");
  st.bind(1, uuid);
  if (!st.executeStep()) return std::nullopt;
  return st.getColumn(0).getString();
}

// The pair of invoice UUID and instalment number is the key that decides whether a relation is
// already recorded.
bool relation_exists(SQLite::Database& db, const std::string& uuid_factura,
                     const std::string& num_parcialidad) {
  SQLite::Statement st(
      db, "SELECT 1 FROM pagos_relaciones WHERE uuid_factura = ? AND num_parcialidad = ? LIMIT 1");
  st.bind(1, uuid_factura);
  st.bind(2, num_parcialidad);
  return st.executeStep();
}

// Records the invoices a payment CFDI pays, in the session's open unit of work, and commits once. The
// first payment recorded for an invoice and instalment stays; later ones add nothing.
void record_payment_relations(db::Session& s, const std::string& content, const xml_parser::ParsedCfdi& p) {
  xml_parser::CfdiFull full;
  // The document is already committed and counted by the time this runs, so a payment whose detail
  // cannot be parsed simply records no relations instead of failing the file.
  try {
    full = xml_parser::parse_cfdi_full(content);
  } catch (const XmlSyntaxError&) {
    return;
  } catch (const ValueError&) {
    return;
  }
  const models::Text fecha_pago = fecha_date(p.fecha);
  for (const auto& d : full.doctosRelacionados) {
    // A related document without an id cannot be keyed, so it is skipped.
    if (d.idDocumento.empty()) continue;
    // Also sees the rows added earlier for this same payment: they are in the same transaction.
    if (relation_exists(s.db(), d.idDocumento, d.numParcialidad)) continue;
    models::PagoRelacion r;
    r.uuid_factura = d.idDocumento;
    r.uuid_pago = p.uuid;
    r.rfc_emisor = p.rfc_emisor;
    r.rfc_receptor = p.rfc_receptor;
    r.monto_pagado = d.impPagado;
    r.num_parcialidad = d.numParcialidad;
    r.fecha_pago = fecha_pago;
    r.moneda = d.moneda;
    store::insert(s.db(), r);
  }
  // All new relations are committed together. An exception from store::insert leaves them
  // uncommitted and reaches importar_xml, which counts an error even though the document stays
  // inserted.
  s.commit();
}

models::CfdiDocument new_document(const xml_parser::ParsedCfdi& p,
                                  const xml_parser::ImpuestosSummary& summary, const std::string& batch_id,
                                  const ImportOptions& options, const std::string& file_name,
                                  const models::Text& file_path) {
  models::CfdiDocument doc;
  doc.rfc_owner_id = options.rfc_owner_id;
  doc.batch_id = batch_id;
  doc.uuid_cfdi = p.uuid;
  doc.rfc_emisor = p.rfc_emisor;
  doc.rfc_receptor = p.rfc_receptor;
  doc.nombre_emisor = p.nombre_emisor;
  doc.nombre_receptor = p.nombre_receptor;
  doc.total = p.total;
  doc.sello_digital = p.sello;
  doc.expresion_impresa = p.expresion_impresa;
  doc.fecha_emision = fecha_date(p.fecha);
  doc.tipo_comprobante = p.tipo_comprobante;
  doc.serie = p.serie;
  doc.folio = p.folio;
  doc.forma_pago = p.forma_pago;
  doc.metodo_pago = p.metodo_pago;
  doc.impuestos_json = json::dump(xml_parser::to_json(summary));
  doc.file_name = file_name;
  doc.file_path = file_path;
  doc.status = "pending";
  doc.semaforo = "pendiente";
  return doc;
}

// Handles one file. Counts in `result` as it goes, so a document committed before a later failure (its
// payment relations) stays counted as inserted.
void import_one(const Archivo& item, const std::string& file_name, const models::Text& file_path,
                const std::string& batch_id, const ImportOptions& options, ImportResult& result) {
  // Bytes in memory are used directly. Otherwise the item is a path, and the caller has set
  // file_path from it. loaded stays empty for bytes, so content can refer to either source.
  const auto* bytes = std::get_if<XmlBytes>(&item);
  const std::string loaded = bytes ? std::string() : read_whole(*file_path);
  const std::string& content = bytes ? bytes->content : loaded;
  // Both reads come before the duplicate test: a file that cannot be read fails even when stored.
  const xml_parser::ParsedCfdi parsed = xml_parser::parse_cfdi(content);
  const xml_parser::ImpuestosSummary summary = xml_parser::extract_impuestos_summary(content);

  // The write session opens only after parsing, so a malformed file fails without touching the
  // database.
  db::Session s = db::get_session(db::Intent::Write);
  if (auto existing = stored_document_id(s.db(), parsed.uuid)) {
    if (!options.replace) {
      // A duplicate is counted but is not an error, so it does not make the batch "partial".
      ++result.duplicados;
      return;
    }
    // Its bank matches and petty-cash assignment go with it; its payment relations stay.
    store::remove<models::CfdiDocument>(s.db(), *existing);
    // The removal is committed on its own, before the new row is inserted.
    s.commit();
  }
  models::CfdiDocument doc = new_document(parsed, summary, batch_id, options, file_name, file_path);
  store::insert(s.db(), doc);
  s.commit();
  // The counter goes up only after the commit, so insertados matches rows actually stored.
  ++result.insertados;
  // Relations use the same session after the document commit; if they fail, insertados has already
  // gone up.
  if (parsed.tipo_comprobante == "P") record_payment_relations(s, content, parsed);
}

}  // namespace

ImportResult importar_xml(const std::vector<Archivo>& archivos, const ImportOptions& options) {
  ImportResult result;
  // Empty input creates no batch: batch_id stays absent, and to_json writes it as null.
  if (archivos.empty()) return result;

  // Files beyond MAX_FILES_PER_BATCH are neither imported nor counted; total_archivos reports only
  // those taken.
  const std::size_t taken = std::min(archivos.size(), MAX_FILES_PER_BATCH);
  result.total_archivos = static_cast<std::int64_t>(taken);

  models::ValidationBatch batch;
  // Without a given name, three files give "Importación de 3 XML".
  batch.name = options.batch_name.value_or("Importación de " + std::to_string(taken) + " XML");
  batch.total_documents = result.total_archivos;
  batch.status = "processing";
  batch.created_by = options.created_by;
  {
    db::Session s = db::get_session(db::Intent::Write);
    store::insert(s.db(), batch);
    s.commit();
  }
  // batch.id exists here because store::insert fills an empty id and takes the record by
  // reference.
  result.batch_id = batch.id;

  for (std::size_t i = 0; i < taken; ++i) {
    const Archivo& item = archivos[i];
    const auto* path = std::get_if<std::string>(&item);
    const models::Text file_path = path ? models::Text{*path} : std::nullopt;
    // Files given as bytes appear as "<bytes>" in error details and logs.
    const std::string file_name = path ? std::filesystem::path(*path).filename().string() : "<bytes>";
    try {
      import_one(item, file_name, file_path, batch.id, options, result);
    } catch (const std::exception& e) {
      ++result.errores;
      // errores counts every failure, but errores_detalle stops growing at MAX_ERROR_DETAILS
      // entries.
      if (result.errores_detalle.size() < MAX_ERROR_DETAILS)
        result.errores_detalle.push_back(file_name + ": " + error_kind(e) + ": " + e.what());
      logger()->warn("Error importando {}: {}", file_name, e.what());
    }
    // Progress is reported after every file, failed or not, as a 1-based count against the total
    // taken.
    if (options.on_progress) options.on_progress(static_cast<std::int64_t>(i + 1), result.total_archivos);
  }

  {
    db::Session s = db::get_session(db::Intent::Write);
    // If the batch row no longer exists, the totals are not written and no error is raised.
    if (auto stored = store::get<models::ValidationBatch>(s.db(), batch.id)) {
      stored->processed_documents = result.procesados();
      stored->success_count = result.insertados;
      stored->error_count = result.errores;
      // "completed" requires zero errors; duplicates do not count against it.
      stored->status = result.errores == 0 ? "completed" : "partial";
      stored->completed_at = models::_now_utc();
      store::update(s.db(), *stored);
      s.commit();
    }
  }
  return result;
}

json::Json to_json(const ImportResult& r) {
  return json::Json{{"batch_id", r.batch_id ? json::Json(*r.batch_id) : json::Json()},
                    {"total_archivos", r.total_archivos},
                    {"insertados", r.insertados},
                    {"duplicados", r.duplicados},
                    {"errores", r.errores},
                    {"errores_detalle", r.errores_detalle},
                    {"procesados", r.procesados()}};
}

}  // namespace orvanta::import_service
