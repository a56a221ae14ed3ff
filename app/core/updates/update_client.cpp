/*
 * Talks to the update service. check_for_updates posts the app name and current version and turns
 * the JSON answer into an UpdateInfo; a network or parse failure gives a fallback message instead.
 * download_update fetches the installer into a private file beside its destination in an
 * owner-only temporary folder. It checks the SHA-256 when the answer gave one, and only then
 * renames the file into place. file_checksum produces the lowercase hex digest for that check, and
 * to_json writes an UpdateInfo back with null for absent fields.
 */
#include "app/core/updates/update_client.h"

#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <vector>

#include "app/core/base/app_version.h"
#include "app/core/base/config.h"
#include "app/core/base/errors.h"
#include "app/core/base/http.h"
#include "app/core/base/log.h"
#include "app/core/base/text.h"
#include "app/core/base/utf8.h"

namespace fs = std::filesystem;

namespace orvanta::update_client {
namespace {

// A logger is fetched on every call.
log::Logger logger() { return log::get("app.core.services.update_client"); }

// The answer of a version check is a few hundred bytes; anything far larger is not the service.
constexpr std::uint64_t MAX_CHECK_BODY = 1 << 20;

// Missing keys and null give absent; values that are not strings come back as their JSON text, so
// the number 5 gives "5".
std::optional<std::string> text_field(const json::Json& obj, const char* key) {
  auto it = obj.find(key);
  if (it == obj.end() || it->is_null()) return std::nullopt;
  if (it->is_string()) return it->get<std::string>();
  return json::dump(*it);
}

// Only integers that fit in int64 are accepted. An unsigned value above INT64_MAX, a float such as
// 1.5, or a string gives absent.
std::optional<std::int64_t> int_field(const json::Json& obj, const char* key) {
  auto it = obj.find(key);
  if (it == obj.end()) return std::nullopt;
  if (it->is_number_integer() && !it->is_number_unsigned()) return it->get<std::int64_t>();
  if (it->is_number_unsigned()) {
    auto v = it->get<std::uint64_t>();
    if (v <= static_cast<std::uint64_t>(INT64_MAX)) return static_cast<std::int64_t>(v);
  }
  return std::nullopt;
}

const json::Json* find(const json::Json& obj, const char* key) {
  auto it = obj.find(key);
  return it == obj.end() ? nullptr : &*it;
}

// The folder sits in a temporary directory that other accounts may share. The user installs what
// lands there, so it must be ours alone: a folder planted by someone else, or a link, is refused.
void prepare_update_dir(const fs::path& dir) {
  // mkdir with mode 0700 fails with EEXIST when something already has the name. lstat then checks
  // what it is without following a link.
  fs::create_directories(dir.parent_path());
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) {
    throw fs::filesystem_error("No se pudo crear la carpeta de actualizaciones", dir,
                               std::error_code(errno, std::generic_category()));
  }
  struct stat st {};
  if (::lstat(dir.c_str(), &st) != 0) {
    throw fs::filesystem_error("No se pudo leer la carpeta de actualizaciones", dir,
                               std::error_code(errno, std::generic_category()));
  }
  // A symlink fails S_ISDIR under lstat, and a folder owned by another account fails the uid test.
  if (!S_ISDIR(st.st_mode) || st.st_uid != ::geteuid()) {
    throw RuntimeError("La carpeta de actualizaciones " + dir.string() +
                       " no es segura: no es una carpeta propia de este usuario.");
  }
  // An existing folder of our own that has group or other bits set is reset to 0700.
  if ((st.st_mode & 077) != 0) fs::permissions(dir, fs::perms::owner_all, fs::perm_options::replace);
}

// A download in progress: a new, private file in the destination's folder (so that the final rename
// stays on one file system and is atomic), removed on every way out but replace_destination.
class PartFile {
 public:
  // mkstemp replaces XXXXXX and creates the file exclusively, so dest "setup.exe" in folder d
  // gives something like d/.setup.exe.parte-Ab12Cd. The descriptor is closed because the download
  // writes by path.
  explicit PartFile(const fs::path& dest) : dest_(dest) {
    const fs::path folder = dest.parent_path().empty() ? fs::path(".") : dest.parent_path();
    std::string name = (folder / ("." + dest.filename().string() + ".parte-XXXXXX")).string();
    const int fd = ::mkstemp(name.data());
    if (fd < 0) {
      throw fs::filesystem_error("No se pudo crear el archivo temporal de la descarga", folder,
                                 std::error_code(errno, std::generic_category()));
    }
    ::close(fd);
    path_ = name;
  }
  // Errors are ignored because a destructor must not throw. An empty path_ means the file was
  // already renamed into place.
  ~PartFile() {
    if (path_.empty()) return;
    std::error_code ec;
    fs::remove(path_, ec);
  }
  PartFile(const PartFile&) = delete;
  PartFile& operator=(const PartFile&) = delete;

  const fs::path& path() const { return path_; }

  void replace_destination() {
    if (::rename(path_.c_str(), dest_.c_str()) != 0) {
      throw fs::filesystem_error("No se pudo guardar la descarga", path_, dest_,
                                 std::error_code(errno, std::generic_category()));
    }
    // Clearing path_ keeps the destructor from deleting the file just installed.
    path_.clear();
  }

 private:
  fs::path dest_;
  fs::path path_;
};

}  // namespace

namespace detail {

void leer_respuesta(const json::Json& body, UpdateInfo& info) {
  // This throw happens outside check_for_updates' try block, so an answer that is not an object
  // reaches the caller as RuntimeError.
  if (!body.is_object()) {
    throw RuntimeError("La respuesta del servidor de updates no es un objeto JSON.");
  }
  // Missing flags read as false; the other fields read as absent when missing.
  info.update_available = truthy(find(body, "update_available"));
  info.is_forced = truthy(find(body, "is_forced"));
  info.latest_version = text_field(body, "latest_version");
  info.download_url = text_field(body, "download_url");
  info.checksum_sha256 = text_field(body, "checksum_sha256");
  info.file_size_bytes = int_field(body, "file_size_bytes");
  info.changelog = text_field(body, "changelog");
  info.message = text_field(body, "message");
}

bool truthy(const json::Json* v) {
  // Loose truthiness: 0, "", [] and {} are false, while the string "false" is true because it is
  // not empty.
  if (v == nullptr || v->is_null()) return false;
  if (v->is_boolean()) return v->get<bool>();
  if (v->is_number_integer()) return v->get<std::int64_t>() != 0;
  if (v->is_number_unsigned()) return v->get<std::uint64_t>() != 0;
  if (v->is_number_float()) return v->get<double>() != 0.0;
  if (v->is_string()) return !v->get_ref<const std::string&>().empty();
  if (v->is_array() || v->is_object()) return !v->empty();
  return true;
}

std::string file_name_from_url(const std::string& url) {
  // Query and fragment are dropped, and the last non-empty segment is kept. "a/b/app.zip?x=1"
  // gives "app.zip", and "a/b/" gives "b".
  std::string text = url.substr(0, url.find_first_of("?#"));
  std::string last;
  std::size_t start = 0;
  while (start <= text.size()) {
    std::size_t slash = text.find('/', start);
    std::string segment = text.substr(start, slash == std::string::npos ? std::string::npos : slash - start);
    if (!segment.empty()) last = segment;
    if (slash == std::string::npos) break;
    start = slash + 1;
  }
  // Forward slashes cannot remain after the split. A backslash, a control character, "." or ".."
  // sends the name to DEFAULT_FILE_NAME.
  bool unusable =
      last.empty() || last == "." || last == ".." || last.find('\\') != std::string::npos ||
      std::any_of(last.begin(), last.end(), [](unsigned char c) { return c < 0x20 || c == 0x7f; });
  return unusable ? DEFAULT_FILE_NAME : last;
}

}  // namespace detail

fs::path update_dir() { return fs::temp_directory_path() / "orvanta_updates"; }

UpdateInfo check_for_updates(const std::optional<std::string>& base_url) {
  // Trailing slashes are trimmed, so appending CHECK_PATH does not double the slash.
  std::string base = base_url ? *base_url : config::get_settings().update_server_url;
  while (!base.empty() && base.back() == '/') base.pop_back();

  UpdateInfo info;
  info.current_version = app_version::current_version().str();

  http::Request req;
  req.url = base + CHECK_PATH;
  req.headers = {{"Content-Type", "application/json"}, {"Accept", "application/json"}};
  req.body =
      json::dump(json::Json{{"app_name", app_version::APP_NAME}, {"current_version", info.current_version}});
  req.timeout = CHECK_TIMEOUT;
  req.connect_timeout = CHECK_TIMEOUT;
  // Redirects are refused and the body is capped at MAX_CHECK_BODY.
  req.follow_redirects = false;
  req.max_body_bytes = MAX_CHECK_BODY;

  json::Json body;
  try {
    http::Response res = http::post(req);
    body = json::parse(res.body);
  } catch (const std::exception& e) {
    // On failure the result keeps current_version, has update_available false, and carries
    // FALLBACK_MESSAGE.
    logger()->warn("No se pudo consultar updates: {}", e.what());
    info.message = FALLBACK_MESSAGE;
    return info;
  }
  detail::leer_respuesta(body, info);
  return info;
}

fs::path download_update(const UpdateInfo& info, const std::optional<fs::path>& destino) {
  if (!info.download_url || info.download_url->empty()) {
    throw RuntimeError("El update no tiene URL de descarga.");
  }
  const fs::path dir = update_dir();
  prepare_update_dir(dir);
  // A given destino is used as it is, even outside the prepared folder; the folder is prepared
  // either way.
  const fs::path dest = destino ? *destino : dir / detail::file_name_from_url(*info.download_url);

  // The answer lands in a file of its own beside the destination and takes the destination's name only
  // once it is known good, so that a refused connection, an error page or a corrupt download never
  // leaves a piece of a file or replaces an installer downloaded before.
  PartFile part(dest);

  http::Request req;
  req.url = *info.download_url;
  req.follow_redirects = true;
  // 60 seconds for each network step (connecting, then any pause in the transfer), as a large
  // installer on a slow line may take longer than that in total.
  req.timeout = std::chrono::milliseconds(0);
  req.connect_timeout = DOWNLOAD_TIMEOUT;
  req.stall_timeout = DOWNLOAD_TIMEOUT;

  long status = 0;
  try {
    status = http::get_to_file(req, part.path());
  } catch (const http::TransportError& e) {
    throw RuntimeError(std::string("Error descargando update: ") + e.what());
  }
  // Any status outside 200–299 rejects the body, which may be an error page.
  if (status < 200 || status > 299) {
    throw RuntimeError("Error descargando update: HTTP " + std::to_string(status));
  }

  if (info.checksum_sha256 && !info.checksum_sha256->empty()) {
    const std::string& esperado = *info.checksum_sha256;
    std::string obtenido = file_checksum(part.path());
    // The expected value is lowercased because file_checksum emits lowercase hex, so "AB12..."
    // matches "ab12...". Whitespace is not trimmed.
    if (text::lower(esperado) != obtenido) {
      throw RuntimeError("Checksum del update no coincide. Esperado " + utf8::prefix(esperado, 12) +
                         "..., obtenido " + obtenido.substr(0, 12) + "... El archivo pudo estar corrupto.");
    }
    logger()->info("Checksum SHA-256 verificado correctamente: {}", obtenido.substr(0, 16));
  }
  // Without a checksum, the file is accepted on its HTTP status alone.
  part.replace_destination();
  return dest;
}

std::string file_checksum(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw IOError("No se pudo leer el archivo " + path.string());
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
  if (!ctx || EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr) != 1)
    throw RuntimeError("SHA-256 no disponible");
  std::vector<char> buf(CHUNK_SIZE);
  // The last short read sets failbit but still has gcount() > 0, so it is hashed; only bad() marks
  // a real read error.
  while (in) {
    in.read(buf.data(), static_cast<std::streamsize>(buf.size()));
    std::streamsize n = in.gcount();
    if (n > 0) EVP_DigestUpdate(ctx.get(), buf.data(), static_cast<std::size_t>(n));
  }
  if (in.bad()) throw IOError("No se pudo leer el archivo " + path.string());
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_DigestFinal_ex(ctx.get(), digest, &len);
  static const char* hex = "0123456789abcdef";
  std::string out;
  out.reserve(len * 2);
  for (unsigned int i = 0; i < len; ++i) {
    // The high nibble comes first, so byte 0x3F gives "3f"; SHA-256's 32 bytes give 64 characters.
    out += hex[digest[i] >> 4];
    out += hex[digest[i] & 0xF];
  }
  return out;
}

json::Json to_json(const UpdateInfo& info) {
  // Empty optionals become JSON null; present ones become their value.
  auto opt = [](const auto& v) -> json::Json {
    if (v) return *v;
    return nullptr;
  };
  return json::Json{{"update_available", info.update_available},
                    {"current_version", info.current_version},
                    {"latest_version", opt(info.latest_version)},
                    {"download_url", opt(info.download_url)},
                    {"checksum_sha256", opt(info.checksum_sha256)},
                    {"file_size_bytes", opt(info.file_size_bytes)},
                    {"changelog", opt(info.changelog)},
                    {"is_forced", info.is_forced},
                    {"message", opt(info.message)}};
}

}  // namespace orvanta::update_client
