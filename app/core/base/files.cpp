#include "app/core/base/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <thread>
#include <vector>

#include "app/core/base/errors.h"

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
// What a file looked like just before and just after one read of it.
struct Marks {
  struct stat before {
  }, after{};
  timespec read_at{};

  static bool equal(const timespec& a, const timespec& b) {
    return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
  }
  bool same() const {
    return before.st_size == after.st_size && equal(before.st_mtim, after.st_mtim) &&
           equal(before.st_ctim, after.st_ctim);
  }
  // No write in the SETTLE before the read ended. A write stamps the file with the kernel's coarse
  // clock, a few milliseconds behind at most; a stamp later than that came from elsewhere (a copy that
  // kept its times, a clock set back), not from a write under way.
  bool settled() const {
    const auto ns = [](const timespec& t) {
      return static_cast<long long>(t.tv_sec) * 1'000'000'000LL + t.tv_nsec;
    };
    const long long last = std::max(ns(after.st_mtim), ns(after.st_ctim));
    const long long now = ns(read_at);
    const long long settle = std::chrono::nanoseconds(SETTLE).count();
    return last <= now - settle || last > now + settle;
  }
};

template <class Buffer>
void read_bounded(const std::filesystem::path& path, std::size_t max_bytes, Buffer& out,
                  const std::string& what, Marks* marks = nullptr) {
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
  if (marks) marks->before = st;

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
  if (marks) {
    if (::fstat(fd, &marks->after) != 0) throw read_failure(path, reason(errno));
    ::clock_gettime(CLOCK_REALTIME, &marks->read_at);
  }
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

void read_file_settled(const std::filesystem::path& path, std::size_t max_bytes, std::string& out,
                       const std::string& what) {
  for (int attempt = 1;; ++attempt) {
    Marks marks;
    read_bounded(path, max_bytes, out, what, &marks);
    if (marks.same() && marks.settled()) return;
    if (attempt == READ_ATTEMPTS) throw read_failure(path, "el archivo cambió mientras se leía");
    std::this_thread::sleep_for(SETTLE);
  }
}

security::SecretBytes read_secret_file(const std::filesystem::path& path, std::size_t max_bytes,
                                       const std::string& what) {
  security::SecretBytes out;
  read_bounded(path, max_bytes, out, what);
  return out;
}

// --- Writing ---

namespace {

// Whether two regular files (links not followed) hold the same bytes.
bool same_content(const std::filesystem::path& a, const std::filesystem::path& b) {
  const int fa = ::open(a.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fa < 0) return false;
  const Closer close_a{fa};
  const int fb = ::open(b.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fb < 0) return false;
  const Closer close_b{fb};
  struct stat sa {
  }, sb{};
  if (::fstat(fa, &sa) != 0 || ::fstat(fb, &sb) != 0) return false;
  if (!S_ISREG(sa.st_mode) || !S_ISREG(sb.st_mode) || sa.st_size != sb.st_size) return false;
  constexpr std::size_t chunk = 64 * 1024;
  std::vector<char> ba(chunk), bb(chunk);
  for (;;) {
    const ssize_t ra = ::read(fa, ba.data(), ba.size());
    if (ra < 0) return false;
    if (ra == 0) return true;
    std::size_t got = 0;
    while (got < static_cast<std::size_t>(ra)) {
      const ssize_t rb = ::read(fb, bb.data() + got, static_cast<std::size_t>(ra) - got);
      if (rb <= 0) return false;
      got += static_cast<std::size_t>(rb);
    }
    if (std::memcmp(ba.data(), bb.data(), got) != 0) return false;
  }
}

}  // namespace

PendingFile::PendingFile(std::filesystem::path target, std::string_view temp_prefix)
    : target_(std::move(target)) {
  const std::filesystem::path folder = target_.parent_path();
  temp_ = (folder / (std::string(temp_prefix) + "XXXXXX")).string();
  fd_ = ::mkostemp(temp_.data(), O_CLOEXEC);
  if (fd_ < 0) {
    const int err = errno;
    temp_.clear();
    throw WriteError("No se pudo escribir en la carpeta " + folder.string() + ": " + reason(err), err);
  }
}

PendingFile::~PendingFile() { discard(); }

void PendingFile::discard() noexcept {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  if (!temp_.empty()) ::unlink(temp_.c_str());
  temp_.clear();
}

void PendingFile::fail(int err) {
  discard();
  throw WriteError("No se pudo escribir el archivo " + target_.string() + ": " + reason(err), err);
}

void PendingFile::write(std::string_view bytes) {
  const char* p = bytes.data();
  std::size_t left = bytes.size();
  while (left > 0) {
    const ssize_t w = ::write(fd_, p, left);
    if (w < 0) {
      if (errno == EINTR) continue;
      fail(errno);
    }
    p += w;
    left -= static_cast<std::size_t>(w);
  }
}

void PendingFile::replace(mode_t mode) {
  if (::fsync(fd_) != 0 || ::fchmod(fd_, mode) != 0) fail(errno);
  const int fd = fd_;
  fd_ = -1;
  if (::close(fd) != 0) fail(errno);
  if (::rename(temp_.c_str(), target_.c_str()) != 0) fail(errno);
  temp_.clear();
}

bool PendingFile::place_new(mode_t mode) {
  if (::fchmod(fd_, mode) != 0) fail(errno);
  const int fd = fd_;
  fd_ = -1;
  if (::close(fd) != 0) fail(errno);
  if (::link(temp_.c_str(), target_.c_str()) == 0) {
    discard();
    return true;
  }
  const int err = errno;
  if (err != EEXIST) fail(err);
  const bool same = same_content(temp_, target_);
  discard();
  return same;
}

void write_atomic(const std::filesystem::path& path, std::string_view bytes, mode_t mode) {
  PendingFile file(path, path.filename().string() + ".tmp-");
  file.write(bytes);
  file.replace(mode);
}

bool write_new(const std::filesystem::path& path, std::string_view bytes, mode_t mode) {
  PendingFile file(path, ".tmp-");
  file.write(bytes);
  return file.place_new(mode);
}

}  // namespace orvanta::files
