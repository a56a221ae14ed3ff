/*
 * Tests the file helpers against the real filesystem. Reads are bounded, accept only regular
 * files, and report each refusal as a typed error with a reason. A size formatter is used in those
 * messages. write_atomic replaces a file with a given mode. write_new creates a file only when it
 * is absent or already holds identical bytes. Neither writer follows a symbolic link. PendingFile
 * must leave nothing behind unless it is placed. Listing the folder after the writes catches any
 * leftover temporary file.
 */
#include "app/core/base/files.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "app/core/base/errors.h"
#include "tests/support/test_support.h"

namespace orvanta::files {
namespace {

using test::failure_of;

TEST(Files, WholeRegularFileUpToTheLimit) {
  test::TempDir dir;
  const auto f = dir / "a.bin";
  // The embedded NUL shows that the reads count bytes and do not stop at a terminator.
  test::write_file(f, std::string("ab\0cd", 5));
  EXPECT_EQ(read_file(f, 5), std::string("ab\0cd", 5));
  const auto secret = read_secret_file(f, 5);
  EXPECT_EQ(std::string(secret.begin(), secret.end()), std::string("ab\0cd", 5));
  test::write_file(dir / "vacio", "");
  // A limit of zero still admits an empty file.
  EXPECT_EQ(read_file(dir / "vacio", 0), "");
  // One buffer for many files: emptied before each.
  std::string buffer = "previo";
  read_file(f, 5, buffer);
  // A size of 5 rather than 11 shows that the six old characters were dropped, not kept with the
  // new bytes appended.
  EXPECT_EQ(buffer.size(), 5u);
}

TEST(Files, RefusalsEndAtOnceWithAReason) {
  test::TempDir dir;
  const auto f = dir / "a.bin";
  test::write_file(f, "123456");
  const auto fifo = dir / "tuberia";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const auto locked = dir / "cerrado";
  test::write_file(locked, "x");
  ::chmod(locked.c_str(), 0);
  struct Case {
    std::filesystem::path path;
    std::size_t limit;
    std::string expected;
  } cases[] = {
      {f, 5, "ValueError: El archivo " + f.string() + " excede el tamaño máximo de un archivo (5 bytes)"},
      {dir / "falta", 10,
       "IOError: No se pudo leer el archivo " + (dir / "falta").string() + ": el archivo no existe"},
      {dir.path(), 10,
       "IOError: No se pudo leer el archivo " + dir.path().string() + ": es una carpeta, no un archivo"},
      {fifo, 10, "IOError: No se pudo leer el archivo " + fifo.string() + ": no es un archivo regular"},
      {"/dev/zero", 10, "IOError: No se pudo leer el archivo /dev/zero: no es un archivo regular"},
  };
  for (const auto& c : cases) EXPECT_EQ(failure_of([&] { read_file(c.path, c.limit); }), c.expected);
  if (::geteuid() != 0) {
    EXPECT_EQ(failure_of([&] { read_file(locked, 10); }),
              "IOError: No se pudo leer el archivo " + locked.string() + ": permiso denegado");
  }
  // The description argument does not change the message, which still names the path.
  EXPECT_EQ(failure_of([&] { read_secret_file("/dev/zero", 10, "un archivo de e.firma"); }),
            "IOError: No se pudo leer el archivo /dev/zero: no es un archivo regular");
}

TEST(Files, SizesAsMessagesWriteThem) {
  // Whole megabytes and kilobytes get a unit; anything else, zero included, is given in bytes.
  EXPECT_EQ(describe_size(std::size_t{64} << 20), "64 MB");
  EXPECT_EQ(describe_size(64 * 1024), "64 KB");
  EXPECT_EQ(describe_size(64 * 1024 + 1), "65537 bytes");
  EXPECT_EQ(describe_size(0), "0 bytes");
}

// The names in a folder, sorted: a temporary file left behind shows up here.
std::vector<std::string> names_in(const std::filesystem::path& dir) {
  std::vector<std::string> out;
  for (const auto& e : std::filesystem::directory_iterator(dir)) out.push_back(e.path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

// lstat reports the link itself rather than its target. The 07777 mask keeps only the permission
// and special bits and drops the file-type bits.
mode_t mode_of(const std::filesystem::path& p) {
  struct stat st {};
  ::lstat(p.c_str(), &st);
  return st.st_mode & 07777;
}

TEST(FilesWrite, AtomicWriteReplacesTheWholeFileWithItsModeAndNeverThroughALink) {
  test::TempDir dir;
  const auto f = dir / "informe.xlsx";
  write_atomic(f, std::string("uno\0dos", 7), 0640);
  EXPECT_EQ(test::read_file(f), std::string("uno\0dos", 7));
  EXPECT_EQ(mode_of(f), 0640u);
  write_atomic(f, "corto", 0600);
  EXPECT_EQ(test::read_file(f), "corto");
  EXPECT_EQ(mode_of(f), 0600u);
  // A link at the name is replaced, not followed: the file it pointed to keeps its bytes.
  const auto ajeno = dir / "ajeno.txt";
  test::write_file(ajeno, "no tocar");
  const auto enlace = dir / "enlace.xlsx";
  std::filesystem::create_symlink(ajeno, enlace);
  write_atomic(enlace, "nuevo", 0644);
  EXPECT_EQ(test::read_file(ajeno), "no tocar");
  EXPECT_FALSE(std::filesystem::is_symlink(enlace));
  EXPECT_EQ(test::read_file(enlace), "nuevo");
  // Only the three named files remain, so none of the writes left a temporary file.
  EXPECT_EQ(names_in(dir.path()), (std::vector<std::string>{"ajeno.txt", "enlace.xlsx", "informe.xlsx"}));
}

TEST(FilesWrite, NewFileIsNeverWrittenOverAndTheSameBytesCountAsWritten) {
  test::TempDir dir;
  const auto f = dir / "cfdi.xml";
  EXPECT_TRUE(write_new(f, "<a/>"));
  // A file created by write_new gets mode 0600.
  EXPECT_EQ(mode_of(f), 0600u);
  EXPECT_TRUE(write_new(f, "<a/>"));  // the same document saved again
  EXPECT_FALSE(write_new(f, "<b/>"));
  EXPECT_FALSE(write_new(f, "<a/>x"));  // same start, one byte longer
  EXPECT_EQ(test::read_file(f), "<a/>");
  // A link planted at the name is neither followed nor taken for the file it points to, even when
  // that file holds the same bytes.
  const auto ajeno = dir / "ajeno.txt";
  test::write_file(ajeno, "<a/>");
  const auto enlace = dir / "enlace.xml";
  std::filesystem::create_symlink(ajeno, enlace);
  // The link is left in place, and the call reports false rather than throwing.
  EXPECT_FALSE(write_new(enlace, "<a/>"));
  EXPECT_EQ(test::read_file(ajeno), "<a/>");
  EXPECT_TRUE(std::filesystem::is_symlink(enlace));
  EXPECT_EQ(names_in(dir.path()), (std::vector<std::string>{"ajeno.txt", "cfdi.xml", "enlace.xml"}));
}

TEST(FilesWrite, APendingFileNotPlacedLeavesNothing) {
  test::TempDir dir;
  {
    // While it is being written, the pending file shows up as one entry in the folder. Leaving the
    // scope without placing it must remove that entry.
    PendingFile file(dir / "a.xml", ".paquete-");
    file.write("a medias");
    EXPECT_EQ(names_in(dir.path()).size(), 1u);
  }
  PendingFile discarded(dir / "b.xml", ".paquete-");
  discarded.write("x");
  // discard() removes the file before destruction.
  discarded.discard();
  EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{});
}

TEST(FilesWrite, AFolderThatCannotTakeTheFileSaysWhy) {
  test::TempDir dir;
  const auto missing = dir / "falta";
  // The message names the missing parent folder, not the target file.
  EXPECT_EQ(failure_of([&] { write_atomic(missing / "a.xlsx", "x", 0600); }),
            "IOError: No se pudo escribir en la carpeta " + missing.string() + ": el archivo no existe");
  EXPECT_EQ(failure_of([&] { write_new(missing / "a.xml", "x"); }),
            "IOError: No se pudo escribir en la carpeta " + missing.string() + ": el archivo no existe");
  if (::geteuid() != 0) {
    const auto locked = dir / "cerrada";
    std::filesystem::create_directory(locked);
    ::chmod(locked.c_str(), 0500);
    EXPECT_EQ(failure_of([&] { write_new(locked / "a.xml", "x"); }),
              "IOError: No se pudo escribir en la carpeta " + locked.string() + ": permiso denegado");
    ::chmod(locked.c_str(), 0700);
  }
}

}  // namespace
}  // namespace orvanta::files
