#pragma once

// The e.firma of each registered RFC, in table `fiel`: the certificate in Base64, the private key
// sealed under the installation's master secret, and the certificate facts the window and the
// downloads need. One e.firma per RFC; uploading another replaces it. The key's password is used to
// read the key and then forgotten.

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "app/core/base/json.h"
#include "app/core/data/models.h"
#include "app/core/sat/fiel.h"

namespace orvanta::fiel_service {

// What an uploaded e.firma says about itself. Dates are UTC as YYYY-MM-DDTHH:MM:SS+00:00.
struct FielUpload {
  std::string rfc_cert;
  std::optional<std::string> razon_social_cert;
  std::string numero_serie;
  std::string valid_from;
  std::string valid_to;
  std::string issuer_dn;
  bool vigente = false;
};

json::Json to_json(const FielUpload& upload);

// Loads and checks the two files (certificate, key with its password, pair) and reads the facts.
// Stores nothing. Errors are those of FIEL, unchanged.
std::pair<fiel::FIEL, FielUpload> procesar_fiel(const std::filesystem::path& cer_path,
                                                const std::filesystem::path& key_path,
                                                std::string_view password);

// Checks and seals the e.firma first (a bad file or password is reported even for an unknown RFC),
// then stores it for the RFC, replacing the one it had (same id and created_at).
// "RFC no encontrado. Registra el RFC antes de subir la FIEL."
// "El RFC del certificado ({rfc_cert}) no coincide con el RFC seleccionado ({rfc})." (exact comparison)
// An expired certificate is stored like any other.
models::Fiel guardar_fiel(const std::string& rfc_id, const std::filesystem::path& cer_path,
                          const std::filesystem::path& key_path, std::string_view password);

std::optional<models::Fiel> obtener_fiel(const std::string& rfc_id);

// Removes the RFC's e.firma; nothing happens when it has none.
void eliminar_fiel(const std::string& rfc_id);

}  // namespace orvanta::fiel_service
