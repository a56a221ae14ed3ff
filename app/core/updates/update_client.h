#pragma once

// Asks the update service whether a newer version is published and fetches its installer.
// The installer is only downloaded and checked: this program never runs it.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "app/core/base/json.h"

namespace orvanta::update_client {

struct UpdateInfo {
  bool update_available = false;
  std::string current_version;
  std::optional<std::string> latest_version;
  std::optional<std::string> download_url;
  std::optional<std::string> checksum_sha256;
  std::optional<std::int64_t> file_size_bytes;
  std::optional<std::string> changelog;
  bool is_forced = false;
  std::optional<std::string> message;
};

inline constexpr const char* CHECK_PATH = "/v1/app/version/check";
inline constexpr std::chrono::seconds CHECK_TIMEOUT{10};
inline constexpr std::chrono::seconds DOWNLOAD_TIMEOUT{60};
inline constexpr std::size_t CHUNK_SIZE = 65536;
inline constexpr const char* DEFAULT_FILE_NAME = "update.exe";
inline constexpr const char* FALLBACK_MESSAGE = "No se pudo contactar el servidor de updates.";

// The folder installers are saved to: orvanta_updates under the system's temporary directory.
std::filesystem::path update_dir();

// Asks the service at `base_url` (the update_server_url setting when absent). Network failures and
// bodies that are not JSON give update_available false with FALLBACK_MESSAGE and a warning in the log.
// A JSON body that is not an object throws RuntimeError: the caller treats it as no information.
UpdateInfo check_for_updates(const std::optional<std::string>& base_url = std::nullopt);

// Downloads info.download_url to `destino`, or to the URL's file name in update_dir(), and checks it
// against info.checksum_sha256 when one was announced. Returns the file's path. The answer is written
// to a temporary file in the destination's folder, which replaces the destination only after a 2xx
// status and a matching checksum: a failed download leaves an earlier file of that name as it was and
// nothing of its own. Throws RuntimeError with the user's message when it cannot deliver a good file;
// local disk failures pass unchanged.
std::filesystem::path download_update(const UpdateInfo& info,
                                      const std::optional<std::filesystem::path>& destino = std::nullopt);

// SHA-256 of a file as lower-case hexadecimal, read in CHUNK_SIZE blocks.
std::string file_checksum(const std::filesystem::path& path);

// The record as JSON with its field names (absent fields as null).
json::Json to_json(const UpdateInfo& info);

namespace detail {
// The fields of the service's answer into `info`. RuntimeError "La respuesta del servidor de updates no
// es un objeto JSON." when it is not an object.
void leer_respuesta(const json::Json& body, UpdateInfo& info);
// The service's flags: absent, null, false, 0, "", [] and {} are false; anything else true.
bool truthy(const json::Json* value);
// The last non-empty segment of the URL's path text, query and fragment left out; DEFAULT_FILE_NAME
// when there is none or when it could name anything but a plain file in the update folder.
std::string file_name_from_url(const std::string& url);
}  // namespace detail

}  // namespace orvanta::update_client
