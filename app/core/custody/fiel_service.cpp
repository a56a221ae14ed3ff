/*
 * Stores, reads and removes the e.firma kept for each RFC. procesar_fiel opens the certificate and
 * key through fiel::FIEL and turns their facts into a FielUpload. guardar_fiel seals the key
 * before any database work, then checks the RFC and inserts or overwrites that RFC's single fiel
 * row in one write unit. fiel_de is the lookup by rfc_id that the other functions share.
 */
#include "app/core/custody/fiel_service.h"

#include <SQLiteCpp/Database.h>

#include "app/core/base/errors.h"
#include "app/core/base/log.h"
#include "app/core/base/security.h"
#include "app/core/base/timeutil.h"
#include "app/core/data/db.h"
#include "app/core/data/store.h"

namespace orvanta::fiel_service {
namespace {

const log::Logger& logger() {
  static const log::Logger l = log::get("app.core.services.fiel_service");
  return l;
}

// Takes the first match; guardar_fiel never adds a second row for an RFC because it updates the
// existing one.
std::optional<models::Fiel> fiel_de(SQLite::Database& db, const std::string& rfc_id) {
  auto rows = store::select<models::Fiel>(db, "WHERE rfc_id = ?", rfc_id);
  if (rows.empty()) return std::nullopt;
  return rows.front();
}

}  // namespace

json::Json to_json(const FielUpload& u) {
  json::Json j = json::Json::object();
  j["rfc_cert"] = u.rfc_cert;
  // An absent legal name becomes JSON null rather than an empty string.
  j["razon_social_cert"] = json::or_null(u.razon_social_cert);
  j["numero_serie"] = u.numero_serie;
  j["valid_from"] = u.valid_from;
  j["valid_to"] = u.valid_to;
  j["issuer_dn"] = u.issuer_dn;
  j["vigente"] = u.vigente;
  return j;
}

std::pair<fiel::FIEL, FielUpload> procesar_fiel(const std::filesystem::path& cer_path,
                                                const std::filesystem::path& key_path,
                                                std::string_view password) {
  // The constructor does the loading and checking; anything it throws leaves this function before
  // a FielUpload is built.
  fiel::FIEL f(cer_path, key_path, password);
  FielUpload u;
  u.rfc_cert = f.rfc();
  u.razon_social_cert = f.legal_name();
  u.numero_serie = f.numero_serie();
  u.valid_from = timeutil::format_utc(f.not_valid_before(), timeutil::UtcForm::offset);
  u.valid_to = timeutil::format_utc(f.not_valid_after(), timeutil::UtcForm::offset);
  u.issuer_dn = f.issuer_dn();
  u.vigente = f.vigente();
  // The FIEL is moved out with the facts so that guardar_fiel can still read the certificate and
  // the key from it.
  return {std::move(f), std::move(u)};
}

models::Fiel guardar_fiel(const std::string& rfc_id, const std::filesystem::path& cer_path,
                          const std::filesystem::path& key_path, std::string_view password) {
  // Named members rather than a structured binding: clang before 16 cannot capture one in a lambda.
  auto procesada = procesar_fiel(cer_path, key_path, password);
  fiel::FIEL& f = procesada.first;
  const FielUpload& upload = procesada.second;
  std::string cert_b64 = f.certificate_b64();
  models::Bytes sealed;
  {
    // The plaintext PEM exists only inside this block: it is sealed at once and goes out of scope
    // before the database work begins.
    security::SecretBytes pem = f.private_key_pem();
    sealed = security::encrypt_fiel_key(pem);
  }

  bool replaced = false;
  std::string rfc_text;
  // Reading and sealing happen above, outside the retried unit, so a lock retry repeats only the
  // database checks and writes.
  models::Fiel saved = db::with_write_retry([&](db::Session& session) {
    auto rfc = store::get<models::Rfc>(session.db(), rfc_id);
    if (!rfc) throw ValueError("RFC no encontrado. Registra el RFC antes de subir la FIEL.");
    if (rfc->rfc != upload.rfc_cert) {
      throw ValueError("El RFC del certificado (" + upload.rfc_cert +
                       ") no coincide con el RFC seleccionado (" + rfc->rfc + ").");
    }
    auto existing = fiel_de(session.db(), rfc_id);
    // Starting from the existing row keeps its id and created_at; with none, a default Fiel is
    // filled in and inserted.
    models::Fiel row = existing.value_or(models::Fiel{});
    row.rfc_id = rfc_id;
    row.cert_b64 = cert_b64;
    row.encrypted_key = sealed;
    row.numero_serie = upload.numero_serie;
    row.rfc_cert = upload.rfc_cert;
    row.razon_social_cert = upload.razon_social_cert;
    row.valid_from = upload.valid_from;
    row.valid_to = upload.valid_to;
    row.issuer_dn = upload.issuer_dn;
    row.is_active = true;
    if (existing)
      store::update(session.db(), row);
    else
      store::insert(session.db(), row);
    replaced = existing.has_value();
    rfc_text = rfc->rfc;
    // Read back in the same transaction, so the caller gets the row as the database holds it.
    return *store::get<models::Fiel>(session.db(), row.id);
  });
  logger()->info("FIEL {} para el RFC {} (serie {})", replaced ? "reemplazada" : "guardada", rfc_text,
                 upload.numero_serie);
  return saved;
}

std::optional<models::Fiel> obtener_fiel(const std::string& rfc_id) {
  auto session = db::get_session();
  return fiel_de(session.db(), rfc_id);
}

void eliminar_fiel(const std::string& rfc_id) {
  // The unit returns whether a row existed, so the log line is written only when something was
  // removed.
  const bool removed = db::with_write_retry([&](db::Session& session) {
    auto row = fiel_de(session.db(), rfc_id);
    if (!row) return false;
    store::remove<models::Fiel>(session.db(), row->id);
    return true;
  });
  if (removed) logger()->info("FIEL eliminada del RFC con id {}", rfc_id);
}

}  // namespace orvanta::fiel_service
