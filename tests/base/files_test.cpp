#include "app/core/base/files.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "app/core/base/errors.h"
#include "tests/support/test_support.h"

namespace orvanta::files {
namespace {

using test::failure_of;

TEST(Files, WholeRegularFileUpToTheLimit) {
  test::TempDir dir;
  const auto f = dir / "a.bin";
  test::write_file(f, std::string("ab\0cd", 5));
  EXPECT_EQ(read_file(f, 5), std::string("ab\0cd", 5));
  const auto secret = read_secret_file(f, 5);
  EXPECT_EQ(std::string(secret.begin(), secret.end()), std::string("ab\0cd", 5));
  test::write_file(dir / "vacio", "");
  EXPECT_EQ(read_file(dir / "vacio", 0), "");
  // One buffer for many files: emptied before each.
  std::string buffer = "previo";
  read_file(f, 5, buffer);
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
  EXPECT_EQ(failure_of([&] { read_secret_file("/dev/zero", 10, "un archivo de e.firma"); }),
            "IOError: No se pudo leer el archivo /dev/zero: no es un archivo regular");
}

TEST(Files, SizesAsMessagesWriteThem) {
  EXPECT_EQ(describe_size(std::size_t{64} << 20), "64 MB");
  EXPECT_EQ(describe_size(64 * 1024), "64 KB");
  EXPECT_EQ(describe_size(64 * 1024 + 1), "65537 bytes");
  EXPECT_EQ(describe_size(0), "0 bytes");
}

}  // namespace
}  // namespace orvanta::files
