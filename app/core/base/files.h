#pragma once

// Reading a whole file that comes from outside: only a regular file (a pipe or a device could block
// or never end), never more than the caller's limit, so that one stray file cannot take the machine's
// memory.

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <string>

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

// Why a file could not be opened, created or read (an errno value), in the user's words.
std::string reason(int err);

// A size limit as the messages write it: "64 MB", "64 KB", "100 bytes".
std::string describe_size(std::size_t bytes);

}  // namespace orvanta::files
