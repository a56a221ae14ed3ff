/*
 * Opens a ZIP archive held in memory with libzip and extracts its members under a destination
 * folder. Archive owns the zip_t through a deleter that discards it, and open checks the signature
 * before handing the bytes to libzip, returning nullopt on any failure. extract_all maps each
 * member name through safe_relative, skips symbolic-link members and names that leave no path, and
 * creates parent folders without passing through links. It then streams each file in CHUNK blocks
 * while enforcing the member-count, per-member and total byte limits. A limit or read failure
 * removes the file being written and throws; files already written remain.
 */
#include "app/core/zipio.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

#include <cerrno>
#include <cstring>

#include "app/core/errors.h"
#include "app/core/files.h"
#include "app/core/log.h"

namespace orvanta::zipio {
namespace {

const log::Logger& logger() {
  static const log::Logger l = log::get("app.core.zipio");
  return l;
}

constexpr std::size_t CHUNK = 64 * 1024;

// For entries made on Unix the upper 16 bits of the external attributes hold st_mode, whose file
// type is compared with S_IFLNK; unreadable attributes or another system count as not a link.
bool is_symlink_member(zip_t* z, zip_uint64_t i) {
  zip_uint8_t opsys = 0;
  zip_uint32_t attr = 0;
  if (zip_file_get_external_attributes(z, i, 0, &opsys, &attr) != 0) return false;
  if (opsys != ZIP_OPSYS_UNIX) return false;
  return ((attr >> 16) & S_IFMT) == S_IFLNK;
}

// Deleter for unique_ptr, so an opened member is closed when it leaves scope, including when an
// exception is thrown.
struct FileCloser {
  void operator()(zip_file_t* f) const noexcept { zip_fclose(f); }
};

// Code that closes the descriptor itself sets fd to -1 so the destructor does not close it a
// second time.
struct Fd {
  int fd = -1;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

std::string describe_path(const std::filesystem::path& p) { return p.string(); }

// Creates every directory between `root` and `relative_dir`, refusing to pass through a symbolic link
// (one left in the destination by something else would lead the files elsewhere).
void make_dirs_inside(const std::filesystem::path& root, const std::filesystem::path& relative_dir) {
  std::filesystem::path at = root;
  for (const auto& part : relative_dir) {
    at /= part;
    std::error_code ec;
    auto st = std::filesystem::symlink_status(at, ec);
    if (st.type() == std::filesystem::file_type::symlink) {
      throw IOError("No se pudo escribir en " + describe_path(at) + ": es un enlace simbólico y no se sigue");
    }
    if (st.type() == std::filesystem::file_type::directory) continue;
    // create_directory gives false without an error when the folder already exists, so only a set
    // error code fails.
    if (!std::filesystem::create_directory(at, ec) && ec) {
      throw IOError("No se pudo crear la carpeta " + describe_path(at) + ": " + files::reason(ec.value()));
    }
  }
}

}  // namespace

// zip_discard closes the archive without writing anything back.
void Archive::Free::operator()(zip* z) const noexcept { zip_discard(z); }

Archive::Archive(zip* z) : zip_(z) {}
Archive::Archive(Archive&&) noexcept = default;
Archive& Archive::operator=(Archive&&) noexcept = default;
Archive::~Archive() = default;

// "PK\3\4" starts a local file header; "PK\5\6" is the end-of-central-directory record that begins
// an empty archive.
bool looks_like_zip(std::span<const std::uint8_t> data) {
  return data.size() >= 4 && data[0] == 'P' && data[1] == 'K' &&
         ((data[2] == 3 && data[3] == 4) || (data[2] == 5 && data[3] == 6));
}

std::optional<Archive> Archive::open(std::span<const std::uint8_t> data) {
  if (!looks_like_zip(data)) return std::nullopt;
  zip_error_t error;
  zip_error_init(&error);
  // With freep 0 libzip neither copies nor frees the buffer, so the caller's bytes must stay alive
  // as long as the Archive.
  zip_source_t* src = zip_source_buffer_create(data.data(), data.size(), 0, &error);
  if (!src) {
    zip_error_fini(&error);
    return std::nullopt;
  }
  zip_t* z = zip_open_from_source(src, ZIP_RDONLY, &error);
  zip_error_fini(&error);
  if (!z) {
    // On failure the source still belongs here; on success the archive takes it over.
    zip_source_free(src);
    return std::nullopt;
  }
  return Archive(z);
}

std::vector<Member> Archive::members() const {
  std::vector<Member> out;
  const zip_int64_t n = zip_get_num_entries(zip_.get(), 0);
  for (zip_int64_t i = 0; i < n; ++i) {
    const char* name = zip_get_name(zip_.get(), static_cast<zip_uint64_t>(i), ZIP_FL_ENC_GUESS);
    Member m;
    m.name = name ? name : "";
    m.directory = !m.name.empty() && m.name.back() == '/';
    m.symlink = is_symlink_member(zip_.get(), static_cast<zip_uint64_t>(i));
    out.push_back(std::move(m));
  }
  return out;
}

std::vector<std::string> Archive::names() const {
  std::vector<std::string> out;
  for (auto& m : members()) out.push_back(std::move(m.name));
  return out;
}

// Backslashes become slashes, a drive letter is dropped, and empty, "." and ".." segments are
// skipped: "C:\..\etc/./passwd" gives "etc/passwd", and "/x" gives "x".
std::filesystem::path safe_relative(std::string_view member_name) {
  std::string name(member_name);
  for (char& c : name)
    if (c == '\\') c = '/';
  // A drive letter, as in "C:/Windows" or "C:file".
  if (name.size() >= 2 && name[1] == ':' &&
      ((name[0] >= 'A' && name[0] <= 'Z') || (name[0] >= 'a' && name[0] <= 'z'))) {
    name.erase(0, 2);
  }
  std::filesystem::path out;
  std::size_t start = 0;
  // The <= lets the segment after the last slash be handled; once slash reaches name.size(), start
  // passes it and the loop ends.
  while (start <= name.size()) {
    std::size_t slash = name.find('/', start);
    if (slash == std::string::npos) slash = name.size();
    std::string_view step(name.data() + start, slash - start);
    if (!step.empty() && step != "." && step != "..") out /= std::string(step);
    start = slash + 1;
  }
  return out;
}

std::vector<std::filesystem::path> Archive::extract_all(const std::filesystem::path& destination,
                                                        const Limits& limits) const {
  std::error_code ec;
  std::filesystem::create_directories(destination, ec);
  if (ec) {
    throw IOError("No se pudo crear la carpeta " + describe_path(destination) + ": " +
                  files::reason(ec.value()));
  }
  zip_t* z = zip_.get();
  const zip_int64_t n = zip_get_num_entries(z, 0);
  // A negative count means libzip could not count the entries; it is refused like an archive over
  // the limit.
  if (n < 0 || static_cast<std::uint64_t>(n) > limits.max_members) {
    throw ValueError("El paquete tiene más de " + std::to_string(limits.max_members) +
                     " archivos; no se extrae.");
  }

  std::vector<std::filesystem::path> written;
  std::uint64_t total = 0;
  std::vector<char> buffer(CHUNK);
  for (zip_int64_t i = 0; i < n; ++i) {
    const auto index = static_cast<zip_uint64_t>(i);
    const char* raw = zip_get_name(z, index, ZIP_FL_ENC_GUESS);
    const std::string name = raw ? raw : "";
    if (is_symlink_member(z, index)) {
      logger()->warn("Miembro {} del paquete omitido: es un enlace simbólico", name);
      continue;
    }
    const std::filesystem::path relative = safe_relative(name);
    if (relative.empty()) {
      logger()->warn("Miembro \"{}\" del paquete omitido: su nombre no deja ruta dentro del destino", name);
      continue;
    }
    const std::filesystem::path target = destination / relative;
    // A trailing backslash also marks a directory, matching safe_relative's treatment of '\' as a
    // separator.
    const bool directory = !name.empty() && (name.back() == '/' || name.back() == '\\');
    if (directory) {
      make_dirs_inside(destination, relative);
      written.push_back(target);
      continue;
    }
    make_dirs_inside(destination, relative.parent_path());

    std::unique_ptr<zip_file_t, FileCloser> in(zip_fopen_index(z, index, 0));
    if (!in) {
      throw ValueError("El archivo " + name + " del paquete no se puede leer: " + zip_strerror(z));
    }
    // An existing link at the target is replaced, never written through.
    if (std::filesystem::is_symlink(std::filesystem::symlink_status(target, ec)))
      std::filesystem::remove(target, ec);
    // O_NOFOLLOW makes the open fail rather than follow a link appearing at the target after the
    // removal above; O_TRUNC overwrites an existing regular file.
    Fd out{::open(target.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644)};
    if (out.fd < 0) {
      throw IOError("No se pudo escribir el archivo " + describe_path(target) + ": " + files::reason(errno));
    }
    std::uint64_t member_bytes = 0;
    // Closes and deletes the partial file before throwing, so no truncated member stays; `io`
    // picks IOError for disk failures and ValueError for faults in the archive.
    auto fail = [&](const std::string& message, bool io) -> void {
      ::close(out.fd);
      out.fd = -1;
      std::filesystem::remove(target, ec);
      if (io) throw IOError(message);
      throw ValueError(message);
    };
    for (;;) {
      // Limits are checked against bytes actually decompressed, not sizes declared in the archive.
      const zip_int64_t got = zip_fread(in.get(), buffer.data(), buffer.size());
      if (got < 0) {
        fail("El archivo " + name + " del paquete está dañado: " + zip_file_strerror(in.get()), false);
      }
      if (got == 0) break;
      member_bytes += static_cast<std::uint64_t>(got);
      total += static_cast<std::uint64_t>(got);
      // With max_member_bytes at 1 MiB (16 chunks), the 17th chunk brings member_bytes to
      // 1,114,112 and the member is deleted before that chunk is written.
      if (member_bytes > limits.max_member_bytes) {
        fail("El archivo " + name + " del paquete excede el tamaño máximo descomprimido (" +
                 files::describe_size(limits.max_member_bytes) + "); no se extrae.",
             false);
      }
      // total runs across all members of this call, so many small files still stop at
      // max_total_bytes.
      if (total > limits.max_total_bytes) {
        fail("El paquete excede el tamaño máximo descomprimido en total (" +
                 files::describe_size(limits.max_total_bytes) + "); extracción detenida.",
             false);
      }
      const char* p = buffer.data();
      std::size_t left = static_cast<std::size_t>(got);
      // write may take fewer bytes than asked; the rest is written on the next pass, and EINTR is
      // simply retried.
      while (left > 0) {
        const ssize_t w = ::write(out.fd, p, left);
        if (w < 0) {
          if (errno == EINTR) continue;
          fail("No se pudo escribir el archivo " + describe_path(target) + ": " + files::reason(errno), true);
        }
        p += w;
        left -= static_cast<std::size_t>(w);
      }
    }
    // close can report a write failure deferred by the system; fd is cleared so the destructor
    // does not close it again.
    if (::close(out.fd) != 0) {
      out.fd = -1;
      throw IOError("No se pudo escribir el archivo " + describe_path(target) + ": " + files::reason(errno));
    }
    out.fd = -1;
    // Directories and files are listed in archive order.
    written.push_back(target);
  }
  return written;
}

}  // namespace orvanta::zipio
