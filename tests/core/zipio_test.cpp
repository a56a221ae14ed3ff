/*
 * Tests zipio::Archive and safe_relative against malformed, hostile and oversized archives built
 * in memory by test::make_zip. Archive::open reads a byte view and returns an empty result when
 * the bytes are not a complete zip. extract_all writes each member under the destination with its
 * name cleaned the way safe_relative cleans it. It skips link members, replaces existing links,
 * refuses to pass through linked folders and stops when a Limits value is exceeded.
 */
#include "app/core/zipio.h"

#include <gtest/gtest.h>

#include "app/core/errors.h"
#include "tests/support/fake_sat_download.h"
#include "tests/support/test_support.h"

namespace orvanta::zipio {
namespace {

namespace fs = std::filesystem;
using test::ZipMember;

// A non-owning view of the string's bytes, valid only while s lives unchanged.
std::span<const std::uint8_t> bytes_of(const std::string& s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

TEST(ZipSafeRelative, EveryNameStaysInsideTheDestination) {
  // Parent steps are dropped rather than applied, so "./a/../b.xml" keeps "a". Roots, drive
  // letters and backslashes are stripped or turned into "/", and a name with nothing else becomes
  // an empty path.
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
  // Text that is not a zip and empty input fail to open instead of throwing.
  EXPECT_FALSE(Archive::open(bytes_of("<cfdi:Comprobante/>")).has_value());
  EXPECT_FALSE(Archive::open(bytes_of("")).has_value());
  const std::string zip = test::make_zip({{"a.xml", std::string(5000, 'a')}});
  EXPECT_TRUE(Archive::open(bytes_of(zip)).has_value());
  // Half the archive loses its end, where a zip keeps its central directory, so it must not open.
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
  // names() reports raw member names unchanged; only the extraction paths are cleaned.
  EXPECT_EQ(archive->names(), (std::vector<std::string>{"../fuera.xml", "/abs/absoluto.xml",
                                                        "C:/Windows/unidad.xml", "sub/", "sub/normal.xml"}));
  const auto written = archive->extract_all(dest);
  // Paths come back in member order, including the directory entry "sub/" as dest/sub.
  EXPECT_EQ(written,
            (std::vector<fs::path>{dest / "fuera.xml", dest / "abs/absoluto.xml", dest / "Windows/unidad.xml",
                                   dest / "sub", dest / "sub/normal.xml"}));
  EXPECT_EQ(test::read_file(dest / "fuera.xml"), "1");
  EXPECT_EQ(test::read_file(dest / "Windows/unidad.xml"), "3");
  // Nothing lands in dest's parent, which "../fuera.xml" would reach if taken literally.
  EXPECT_FALSE(fs::exists(dir / "dest" / "fuera.xml"));
  EXPECT_TRUE(fs::is_directory(dest / "sub"));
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
  // The first member is flagged as a link whose target text is a folder outside dest.
  EXPECT_TRUE(archive->members()[0].symlink);
  const auto written = archive->extract_all(dest);
  // The link member is missing from the result, so "enlace" is made as a real folder and
  // escrito.xml stays inside dest.
  EXPECT_EQ(written, (std::vector<fs::path>{dest / "enlace/escrito.xml", dest / "a.xml"}));
  EXPECT_FALSE(fs::is_symlink(dest / "enlace"));
  EXPECT_FALSE(fs::exists(outside / "escrito.xml"));

  // A link already in the destination is replaced by the member, never written through.
  fs::create_directories(dir / "dest2");
  test::write_file(outside / "victima.xml", "intacto");
  fs::create_symlink(outside / "victima.xml", dir / "dest2" / "a.xml");
  Archive::open(bytes_of(zip))->extract_all(dir / "dest2");
  // The old link is replaced, not written through, so the file it pointed to keeps its contents.
  EXPECT_EQ(test::read_file(outside / "victima.xml"), "intacto");
  EXPECT_FALSE(fs::is_symlink(dir / "dest2" / "a.xml"));
  EXPECT_EQ(test::read_file(dir / "dest2" / "a.xml"), "A");
  // ... and a linked folder is not passed through.
  fs::create_directory_symlink(outside, dir / "dest3");
  fs::create_directories(dir / "dest4");
  // dest4/sub links to outside, so writing sub/x.xml through it would leave dest4.
  fs::create_directory_symlink(outside, dir / "dest4" / "sub");
  const std::string into_sub = test::make_zip({{"sub/x.xml", "x"}});
  // extract_all must fail with an IOError message rather than follow the link.
  EXPECT_TRUE(test::failure_of([&] {
                Archive::open(bytes_of(into_sub))->extract_all(dir / "dest4");
              }).starts_with("IOError: "));
  EXPECT_FALSE(fs::exists(outside / "x.xml"));
}

TEST(ZipArchive, SizeLimitsStopAnArchiveThatInflatesTooFar) {
  test::TempDir dir;
  const std::string zip =
      test::make_zip({{"a.xml", std::string(300'000, 'a')}, {"b.xml", std::string(300'000, 'b')}});
  struct Case {
    Limits limits;
    std::string failure;
  };
  // Unset limits keep their defaults. With two 300 000-byte members, a 500 000 total trips on
  // b.xml. The last case sits exactly at every limit and must pass, so each limit allows its own
  // value.
  const std::vector<Case> cases{
      {{.max_member_bytes = 200'000},
       "ValueError: El archivo a.xml del paquete excede el tamaño máximo descomprimido"},
      {{.max_total_bytes = 500'000}, "ValueError: El paquete excede el tamaño máximo descomprimido en total"},
      {{.max_members = 1}, "ValueError: El paquete tiene más de 1 archivos; no se extrae."},
      {{.max_member_bytes = 300'000, .max_total_bytes = 600'000, .max_members = 2}, ""},
  };
  int n = 0;
  for (const auto& c : cases) {
    // A fresh folder per case keeps one case's files out of the next case's checks.
    const fs::path dest = dir / std::to_string(n++);
    const std::string failure =
        test::failure_of([&] { Archive::open(bytes_of(zip))->extract_all(dest, c.limits); });
    EXPECT_TRUE(failure.starts_with(c.failure)) << failure;
    if (c.failure.empty()) {
      EXPECT_EQ(fs::file_size(dest / "b.xml"), 300'000u);
    } else {
      // The member that went over is not left behind half written.
      EXPECT_FALSE(fs::exists(dest / "b.xml") && fs::file_size(dest / "b.xml") != 300'000u);
      EXPECT_FALSE(fs::exists(dest / "a.xml") && fs::file_size(dest / "a.xml") != 300'000u);
    }
  }
}

}  // namespace
}  // namespace orvanta::zipio
