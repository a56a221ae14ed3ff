/*
 * Tests reading ZIP packages held in memory and extracting their XML members into a folder.
 * Archive::open takes a byte span and yields nothing for bytes that are not a complete archive.
 * names and members list entries in archive order, and extract_xml writes members and returns an
 * Extraction with the written paths, the skipped names and the error messages of single members.
 * safe_relative keeps each name under the destination, while Limits and the ratio rule bound how
 * far a package may inflate. Faults of the whole package or of the destination are thrown.
 */
#include "app/core/base/zipio.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "app/core/base/errors.h"
#include "tests/support/fake_sat_download.h"
#include "tests/support/test_support.h"

namespace orvanta::zipio {
namespace {

namespace fs = std::filesystem;
using test::ZipMember;

// Views the string's bytes as the span Archive::open takes; the string must outlive the span.
std::span<const std::uint8_t> bytes_of(const std::string& s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

TEST(ZipSafeRelative, EveryNameStaysInsideTheDestination) {
  // Parent steps, "." and empty parts are dropped, a leading slash or drive letter is removed, and
  // backslashes split like slashes. For example, "a\..\..\b.xml" keeps a and b.xml, giving
  // a/b.xml, and a name with nothing left maps to the empty path.
  const std::vector<std::pair<std::string, std::string>> cases{
      {"a/b.xml", "a/b.xml"},
      {"../../etc/passwd", "etc/passwd"},
      {"/etc/cron.d/x", "etc/cron.d/x"},
      {"C:\\Windows\\System32\\x.xml", "Windows/System32/x.xml"},
      {"c:x.xml", "x.xml"},
      {"./a/../b.xml", "a/b.xml"},
      {"a\\..\\..\\b.xml", "a/b.xml"},
      {"..", ""},
      {"//", ""},
  };
  for (const auto& [name, expected] : cases) EXPECT_EQ(safe_relative(name), fs::path(expected)) << name;
}

TEST(ZipArchive, NotAZipOrACutArchiveDoesNotOpen) {
  EXPECT_FALSE(Archive::open(bytes_of("<cfdi:Comprobante/>")).has_value());
  EXPECT_FALSE(Archive::open(bytes_of("")).has_value());
  const std::string zip = test::make_zip({{"a.xml", std::string(5000, 'a')}});
  EXPECT_TRUE(Archive::open(bytes_of(zip)).has_value());
  // Half of the archive loses the central directory at its end, so it does not open.
  const std::string cut = zip.substr(0, zip.size() / 2);
  EXPECT_FALSE(Archive::open(bytes_of(cut)).has_value());
}

TEST(ZipArchive, HostileNamesAreWrittenInsideTheDestination) {
  test::TempDir dir;
  const fs::path dest = dir / "dest" / "paquete";
  const std::string zip = test::make_zip({
      {"../fuera.xml", "1"},
      {"/abs/absoluto.xml", "2"},
      {"C:/Windows/unidad.xml", "3"},
      {"sub/", ""},
      {"sub/normal.xml", "4"},
  });
  auto archive = Archive::open(bytes_of(zip));
  ASSERT_TRUE(archive);
  // names gives the stored names unchanged; they are only made safe when written.
  EXPECT_EQ(archive->names(), (std::vector<std::string>{"../fuera.xml", "/abs/absoluto.xml",
                                                        "C:/Windows/unidad.xml", "sub/", "sub/normal.xml"}));
  const auto x = archive->extract_xml(dest);
  // The directory entry "sub/" creates a folder but is not listed among the written files.
  EXPECT_EQ(x.written, (std::vector<fs::path>{dest / "fuera.xml", dest / "abs/absoluto.xml",
                                              dest / "Windows/unidad.xml", dest / "sub/normal.xml"}));
  EXPECT_TRUE(x.errors.empty());
  EXPECT_EQ(test::read_file(dest / "fuera.xml"), "1");
  EXPECT_EQ(test::read_file(dest / "Windows/unidad.xml"), "3");
  EXPECT_FALSE(fs::exists(dir / "dest" / "fuera.xml"));
  EXPECT_TRUE(fs::is_directory(dest / "sub"));
}

// Only CFDI files land in the folder, and nothing there is ever replaced: a dotfile in a package could
// set the program's own settings for the next command started in that folder.
TEST(ZipArchive, OnlyXmlMembersAreWrittenAndNeverOverAFile) {
  test::TempDir dir;
  const fs::path dest = dir / "dest";
  fs::create_directories(dest);
  test::write_file(dest / ".env", "DB_PATH=/tmp/propia.db");
  test::write_file(dest / "notes.txt", "mis notas");
  test::write_file(dest / "ya.xml", "<previo/>");
  test::write_file(dest / "igual.xml", "<igual/>");
  const std::string zip = test::make_zip({
      {".env", "DB_PATH=/tmp/ajena.db"},
      {".bashrc", "rm -rf ~"},
      {"notes.txt", "reemplazo"},
      {".xml", "<oculto/>"},  // a dotfile, whatever its ending
      {"sub/.env.xml", "<oculto/>"},
      {"a.XML", "<a/>"},
      {"sub/b.xml", "<b/>"},
      {"./a.XML", "<otra/>"},  // the same file once its name is made safe (libzip writes no true twin)
      {"ya.xml", "<nuevo/>"},
      {"igual.xml", "<igual/>"},
  });
  const auto x = Archive::open(bytes_of(zip))->extract_xml(dest);
  // Only names ending in .xml, in any case, that are not dotfiles are written. igual.xml is listed
  // although a file is already there, because its content is identical.
  EXPECT_EQ(x.written, (std::vector<fs::path>{dest / "a.XML", dest / "sub/b.xml", dest / "igual.xml"}));
  // Names that are not XML and dotfiles are skipped in archive order; a duplicate and a
  // conflicting file go to errors instead.
  EXPECT_EQ(x.skipped, (std::vector<std::string>{".env", ".bashrc", "notes.txt", ".xml", "sub/.env.xml"}));
  ASSERT_EQ(x.errors.size(), 2u);
  EXPECT_EQ(x.errors[0],
            "El archivo ./a.XML aparece más de una vez en el paquete; solo se extrae el primero.");
  EXPECT_TRUE(
      x.errors[1].starts_with("El archivo ya.xml del paquete ya existe en la carpeta con otro contenido"))
      << x.errors[1];
  EXPECT_EQ(test::read_file(dest / ".env"), "DB_PATH=/tmp/propia.db");
  EXPECT_EQ(test::read_file(dest / "notes.txt"), "mis notas");
  EXPECT_EQ(test::read_file(dest / "ya.xml"), "<previo/>");
  EXPECT_EQ(test::read_file(dest / "a.XML"), "<a/>");
  EXPECT_FALSE(fs::exists(dest / ".bashrc"));
  // No part file is left behind.
  std::vector<std::string> names;
  // Lists the whole folder recursively to prove that no temporary file was left behind.
  for (const auto& e : fs::recursive_directory_iterator(dest)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names,
            (std::vector<std::string>{".env", "a.XML", "b.xml", "igual.xml", "notes.txt", "sub", "ya.xml"}));
}

TEST(ZipArchive, SymbolicLinksAreNeitherCreatedNorFollowed) {
  test::TempDir dir;
  const fs::path dest = dir / "dest";
  const fs::path outside = dir / "outside";
  fs::create_directories(outside);
  const std::string zip = test::make_zip({
      {"enlace", outside.string(), /*symlink=*/true},
      {"enlace/escrito.xml", "por el enlace"},
      {"a.xml", "A"},
  });
  auto archive = Archive::open(bytes_of(zip));
  ASSERT_TRUE(archive);
  EXPECT_TRUE(archive->members()[0].symlink);
  const auto x = archive->extract_xml(dest);
  // The link entry is not created, so enlace becomes a plain folder and the member under it is
  // written inside the destination.
  EXPECT_EQ(x.written, (std::vector<fs::path>{dest / "enlace/escrito.xml", dest / "a.xml"}));
  EXPECT_FALSE(fs::is_symlink(dest / "enlace"));
  EXPECT_FALSE(fs::exists(outside / "escrito.xml"));

  // A link already in the destination is neither written through nor replaced.
  fs::create_directories(dir / "dest2");
  test::write_file(outside / "victima.xml", "intacto");
  fs::create_symlink(outside / "victima.xml", dir / "dest2" / "a.xml");
  const auto y = Archive::open(bytes_of(zip))->extract_xml(dir / "dest2");
  EXPECT_EQ(test::read_file(outside / "victima.xml"), "intacto");
  EXPECT_TRUE(fs::is_symlink(dir / "dest2" / "a.xml"));
  // The link already at a.xml gives one member error instead of being written through or replaced.
  EXPECT_EQ(y.errors.size(), 1u);
  // ... and a linked folder is not passed through.
  fs::create_directories(dir / "dest4");
  fs::create_directory_symlink(outside, dir / "dest4" / "sub");
  const std::string into_sub = test::make_zip({{"sub/x.xml", "x"}});
  // A linked folder on the path throws an IOError for the whole extraction, not a member error.
  EXPECT_TRUE(test::failure_of([&] {
                Archive::open(bytes_of(into_sub))->extract_xml(dir / "dest4");
              }).starts_with("IOError: "));
  EXPECT_FALSE(fs::exists(outside / "x.xml"));
}

TEST(ZipArchive, SizeLimitsStopAnArchiveThatInflatesTooFar) {
  test::TempDir dir;
  // Stored, so that only the size limits apply, not the ratio rule.
  const std::string zip = test::make_zip(
      {{"a.xml", std::string(300'000, 'a'), false, true}, {"b.xml", std::string(300'000, 'b'), false, true}});
  struct Case {
    Limits limits;
    std::string failure;       // of the whole archive
    std::string member_error;  // of the first member
  };
  // Each member is 300,000 bytes. A 200,000 member limit gives one error per member without
  // throwing. A 500,000 total passes after a.xml and throws at b.xml. One member allowed throws
  // before extracting. The last case sits exactly at every limit and passes, so the limits are
  // inclusive.
  const std::vector<Case> cases{
      {{.max_member_bytes = 200'000},
       "",
       "El archivo a.xml del paquete excede el tamaño máximo descomprimido"},
      {{.max_total_bytes = 500'000},
       "ValueError: El paquete excede el tamaño máximo descomprimido en total",
       ""},
      {{.max_members = 1}, "ValueError: El paquete tiene más de 1 archivos; no se extrae.", ""},
      {{.max_member_bytes = 300'000, .max_total_bytes = 600'000, .max_members = 2}, "", ""},
  };
  int n = 0;
  for (const auto& c : cases) {
    const fs::path dest = dir / std::to_string(n++);
    // Declared outside the lambda so the result survives the call; when extraction throws, x stays
    // empty.
    Extraction x;
    const std::string failure =
        test::failure_of([&] { x = Archive::open(bytes_of(zip))->extract_xml(dest, c.limits); });
    EXPECT_TRUE(failure.starts_with(c.failure)) << failure;
    if (!c.member_error.empty()) {
      ASSERT_EQ(x.errors.size(), 2u);
      EXPECT_TRUE(x.errors[0].starts_with(c.member_error)) << x.errors[0];
    }
    if (c.failure.empty() && c.member_error.empty()) {
      EXPECT_EQ(fs::file_size(dest / "b.xml"), 300'000u);
    } else {
      // The member that went over is not left behind half written.
      EXPECT_FALSE(fs::exists(dest / "b.xml") && fs::file_size(dest / "b.xml") != 300'000u);
      EXPECT_FALSE(fs::exists(dest / "a.xml") && fs::file_size(dest / "a.xml") != 300'000u);
    }
  }
}

// A member of 64 MB of blanks compresses to some 64 KB: refused before it is inflated, and the other
// members still come out.
TEST(ZipArchive, AMemberCompressedPastTheRatioRuleIsRefusedAlone) {
  test::TempDir dir;
  // 64u << 20 is 64 MiB of blanks.
  const std::string zip = test::make_zip({{"bomba.xml", std::string(64u << 20, ' ')}, {"bueno.xml", "<b/>"}});
  ASSERT_LT(zip.size(), 1u << 20);
  const auto x = Archive::open(bytes_of(zip))->extract_xml(dir / "d");
  EXPECT_EQ(x.written, std::vector<fs::path>{dir / "d" / "bueno.xml"});
  ASSERT_EQ(x.errors.size(), 1u);
  EXPECT_EQ(x.errors[0],
            "El archivo bomba.xml del paquete está comprimido más de 100 a 1, como lo hace un archivo ZIP "
            "malicioso; no se extrae.");
  EXPECT_FALSE(fs::exists(dir / "d" / "bomba.xml"));
}

TEST(ZipRatio, FromOneMebibyteUpAtMostAHundredToOne) {
  EXPECT_FALSE(ratio_excedida(RATIO_CHECK_FROM - 1, 1));
  // 1,048,576 bytes out of 10,486 is 99.997 to 1; out of 10,485, 100.007 to 1.
  EXPECT_FALSE(ratio_excedida(RATIO_CHECK_FROM, 10'486));
  EXPECT_TRUE(ratio_excedida(RATIO_CHECK_FROM, 10'485));
  // A compressed size of 0 counts as exceeded instead of being divided by.
  EXPECT_TRUE(ratio_excedida(RATIO_CHECK_FROM, 0));
}

}  // namespace
}  // namespace orvanta::zipio
