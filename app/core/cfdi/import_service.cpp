#include "app/core/cfdi/import_service.h"

#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <exception>
#include <filesystem>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>

#include "app/core/base/errors.h"
#include "app/core/base/files.h"
#include "app/core/base/in_order.h"
#include "app/core/base/log.h"
#include "app/core/base/text.h"
#include "app/core/base/utf8.h"
#include "app/core/cfdi/xml_parser.h"
#include "app/core/data/db.h"
#include "app/core/data/models.h"
#include "app/core/data/store.h"

namespace orvanta::import_service {
namespace {

const log::Logger& logger() {
  static const log::Logger l = log::get("app.core.services.import_service");
  return l;
}

// The whole file, as the import reads it: a regular file of at most a CFDI's weight.
void read_bounded(const std::string& path, std::string& out) {
  files::read_file(path, xml_parser::MAX_XML_BYTES, out, "un CFDI");
}

// Where the document is stored as coming from: the path made absolute, so that a report run from
// another folder still finds the file. A path with ".." keeps its components, since through a link
// "a/.." need not be where the text says.
std::string ruta_absoluta(const std::string& path) {
  std::error_code ec;
  std::filesystem::path p = std::filesystem::absolute(path, ec);
  if (ec) return path;
  for (const auto& parte : p)
    if (parte == "..") return p.string();
  return p.lexically_normal().string();
}

// The date part (YYYY-MM-DD) of a CFDI's Fecha; absent when there is none.
models::Text fecha_date(const std::string& fecha) {
  if (fecha.empty()) return std::nullopt;
  return utf8::prefix(fecha, 10);
}

// Everything the import takes from one file, from a single parse of it.
struct Lectura {
  xml_parser::ParsedCfdi parsed;
  xml_parser::ImpuestosSummary summary;
  models::Text moneda;
  models::Text tipo_cambio;
  // The invoices a payment CFDI pays; empty for other types.
  std::vector<xml_parser::DoctoRelacionado> doctos;
};

// Reads and parses the item. The record and the tax summary both come before the duplicate test, so a
// file that fails to read is a failure even when its UUID is stored.
Lectura leer(const Archivo& item, std::string& buffer) {
  const auto* bytes = std::get_if<XmlBytes>(&item);
  // Everything stored comes from this one buffer, read so that a file being saved meanwhile is not
  // taken half old and half new.
  if (!bytes)
    files::read_file_settled(std::get<std::string>(item), xml_parser::MAX_XML_BYTES, buffer, "un CFDI");
  const xml_parser::CfdiXml doc(bytes ? std::string_view(bytes->content) : std::string_view(buffer));
  Lectura l;
  l.parsed = doc.parsed();
  l.summary = doc.summary();
  doc.check_importable();
  l.moneda = doc.moneda();
  l.tipo_cambio = doc.tipo_cambio();
  if (l.parsed.tipo_comprobante == "P") {
    // Related documents that cannot be read leave the payment without relations, silently: the
    // document itself is sound.
    try {
      l.doctos = doc.doctos_relacionados();
    } catch (const Error&) {
      l.doctos.clear();
    }
  }
  return l;
}

// The statements of the per-file work, prepared once on the connection of the import's session and used
// in each file's own transaction.
struct Statements {
  explicit Statements(SQLite::Database& db)
      : insert_document(db),
        insert_relation(db),
        // Exact comparison: UUIDs that differ only in letter case are different documents.
        find_document(db, "SELECT id FROM cfdi_documents WHERE uuid_cfdi = ? LIMIT 1"),
        delete_document(db, "DELETE FROM cfdi_documents WHERE id = ?"),
        find_relation(db, "SELECT 1 FROM pagos_relaciones WHERE uuid_factura = ? AND num_parcialidad = ?") {}

  store::Inserter<models::CfdiDocument> insert_document;
  store::Inserter<models::PagoRelacion> insert_relation;
  store::Query find_document;
  store::Query delete_document;
  store::Query find_relation;
};

// Records the invoices a payment CFDI pays, in the open unit of work. The first payment recorded for an
// invoice and instalment stays; later ones add nothing.
void record_payment_relations(Statements& st, const Lectura& l) {
  const models::Text fecha_pago = fecha_date(l.parsed.fecha);
  for (const auto& d : l.doctos) {
    if (d.idDocumento.empty()) continue;
    // Also sees the rows added earlier for this same payment: they are in the same transaction.
    if (st.find_relation.exists(d.idDocumento, d.numParcialidad)) continue;
    models::PagoRelacion r;
    r.uuid_factura = d.idDocumento;
    r.uuid_pago = l.parsed.uuid;
    r.rfc_emisor = l.parsed.rfc_emisor;
    r.rfc_receptor = l.parsed.rfc_receptor;
    r.monto_pagado = d.impPagado;
    r.num_parcialidad = d.numParcialidad;
    r.fecha_pago = fecha_pago;
    r.moneda = d.moneda;
    st.insert_relation(r);
  }
}

models::CfdiDocument new_document(const Lectura& l, const std::string& batch_id, const ImportOptions& options,
                                  const std::string& file_name, const models::Text& file_path) {
  const xml_parser::ParsedCfdi& p = l.parsed;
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
  // As written, so that foreign-currency invoices can be converted to pesos later.
  doc.moneda = l.moneda;
  doc.tipo_cambio = l.tipo_cambio;
  doc.impuestos_json.clear();
  json::Writer w(doc.impuestos_json);
  xml_parser::write_json(w, l.summary);
  doc.file_name = file_name;
  doc.file_path = file_path;
  doc.status = "pending";
  doc.semaforo = "pendiente";
  return doc;
}

enum class Guardado { Duplicado, Insertado };

// Stores one read file in a unit of work of its own (one transaction of the import's session), so one
// file costs one commit. A payment whose relations fail stays stored: `relations_failed` gets that
// failure, for the caller to count the file as inserted and failed. On any other failure nothing of the
// file is committed; the caller ends the transaction.
Guardado guardar(db::Session& s, std::optional<Statements>& statements, const Lectura& l,
                 const std::string& file_name, const models::Text& file_path, const std::string& batch_id,
                 const ImportOptions& options, std::exception_ptr& relations_failed) {
  relations_failed = nullptr;
  SQLite::Database& db = s.db();  // begins this file's transaction, taking the write lock
  if (!statements) statements.emplace(db);
  Statements& st = *statements;
  if (auto existing = st.find_document.value<std::string>(l.parsed.uuid)) {
    if (!options.replace) {
      s.rollback();
      return Guardado::Duplicado;
    }
    // Its bank matches and petty-cash assignment go with it; its payment relations stay. Nothing is
    // committed before the new one is stored: if it cannot be, the old one stays.
    st.delete_document.exec(*existing);
  }
  models::CfdiDocument doc = new_document(l, batch_id, options, file_name, file_path);
  st.insert_document(doc);

  if (l.parsed.tipo_comprobante == "P") {
    store::Savepoint relaciones(db, "relaciones");
    try {
      record_payment_relations(st, l);
      relaciones.release();
    } catch (const std::exception& e) {
      // A lock error is the whole file's, to be tried again.
      if (db::is_locked_error(e)) throw;
      relations_failed = std::current_exception();
      // Undo the relations only. When SQLite already ended the whole transaction (a full disk, for
      // one), there is no savepoint left and the document is not stored either: a plain failure.
      try {
        relaciones.rollback();
      } catch (const std::exception&) {
        std::rethrow_exception(relations_failed);
      }
    }
  }
  s.commit();
  return Guardado::Insertado;
}

// Ends a file's transaction after a failure, whatever state SQLite left it in.
void abandon(db::Session& s) noexcept {
  try {
    s.rollback();
  } catch (...) {
    // SQLite had already rolled it back; the session is ready for the next file either way.
  }
}

// The file beside the database that says a batch's import is running: the importing process holds an
// exclusive flock on it until the batch is closed. The kernel drops the lock when the process ends,
// however it ends, so a batch whose file is not locked has no importer left.
std::filesystem::path batch_lock_path(const std::string& batch_id) {
  const auto& db_path = db::engine().path();
  return db_path.parent_path() / (db_path.filename().string() + "-import-" + batch_id + ".lock");
}

class BatchLock {
 public:
  explicit BatchLock(const std::string& batch_id) : path_(batch_lock_path(batch_id)) {
    fd_ = ::open(path_.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd_ < 0 || ::flock(fd_, LOCK_EX | LOCK_NB) != 0) {
      const int err = errno;
      if (fd_ >= 0) ::close(fd_);
      throw IOError("No se pudo crear el archivo de bloqueo del lote " + path_.string() + ": " +
                    files::reason(err));
    }
  }
  ~BatchLock() {
    // Removed before the lock is let go: whoever opened it meanwhile finds the batch closed.
    ::unlink(path_.c_str());
    ::close(fd_);
  }
  BatchLock(const BatchLock&) = delete;
  BatchLock& operator=(const BatchLock&) = delete;

 private:
  std::filesystem::path path_;
  int fd_ = -1;
};

}  // namespace

namespace {

// The batch row, "processing" until the files are done.
models::ValidationBatch nuevo_lote(std::size_t taken, const ImportOptions& options) {
  models::ValidationBatch batch;
  batch.id = models::new_uuid();
  batch.name = options.batch_name.value_or("Importación de " + std::to_string(taken) + " XML");
  batch.total_documents = static_cast<std::int64_t>(taken);
  batch.status = "processing";
  batch.created_by = options.created_by;
  return batch;
}

void anotar_error(ImportResult& result, std::size_t max_detalle, const std::string& file_name,
                  const std::exception& e) {
  ++result.errores;
  if (result.errores_detalle.size() < max_detalle)
    result.errores_detalle.push_back(file_name + ": " + error_kind(e) + ": " +
                                     utf8::escape_invalid(e.what()));
  logger()->warn("Error importando {}: {}", file_name, utf8::escape_invalid(e.what()));
}

// Files [desde, hasta) of the list into the batch, each in its own transaction, counted in `result`.
void importar_tramo(const std::vector<Archivo>& archivos, std::size_t desde, std::size_t hasta,
                    const std::string& batch_id, const ImportOptions& options, ImportResult& result) {
  // One session for the run, its statements prepared once; each file is still its own transaction.
  db::Session s = db::get_session(db::Intent::Write);
  std::optional<Statements> statements;
  // Reading and parsing runs on a thread of its own, a few files ahead of the database work, so that
  // the next file is ready while the current one's commit waits on the disk. Each outcome is handed
  // over as it is: the record, or the failure to read it.
  InOrder<Lectura> reader(hasta - desde, 1, 4, [&archivos, desde](std::size_t i) {
    thread_local std::string buffer;  // one allocation for every file
    return leer(archivos[desde + i], buffer);
  });
  const auto retry_limit = db::engine().write_retry_limit();
  for (std::size_t i = desde; i < hasta; ++i) {
    if (options.cancel && options.cancel->pedida()) {
      result.cancelado = true;
      return;
    }
    const auto* path = std::get_if<std::string>(&archivos[i]);
    const models::Text file_path = path ? models::Text{ruta_absoluta(*path)} : std::nullopt;
    const std::string file_name =
        path ? utf8::escape_invalid(std::filesystem::path(*path).filename().string()) : "<bytes>";
    std::exception_ptr relations_failed;
    try {
      const Lectura lectura = reader.next();
      Guardado g = Guardado::Duplicado;
      // Another process holding the database is waited for; only then does the file fail.
      db::retry_while_locked(
          [&] {
            try {
              g = guardar(s, statements, lectura, file_name, file_path, batch_id, options, relations_failed);
            } catch (...) {
              abandon(s);
              throw;
            }
          },
          retry_limit);
      if (g == Guardado::Duplicado)
        ++result.duplicados;
      else
        ++result.insertados;
      if (relations_failed) std::rethrow_exception(relations_failed);
    } catch (const std::exception& e) {
      anotar_error(result, options.max_errores_detalle, file_name, e);
    }
    if (options.on_progress) options.on_progress(static_cast<std::int64_t>(i + 1), result.total_archivos);
  }
}

// The batch the files go to, "processing" while they do, with the lock that says its import runs.
struct LoteAbierto {
  std::string id;
  // The status to return to when the files are all in: the one of the batch added to, else "completed".
  std::string status = "completed";
  std::unique_ptr<BatchLock> owner;
};

// Takes the existing batch `id` for `n` more files; false when it is gone, or another import (this
// process or another) still fills it.
bool tomar_lote(const std::string& id, std::size_t n, LoteAbierto& abierto) {
  std::unique_ptr<BatchLock> owner;
  try {
    owner = std::make_unique<BatchLock>(id);
  } catch (const IOError&) {
    return false;
  }
  std::string status;
  const bool tomado = db::with_write_retry([&](db::Session& s) {
    auto stored = store::get<models::ValidationBatch>(s.db(), id);
    if (!stored || stored->status == "processing") return false;
    status = stored->status;
    stored->total_documents += static_cast<std::int64_t>(n);
    stored->status = "processing";
    store::update_fields(s.db(), *stored,
                         {&models::ValidationBatch::total_documents, &models::ValidationBatch::status});
    return true;
  });
  if (!tomado) return false;
  abierto = LoteAbierto{id, status, std::move(owner)};
  return true;
}

LoteAbierto abrir_lote(std::size_t n, const ImportOptions& options, const std::optional<std::string>& lote) {
  LoteAbierto abierto;
  if (lote && tomar_lote(*lote, n, abierto)) return abierto;
  const models::ValidationBatch batch = nuevo_lote(n, options);
  // Taken before the batch exists, so that no one sees the batch "processing" without its owner.
  abierto.owner = std::make_unique<BatchLock>(batch.id);
  db::with_write_retry([&](db::Session& s) {
    models::ValidationBatch row = batch;
    store::insert(s.db(), row);
  });
  abierto.id = batch.id;
  return abierto;
}

// Adds the run's counts to the batch and ends its "processing": "partial" when a file failed or the
// run was cancelled, else the status the batch had before.
void cerrar_lote(const LoteAbierto& lote, const ImportResult& result) {
  db::with_write_retry([&](db::Session& s) {
    if (auto stored = store::get<models::ValidationBatch>(s.db(), lote.id)) {
      stored->processed_documents += result.procesados();
      stored->success_count += result.insertados;
      stored->error_count += result.errores;
      stored->status = result.errores == 0 && !result.cancelado ? lote.status : "partial";
      stored->completed_at = models::now_utc();
      if (result.cancelado) stored->error_message = std::string(LOTE_CANCELADO);
      store::update_fields(
          s.db(), *stored,
          {&models::ValidationBatch::processed_documents, &models::ValidationBatch::success_count,
           &models::ValidationBatch::error_count, &models::ValidationBatch::status,
           &models::ValidationBatch::completed_at, &models::ValidationBatch::error_message});
    }
  });
}

// The first `n` files of the list into one batch, MAX_FILES_PER_BATCH at a time.
ImportResult importar_en_lote(const std::vector<Archivo>& archivos, std::size_t n,
                              const ImportOptions& options, const std::optional<std::string>& lote) {
  ImportResult result;
  if (n == 0) return result;
  result.total_archivos = static_cast<std::int64_t>(n);
  const LoteAbierto abierto = abrir_lote(n, options, lote);
  result.batch_id = abierto.id;
  for (std::size_t desde = 0; desde < n && !result.cancelado; desde += MAX_FILES_PER_BATCH)
    importar_tramo(archivos, desde, std::min(n, desde + MAX_FILES_PER_BATCH), abierto.id, options, result);
  cerrar_lote(abierto, result);
  return result;
}

}  // namespace

ImportResult importar_xml(const std::vector<Archivo>& archivos, const ImportOptions& options) {
  return importar_en_lote(archivos, std::min(archivos.size(), MAX_FILES_PER_BATCH), options, std::nullopt);
}

ImportResult importar_lote(const std::vector<Archivo>& archivos, const ImportOptions& options,
                           const std::optional<std::string>& lote) {
  return importar_en_lote(archivos, archivos.size(), options, lote);
}

namespace {
std::vector<std::string> cerrar_interrumpidos() {
  // Looking must not create the database: commands that use none may start this.
  if (!std::filesystem::exists(db::engine().path())) return {};
  std::vector<std::string> abiertos;
  {
    db::Session s = db::get_session();
    if (!store::value<std::int64_t>(s.db(), "SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = ?",
                                    std::string(store::Table<models::ValidationBatch>::name)))
      return {};
    abiertos = store::value_list<std::string>(s.db(), "SELECT id FROM validation_batches WHERE status = ?",
                                              std::string("processing"));
  }
  std::vector<std::string> cerrados;
  for (const auto& id : abiertos) {
    const auto path = batch_lock_path(id);
    const int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW);
    if (fd >= 0 && ::flock(fd, LOCK_EX | LOCK_NB) != 0) {
      ::close(fd);  // its importer still runs
      continue;
    }
    try {
      const bool closed = db::with_write_retry([&](db::Session& s) {
        auto batch = store::find_one<models::ValidationBatch>(s.db(), "WHERE id = ? AND status = ?", id,
                                                              std::string("processing"));
        if (!batch) return false;
        // Only what was committed counts: the stored documents are the files that made it.
        const std::int64_t stored = store::count<models::CfdiDocument>(s.db(), "WHERE batch_id = ?", id);
        batch->processed_documents = stored;
        batch->success_count = stored;
        batch->error_count = std::max<std::int64_t>(batch->total_documents - stored, 0);
        batch->status = "partial";
        batch->completed_at = models::now_utc();
        batch->error_message = std::string(LOTE_INTERRUMPIDO);
        store::update_fields(
            s.db(), *batch,
            {&models::ValidationBatch::processed_documents, &models::ValidationBatch::success_count,
             &models::ValidationBatch::error_count, &models::ValidationBatch::status,
             &models::ValidationBatch::completed_at, &models::ValidationBatch::error_message});
        return true;
      });
      if (closed) {
        cerrados.push_back(id);
        logger()->warn("Lote {} cerrado: {}", id, LOTE_INTERRUMPIDO);
      }
    } catch (...) {
      if (fd >= 0) ::close(fd);
      throw;
    }
    if (fd >= 0) {
      ::unlink(path.c_str());
      ::close(fd);
    }
  }
  return cerrados;
}

}  // namespace

std::vector<std::string> cerrar_lotes_interrumpidos() {
  // A start must not fail for this: a batch that stays "processing" loses nothing and is tried again
  // at the next start.
  try {
    return cerrar_interrumpidos();
  } catch (const std::exception& e) {
    logger()->warn("No se pudieron revisar los lotes interrumpidos: {}", e.what());
    return {};
  }
}

std::string read_xml_file(const std::string& path) {
  std::string out;
  read_bounded(path, out);
  return out;
}

void read_xml_file(const std::string& path, std::string& into) { read_bounded(path, into); }

namespace {

IOError carpeta_ilegible(const std::filesystem::path& carpeta, const std::error_code& ec) {
  const std::string why = ec == std::errc::permission_denied ? "permiso denegado" : files::reason(ec.value());
  return IOError("No se pudo leer la carpeta " + utf8::escape_invalid(carpeta.string()) + ": " + why);
}

}  // namespace

std::vector<std::string> listar_xml(const std::string& carpeta) {
  namespace fs = std::filesystem;
  std::error_code ec;
  if (!fs::is_directory(carpeta, ec))
    throw carpeta_ilegible(carpeta, ec ? ec : make_error_code(std::errc::not_a_directory));
  std::vector<std::string> out;
  // Folder links are not entered (the iterator's default) and file links are skipped: either could
  // lead out of the folder the user chose.
  fs::recursive_directory_iterator it(carpeta, ec);
  if (ec) throw carpeta_ilegible(carpeta, ec);
  for (const fs::recursive_directory_iterator fin; it != fin;) {
    const fs::directory_entry& entrada = *it;
    std::error_code tipo;
    if (!entrada.is_symlink(tipo) && entrada.is_regular_file(tipo) &&
        text::lower(entrada.path().extension().string()) == ".xml")
      out.push_back(entrada.path().string());
    // An unreadable subfolder fails the whole listing: its files would otherwise be missed unsaid.
    const fs::path actual = entrada.path();
    it.increment(ec);
    if (ec) throw carpeta_ilegible(fs::is_directory(actual, tipo) ? actual : actual.parent_path(), ec);
  }
  std::sort(out.begin(), out.end());
  return out;
}

json::Json to_json(const ImportResult& r) {
  json::Json out{{"batch_id", json::or_null(r.batch_id)},
                 {"total_archivos", r.total_archivos},
                 {"insertados", r.insertados},
                 {"duplicados", r.duplicados},
                 {"errores", r.errores},
                 {"errores_detalle", r.errores_detalle},
                 {"procesados", r.procesados()}};
  if (r.cancelado) out["cancelado"] = true;
  return out;
}

}  // namespace orvanta::import_service
