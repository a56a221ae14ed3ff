#pragma once

// Reading a whole file that comes from outside: only a regular file (a pipe or a device could block
// or never end), never more than the caller's limit, so that one stray file cannot take the machine's
// memory. Writing a file so that it appears whole or not at all.

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>

#include "app/core/base/errors.h"
#include "app/core/base/security.h"

namespace orvanta::files {

// The whole file at `path` into `out` (emptied first; its capacity is kept for the next file).
// Throws IOError "No se pudo leer el archivo {path}: {reason}" (reason in Spanish, "no es un archivo
// regular" for pipes, devices and sockets) and ValueError "El archivo {path} excede el tamaño
// máximo de {what} ({limit})" when it holds more than max_bytes, where {limit} is written in KB or MB.
void read_file(const std::filesystem::path& path, std::size_t max_bytes, std::string& out,
               const std::string& what = "un archivo");
std::string read_file(const std::filesystem::path& path, std::size_t max_bytes,
                      const std::string& what = "un archivo");

// The same for a file that another program may be writing while it is read. A program that saves a
// file in place leaves it half old and half new for a moment; read then, it would give a document that
// never existed (the start of one version with the end of the other). So the bytes are taken only from
// a read during which the file did not change (the same size and times before and after) and whose
// last change is at least SETTLE old; a file changed more recently is read again once it has settled.
// Throws as read_file, and IOError "No se pudo leer el archivo {path}: el archivo cambió mientras se
// leía" when it is still changing after READ_ATTEMPTS reads.
inline constexpr std::chrono::milliseconds SETTLE{25};
inline constexpr int READ_ATTEMPTS = 5;
void read_file_settled(const std::filesystem::path& path, std::size_t max_bytes, std::string& out,
                       const std::string& what = "un archivo");

// The same into a buffer that wipes itself, for keys; no copy of the bytes is left behind.
security::SecretBytes read_secret_file(const std::filesystem::path& path, std::size_t max_bytes,
                                       const std::string& what = "un archivo");

// --- Writing ---
//
// A file is written under a private temporary name (mode 0600) in its own folder and only then put in
// place, so that no reader ever sees half of it and a failure leaves nothing at its path. Both write
// functions throw IOError "No se pudo escribir en la carpeta {folder}: {reason}" when the temporary file
// cannot be made there, and "No se pudo escribir el archivo {path}: {reason}" for any later failure.

// A file that could not be written; code() is the errno value, for callers that word it their own way.
class WriteError : public IOError {
 public:
  WriteError(const std::string& message, int code) : IOError(message), code_(code) {}
  int code() const noexcept { return code_; }

 private:
  int code_;
};

// A file being written beside `target`, for writers that produce it in pieces. Destroyed before it is
// placed, it removes its temporary file.
class PendingFile {
 public:
  // `temp_prefix` starts the temporary name (the rest is random).
  PendingFile(std::filesystem::path target, std::string_view temp_prefix);
  ~PendingFile();
  PendingFile(const PendingFile&) = delete;
  PendingFile& operator=(const PendingFile&) = delete;

  void write(std::string_view bytes);
  // Flushed to the disk, given `mode` and renamed over the target: an existing file is replaced whole.
  void replace(mode_t mode);
  // Linked to the target's name only while that name is free, so that nothing already there is ever
  // written over or through (a link planted there included). When the name is taken, true if the file
  // there holds the same bytes (the same document saved twice), false otherwise; the temporary file is
  // removed either way. Not flushed to the disk: used for many small files that a run cut short
  // fetches again.
  bool place_new(mode_t mode);
  // Removes the temporary file now.
  void discard() noexcept;

  const std::filesystem::path& target() const { return target_; }

 private:
  [[noreturn]] void fail(int err);

  std::filesystem::path target_;
  std::string temp_;
  int fd_ = -1;
};

// The whole file at once, replacing any file at `path` (PendingFile::replace).
void write_atomic(const std::filesystem::path& path, std::string_view bytes, mode_t mode);

// The whole file at once, never over an existing one (PendingFile::place_new): false when `path`
// already holds other bytes.
bool write_new(const std::filesystem::path& path, std::string_view bytes, mode_t mode = 0600);

// Why a file could not be opened, created or read (an errno value), in the user's words.
std::string reason(int err);

// A size limit as the messages write it: "64 MB", "64 KB", "100 bytes".
std::string describe_size(std::size_t bytes);

}  // namespace orvanta::files
