#pragma once

// Reading a whole file that comes from outside: only a regular file (a pipe or a device could block
// or never end), never more than the caller's limit, so that one stray file cannot take the machine's
// memory.

#include <cstddef>
#include <filesystem>
#include <string>

#include "app/core/security.h"

namespace orvanta::files {

// The whole file at `path` into `out` (emptied first; its capacity is kept for the next file).
// Throws IOError "No se pudo leer el archivo {path}: {reason}" (reason in Spanish, "no es un archivo
// regular" for pipes, devices and sockets) and ValueError "El archivo {path} excede el tamaño
// máximo de {what} ({limit})" when it holds more than max_bytes, where {limit} is written in KB or MB.
void read_file(const std::filesystem::path& path, std::size_t max_bytes, std::string& out,
               const std::string& what = "un archivo");
std::string read_file(const std::filesystem::path& path, std::size_t max_bytes,
                      const std::string& what = "un archivo");

// The same into a buffer that wipes itself, for keys; no copy of the bytes is left behind.
security::SecretBytes read_secret_file(const std::filesystem::path& path, std::size_t max_bytes,
                                       const std::string& what = "un archivo");

// Why a file could not be opened, created or read (an errno value), in the user's words.
std::string reason(int err);

// A size limit as the messages write it: "64 MB", "64 KB", "100 bytes".
std::string describe_size(std::size_t bytes);

}  // namespace orvanta::files
