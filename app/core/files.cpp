#include "app/core/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>

#include "app/core/errors.h"

namespace orvanta::files {

// Why a file could not be opened or read, in the user's words.
std::string reason(int err) {
  switch (err) {
    case ENOENT:
      return "el archivo no existe";
    case EACCES:
    case EPERM:
      return "permiso denegado";
    case EISDIR:
      return "es una carpeta, no un archivo";
    case ENAMETOOLONG:
      return "la ruta es demasiado larga";
    case ELOOP:
      return "demasiados enlaces simbólicos en la ruta";
    case ENOTDIR:
      return "una parte de la ruta no es una carpeta";
    case EIO:
      return "error de entrada/salida del disco";
    default:
      return std::strerror(err);
  }
}

namespace {

IOError read_failure(const std::filesystem::path& path, const std::string& why) {
  return IOError("No se pudo leer el archivo " + path.string() + ": " + why);
}

struct Closer {
  int fd;
  ~Closer() { ::close(fd); }
};

// Grows `out` as the file is read; Buffer is a std::string or a wiping byte vector (which never
// reallocates behind our back: its old storage is wiped when released).
template <class Buffer>
void read_bounded(const std::filesystem::path& path, std::size_t max_bytes, Buffer& out,
                  const std::string& what) {
  out.clear();
  // O_NONBLOCK: opening a named pipe must not wait for a writer; it is refused below.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) throw read_failure(path, reason(errno));
  const Closer closer{fd};
  struct stat st {};
  if (::fstat(fd, &st) != 0) throw read_failure(path, reason(errno));
  if (S_ISDIR(st.st_mode)) throw read_failure(path, reason(EISDIR));
  if (!S_ISREG(st.st_mode)) throw read_failure(path, "no es un archivo regular");
  const auto too_big = [&] {
    return ValueError("El archivo " + path.string() + " excede el tamaño máximo de " + what + " (" +
                      describe_size(max_bytes) + ")");
  };
  if (static_cast<std::uintmax_t>(st.st_size) > max_bytes) throw too_big();

  // One byte more than announced, so that the end shows up without growing the buffer.
  out.resize(static_cast<std::size_t>(st.st_size) + 1);
  std::size_t have = 0;
  for (;;) {
    // The size can change while reading: read until the end, one byte past the limit at most.
    if (have == out.size()) {
      if (out.size() > max_bytes) throw too_big();
      out.resize(std::min(std::max<std::size_t>(out.size() * 2, 4096), max_bytes + 1));
    }
    const std::size_t wanted = out.size() - have;
    const ssize_t n = ::read(fd, reinterpret_cast<char*>(out.data()) + have, wanted);
    if (n < 0) {
      if (errno == EINTR) continue;
      throw read_failure(path, reason(errno));
    }
    have += static_cast<std::size_t>(n);
    // A regular file gives less than asked only at its end.
    if (static_cast<std::size_t>(n) < wanted) break;
  }
  out.resize(have);
}

}  // namespace



std::string describe_size(std::size_t bytes) {
  if (bytes >= (std::size_t{1} << 20) && bytes % (std::size_t{1} << 20) == 0) {
    return std::to_string(bytes >> 20) + " MB";
  }
  if (bytes >= 1024 && bytes % 1024 == 0) return std::to_string(bytes >> 10) + " KB";
  return std::to_string(bytes) + " bytes";
}

void read_file(const std::filesystem::path& path, std::size_t max_bytes, std::string& out,
               const std::string& what) {
  read_bounded(path, max_bytes, out, what);
}

std::string read_file(const std::filesystem::path& path, std::size_t max_bytes, const std::string& what) {
  std::string out;
  read_bounded(path, max_bytes, out, what);
  return out;
}

security::SecretBytes read_secret_file(const std::filesystem::path& path, std::size_t max_bytes,
                                       const std::string& what) {
  security::SecretBytes out;
  read_bounded(path, max_bytes, out, what);
  return out;
}

}  // namespace orvanta::files
