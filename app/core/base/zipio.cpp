#include "app/core/base/zipio.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <optional>
#include <set>

#include "app/core/base/errors.h"
#include "app/core/base/files.h"
#include "app/core/base/log.h"
#include "app/core/base/text.h"

namespace orvanta::zipio {
namespace {

const log::Logger& logger() {
  static const log::Logger l = log::get("app.core.zipio");
  return l;
}

constexpr std::size_t CHUNK = 64 * 1024;

bool is_symlink_member(zip_t* z, zip_uint64_t i) {
  zip_uint8_t opsys = 0;
  zip_uint32_t attr = 0;
  if (zip_file_get_external_attributes(z, i, 0, &opsys, &attr) != 0) return false;
  if (opsys != ZIP_OPSYS_UNIX) return false;
  return ((attr >> 16) & S_IFMT) == S_IFLNK;
}

struct FileCloser {
  void operator()(zip_file_t* f) const noexcept { zip_fclose(f); }
};

struct Fd {
  int fd = -1;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

std::string describe_path(const std::filesystem::path& p) { return p.string(); }

// Whether two regular files (links not followed) hold the same bytes.
bool mismo_contenido(const std::filesystem::path& a, const std::filesystem::path& b) {
  Fd fa{::open(a.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC)};
  Fd fb{::open(b.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC)};
  if (fa.fd < 0 || fb.fd < 0) return false;
  struct stat sa {
  }, sb{};
  if (::fstat(fa.fd, &sa) != 0 || ::fstat(fb.fd, &sb) != 0) return false;
  if (!S_ISREG(sa.st_mode) || !S_ISREG(sb.st_mode) || sa.st_size != sb.st_size) return false;
  std::vector<char> ba(CHUNK), bb(CHUNK);
  for (;;) {
    const ssize_t ra = ::read(fa.fd, ba.data(), ba.size());
    if (ra < 0) return false;
    if (ra == 0) return true;
    std::size_t got = 0;
    while (got < static_cast<std::size_t>(ra)) {
      const ssize_t rb = ::read(fb.fd, bb.data() + got, static_cast<std::size_t>(ra) - got);
      if (rb <= 0) return false;
      got += static_cast<std::size_t>(rb);
    }
    if (std::memcmp(ba.data(), bb.data(), got) != 0) return false;
  }
}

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
    if (!std::filesystem::create_directory(at, ec) && ec) {
      throw IOError("No se pudo crear la carpeta " + describe_path(at) + ": " + files::reason(ec.value()));
    }
  }
}

}  // namespace

void Archive::Free::operator()(zip* z) const noexcept { zip_discard(z); }

Archive::Archive(zip* z) : zip_(z) {}
Archive::Archive(Archive&&) noexcept = default;
Archive& Archive::operator=(Archive&&) noexcept = default;
Archive::~Archive() = default;

bool looks_like_zip(std::span<const std::uint8_t> data) {
  return data.size() >= 4 && data[0] == 'P' && data[1] == 'K' &&
         ((data[2] == 3 && data[3] == 4) || (data[2] == 5 && data[3] == 6));
}

std::optional<Archive> Archive::open(std::span<const std::uint8_t> data) {
  if (!looks_like_zip(data)) return std::nullopt;
  zip_error_t error;
  zip_error_init(&error);
  zip_source_t* src = zip_source_buffer_create(data.data(), data.size(), 0, &error);
  if (!src) {
    zip_error_fini(&error);
    return std::nullopt;
  }
  zip_t* z = zip_open_from_source(src, ZIP_RDONLY, &error);
  zip_error_fini(&error);
  if (!z) {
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
  while (start <= name.size()) {
    std::size_t slash = name.find('/', start);
    if (slash == std::string::npos) slash = name.size();
    std::string_view step(name.data() + start, slash - start);
    if (!step.empty() && step != "." && step != "..") out /= std::string(step);
    start = slash + 1;
  }
  return out;
}

bool link_into_place(const std::filesystem::path& part, const std::filesystem::path& target) {
  if (::link(part.c_str(), target.c_str()) == 0) {
    ::unlink(part.c_str());
    return true;
  }
  const int err = errno;
  if (err != EEXIST) {
    ::unlink(part.c_str());
    throw IOError("No se pudo escribir el archivo " + describe_path(target) + ": " + files::reason(err));
  }
  // A package fetched again finds its own files: the same bytes are the same document.
  const bool same = mismo_contenido(part, target);
  ::unlink(part.c_str());
  return same;
}

bool is_cfdi_file_name(std::string_view name) {
  return name.size() > 4 && name.front() != '.' && text::lower(name.substr(name.size() - 4)) == ".xml";
}

bool ratio_excedida(std::uint64_t inflated, std::uint64_t compressed) {
  return inflated >= RATIO_CHECK_FROM &&
         static_cast<double>(inflated) >
             MAX_RATIO * static_cast<double>(std::max<std::uint64_t>(compressed, 1));
}

Extraction Archive::extract_xml(const std::filesystem::path& destination, const Limits& limits) const {
  std::error_code ec;
  std::filesystem::create_directories(destination, ec);
  if (ec) {
    throw IOError("No se pudo crear la carpeta " + describe_path(destination) + ": " +
                  files::reason(ec.value()));
  }
  zip_t* z = zip_.get();
  const zip_int64_t n = zip_get_num_entries(z, 0);
  if (n < 0 || static_cast<std::uint64_t>(n) > limits.max_members) {
    throw ValueError("El paquete tiene más de " + std::to_string(limits.max_members) +
                     " archivos; no se extrae.");
  }

  Extraction out;
  std::set<std::string> seen;
  std::uint64_t total = 0;
  std::vector<char> buffer(CHUNK);
  for (zip_int64_t i = 0; i < n; ++i) {
    const auto index = static_cast<zip_uint64_t>(i);
    const char* raw = zip_get_name(z, index, ZIP_FL_ENC_GUESS);
    const std::string name = raw ? raw : "";
    if (!name.empty() && (name.back() == '/' || name.back() == '\\')) continue;  // folders are made as needed
    if (is_symlink_member(z, index)) {
      logger()->warn("Miembro {} del paquete omitido: es un enlace simbólico", name);
      out.skipped.push_back(name);
      continue;
    }
    const std::filesystem::path relative = safe_relative(name);
    if (relative.empty()) {
      logger()->warn("Miembro \"{}\" del paquete omitido: su nombre no deja ruta dentro del destino", name);
      out.skipped.push_back(name);
      continue;
    }
    // Only CFDI files: anything else could be a dotfile or a script that the folder's user would run
    // or read as settings.
    if (!is_cfdi_file_name(relative.filename().string())) {
      logger()->warn("Miembro \"{}\" del paquete omitido: no es un archivo XML", name);
      out.skipped.push_back(name);
      continue;
    }
    if (!seen.insert(relative.string()).second) {
      out.errors.push_back("El archivo " + name +
                           " aparece más de una vez en el paquete; solo se extrae el primero.");
      continue;
    }
    zip_stat_t st;
    zip_stat_init(&st);
    const bool stat_ok = zip_stat_index(z, index, 0, &st) == 0;
    const bool known_comp = stat_ok && (st.valid & ZIP_STAT_COMP_SIZE) != 0;
    const std::uint64_t comp = known_comp ? st.comp_size : 0;
    auto too_big = [&](std::uint64_t size) -> std::optional<std::string> {
      if (size > limits.max_member_bytes)
        return "El archivo " + name + " del paquete excede el tamaño máximo descomprimido (" +
               files::describe_size(limits.max_member_bytes) + "); no se extrae.";
      if (known_comp && ratio_excedida(size, comp))
        return "El archivo " + name +
               " del paquete está comprimido más de 100 a 1, como lo hace un archivo ZIP malicioso; no se "
               "extrae.";
      return std::nullopt;
    };
    // What the member says of itself is checked before inflating, and again against what inflating
    // yields, since a forged header can understate the size.
    if (stat_ok && (st.valid & ZIP_STAT_SIZE) != 0) {
      if (auto why = too_big(st.size)) {
        out.errors.push_back(*why);
        continue;
      }
    }
    make_dirs_inside(destination, relative.parent_path());
    const std::filesystem::path target = destination / relative;

    std::unique_ptr<zip_file_t, FileCloser> in(zip_fopen_index(z, index, 0));
    if (!in) {
      out.errors.push_back("El archivo " + name + " del paquete no se puede leer: " + zip_strerror(z));
      continue;
    }
    // The member goes to a private file beside its target first and is then linked into place, which
    // fails when the name is taken: nothing already in the folder is ever written over or through.
    std::string part = (target.parent_path() / ".paquete-XXXXXX").string();
    Fd tmp{::mkostemp(part.data(), O_CLOEXEC)};
    if (tmp.fd < 0) {
      throw IOError("No se pudo escribir en la carpeta " + describe_path(target.parent_path()) + ": " +
                    files::reason(errno));
    }
    auto drop_part = [&] {
      ::close(tmp.fd);
      tmp.fd = -1;
      ::unlink(part.c_str());
    };
    std::uint64_t member_bytes = 0;
    std::optional<std::string> refused;
    for (;;) {
      const zip_int64_t got = zip_fread(in.get(), buffer.data(), buffer.size());
      if (got < 0) {
        refused = "El archivo " + name + " del paquete está dañado: " + zip_file_strerror(in.get());
        break;
      }
      if (got == 0) break;
      member_bytes += static_cast<std::uint64_t>(got);
      total += static_cast<std::uint64_t>(got);
      if ((refused = too_big(member_bytes))) break;
      if (total > limits.max_total_bytes) {
        drop_part();
        throw ValueError("El paquete excede el tamaño máximo descomprimido en total (" +
                         files::describe_size(limits.max_total_bytes) + "); extracción detenida.");
      }
      const char* p = buffer.data();
      std::size_t left = static_cast<std::size_t>(got);
      while (left > 0) {
        const ssize_t w = ::write(tmp.fd, p, left);
        if (w < 0) {
          if (errno == EINTR) continue;
          const int err = errno;
          drop_part();
          throw IOError("No se pudo escribir el archivo " + describe_path(target) + ": " +
                        files::reason(err));
        }
        p += w;
        left -= static_cast<std::size_t>(w);
      }
    }
    if (refused) {
      drop_part();
      out.errors.push_back(*refused);
      continue;
    }
    if (::close(tmp.fd) != 0) {
      const int err = errno;
      tmp.fd = -1;
      ::unlink(part.c_str());
      throw IOError("No se pudo escribir el archivo " + describe_path(target) + ": " + files::reason(err));
    }
    tmp.fd = -1;
    if (link_into_place(part, target)) {
      out.written.push_back(target);
    } else {
      out.errors.push_back("El archivo " + name +
                           " del paquete ya existe en la carpeta con otro contenido (" +
                           describe_path(target) + "); no se sobrescribe.");
    }
  }
  return out;
}

}  // namespace orvanta::zipio
