// Package fetches against the stand-in and packages unpacked to disk.
#include "app/core/sat/descargar_paquete.h"

#include <gtest/gtest.h>

#include <cstring>

#include "app/core/base/codec.h"
#include "app/core/base/errors.h"
#include "app/core/sat/autenticacion.h"
#include "tests/support/cfdi_builder.h"
#include "tests/support/fake_sat_download.h"
#include "tests/support/test_fiel.h"
#include "tests/support/test_support.h"

namespace orvanta::descargar_paquete {
namespace {

namespace fs = std::filesystem;
// The same RFC names the test FIEL and the taxpayer whose package is requested.
constexpr const char* RFC = "AAA010101AAA";

struct Packages : ::testing::Test {
  test::TempDir dir;
  test::TestCa ca = test::make_test_ca(dir / "ca");
  test::FakeSatDownload fake{ca};
  test::TestFiel tf = test::make_test_fiel(RFC);
  fiel::FIEL fiel{tf.cert_der, tf.key_der, tf.password};

  webservice::ClientOptions options() const {
    webservice::ClientOptions o;
    o.sat_base = fake.base_url();
    o.ca_file = ca.ca_cert;
    return o;
  }
  // Each call authenticates again against the fake and returns a new token.
  std::string token() { return autenticacion::Autenticacion(fiel, options()).obtener_token(); }
};

TEST_F(Packages, XmlMembersAreListedAndOnlyTheyAreSaved) {
  // The zip holds an upper-case .XML, a lower-case .xml and a text file. The expectations below
  // show that the extension match ignores case and that the order inside the archive is kept.
  fake.set_paquete("P_01", test::make_zip({{"a.XML", "<a/>"}, {"b.xml", "<b/>"}, {"readme.txt", "hola"}}));
  DescargaMasiva client(fiel, options());
  auto p = client.descargar(token(), RFC, "P_01");
  EXPECT_EQ(p.cod_estatus, "5000");
  EXPECT_EQ(p.mensaje, "Solicitud Aceptada");
  EXPECT_EQ(p.xml_files, (std::vector<std::string>{"a.XML", "b.xml"}));
  ASSERT_TRUE(p.paquete_b64);
  // The package id reaches the service as the IdPaquete attribute of the request.
  EXPECT_EQ(fake.requests().back().atributos.at("IdPaquete"), "P_01");
  EXPECT_EQ(fake.rechazos(), std::vector<std::string>{});

  const fs::path dest = dir / "out" / "deep";
  // The destination "out/deep" does not exist beforehand, yet both XML files end up directly under
  // it.
  auto from_text = DescargaMasiva::guardar_paquete(*p.paquete_b64, dest);
  EXPECT_EQ(from_text.written, (std::vector<fs::path>{dest / "a.XML", dest / "b.xml"}));
  EXPECT_EQ(from_text.skipped, std::vector<std::string>{"readme.txt"});
  EXPECT_FALSE(fs::exists(dest / "readme.txt"));
  // The overload taking the whole download result saves the same members as the one taking the
  // Base64 text.
  EXPECT_EQ(DescargaMasiva::guardar_paquete(p, dir / "other").written,
            (std::vector<fs::path>{dir / "other/a.XML", dir / "other/b.xml"}));
}

TEST_F(Packages, AnAnswerWithoutTheHeaderStillGivesThePackage) {
  fake.set_cabecera_respuesta(false);
  // The package content is a bare XML document rather than a zip, so no member names can be
  // listed.
  fake.set_paquete("P_01", "<cfdi/>");
  auto p = DescargaMasiva(fiel, options()).descargar(token(), RFC, "P_01");
  EXPECT_FALSE(p.cod_estatus.has_value());
  EXPECT_FALSE(p.mensaje.has_value());
  EXPECT_EQ(p.paquete_b64, codec::b64encode(std::string("<cfdi/>")));
  EXPECT_TRUE(p.xml_files.empty());
}

TEST_F(Packages, OneXmlDocumentIsSavedAsCfdiXmlButNeverOverAnother) {
  const fs::path dest = dir / "out";
  // A payload that is one XML document, not an archive, is saved under the fixed name cfdi.xml.
  EXPECT_EQ(DescargaMasiva::guardar_paquete(codec::b64encode(std::string("<uno/>")), dest).written,
            std::vector<fs::path>{dest / "cfdi.xml"});
  // The same document again (a package fetched twice) finds its file; another one is refused.
  EXPECT_EQ(DescargaMasiva::guardar_paquete(codec::b64encode(std::string("<uno/>")), dest).written,
            std::vector<fs::path>{dest / "cfdi.xml"});
  // Line breaks inside the Base64 are skipped.
  std::string wrapped = codec::b64encode(std::string("<dos>contenido más largo</dos>"));
  // Inserting CRLF inside the Base64 text must not corrupt decoding. The decoded document differs
  // from <uno/>, so it hits the existing-file refusal instead.
  wrapped.insert(8, "\r\n");
  const auto x = DescargaMasiva::guardar_paquete(wrapped, dest);
  EXPECT_TRUE(x.written.empty());
  ASSERT_EQ(x.errors.size(), 1u);
  EXPECT_TRUE(x.errors[0].starts_with("El archivo cfdi.xml ya existe en la carpeta con otro contenido"))
      << x.errors[0];
  // The refused write leaves the earlier file untouched.
  EXPECT_EQ(test::read_file(dest / "cfdi.xml"), "<uno/>");
  EXPECT_EQ(DescargaMasiva::guardar_paquete(wrapped, dir / "otra").written,
            std::vector<fs::path>{dir / "otra" / "cfdi.xml"});
  EXPECT_EQ(test::read_file(dir / "otra" / "cfdi.xml"), "<dos>contenido más largo</dos>");
}

// What is neither an archive nor an XML document is not a package: it fails, and nothing is written.
TEST_F(Packages, NeitherZipNorXmlFailsThePackage) {
  const fs::path dest = dir / "out";
  // The cases cover plain text, an empty payload, malformed XML, whitespace, and text that starts
  // with the zip signature "PK" but is no archive. Each must give the same refusal.
  for (const std::string payload : {"hello world!", "", "<a><b></a>", "   \n", "PK no es zip"}) {
    const std::string failure =
        test::failure_of([&] { DescargaMasiva::guardar_paquete(codec::b64encode(payload), dest); });
    EXPECT_EQ(failure, "ValueError: El paquete no es un archivo ZIP ni un documento XML; no se guarda.")
        << payload;
  }
  EXPECT_FALSE(fs::exists(dest / "cfdi.xml"));
}

TEST_F(Packages, ATruncatedPayloadIsRefusedAndWritesNothing) {
  // The 4000-byte member makes the archive long enough that cutting it in half leaves a damaged
  // zip rather than an empty one.
  const std::string zip = test::make_zip({{"a.xml", std::string(4000, 'a')}, {"b.xml", "<b/>"}});
  const std::string b64 = codec::b64encode(zip);
  const fs::path dest = dir / "out";
  const std::vector<std::pair<std::string, std::string>> cases{
      {b64.substr(0, b64.size() - 3),
       "ValueError: El contenido del paquete no es Base64 válido (está truncado o dañado)."},
      {b64.substr(0, (b64.size() / 8) * 4),
       "ValueError: El paquete ZIP está dañado o incompleto; no se extrae."},
  };
  for (const auto& [payload, failure] : cases) {
    EXPECT_EQ(test::failure_of([&] { DescargaMasiva::guardar_paquete(payload, dest); }), failure);
  }
  // After both refusals the destination either was never created or is still empty.
  EXPECT_FALSE(fs::exists(dest) && !fs::is_empty(dest));
}

// A package of more than ten megabytes: one Base64 text node, read with the parser's huge option.
TEST_F(Packages, APackageAboveTenMegabytesIsFetchedAndSaved) {
  // Bytes that do not compress, so that the package itself weighs more than ten megabytes.
  std::string noise(11 * 1024 * 1024, '\0');
  std::uint64_t x = 0x9E3779B97F4A7C15ull;
  // Each pass writes one 8-byte word of a xorshift sequence. The 11 MiB buffer is a multiple of 8,
  // so every byte is filled.
  for (std::size_t i = 0; i + 8 <= noise.size(); i += 8) {
    x ^= x << 13;
    x ^= x >> 7;
    x ^= x << 17;
    std::memcpy(noise.data() + i, &x, 8);
  }
  test::CfdiFields cfdi;
  // The annex is stored without compression (store=true), so the archive stays above eleven
  // megabytes.
  fake.set_paquete("BIG_01", test::make_zip({{cfdi.uuid + ".xml", test::cfdi_xml(cfdi)},
                                             {"anexo.bin", noise, false, /*store=*/true}}));
  auto p = DescargaMasiva(fiel, options()).descargar(token(), RFC, "BIG_01");
  ASSERT_TRUE(p.paquete_b64);
  // Base64 grows data by 4/3, so 11 MiB of stored noise becomes roughly 14.7 MiB of text, more
  // than the 14 MiB checked here.
  EXPECT_GT(p.paquete_b64->size(), 14u * 1024 * 1024);
  EXPECT_EQ(p.xml_files, std::vector<std::string>{cfdi.uuid + ".xml"});
  const auto saved = DescargaMasiva::guardar_paquete(p, dir / "out");
  ASSERT_EQ(saved.written.size(), 1u);
  // Only the CFDI is written; the binary annex is reported as skipped.
  EXPECT_EQ(saved.skipped, std::vector<std::string>{"anexo.bin"});
  EXPECT_EQ(fake.rechazos(), std::vector<std::string>{});
}

}  // namespace
}  // namespace orvanta::descargar_paquete
