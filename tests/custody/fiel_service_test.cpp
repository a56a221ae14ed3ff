#include "app/core/custody/fiel_service.h"

#include <SQLiteCpp/Database.h>
#include <gtest/gtest.h>
#include <spdlog/sinks/ostream_sink.h>

#include <regex>
#include <sstream>

#include "app/core/base/codec.h"
#include "app/core/base/errors.h"
#include "app/core/base/log.h"
#include "app/core/base/security.h"
#include "app/core/base/timeutil.h"
#include "app/core/custody/rfc_service.h"
#include "app/core/data/db.h"
#include "app/core/data/store.h"
#include "tests/support/test_fiel.h"
#include "tests/support/test_support.h"

namespace orvanta::fiel_service {
namespace {

using test::make_test_fiel;
using test::TestFiel;

constexpr const char* kPasswordMsg =
    "SAT private key password is incorrect. If your .key has a non-empty password, pass it in the request.";

template <class F>
std::string error_of(F&& f) {
  try {
    f();
  } catch (const std::exception& e) {
    return e.what();
  }
  return "(no error)";
}

std::string registrar(const std::string& rfc) {
  rfc_service::RfcInput in;
  in.rfc = rfc;
  return rfc_service::crear_rfc(in).id;
}

int fiel_rows() {
  auto s = db::get_session();
  return s.db().execAndGet("SELECT COUNT(*) FROM fiel").getInt();
}

const std::regex kIsoSeconds(R"(\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2}\+00:00)");

struct FielService : ::testing::Test {
  test::TempDatabase tdb;
  test::TempDir files;
};

TEST_F(FielService, UploadStoresTheFactsAndOnlyTheSealedKey) {
  const std::string id = registrar("AAA010101AAA");
  TestFiel f = make_test_fiel("AAA010101AAA");
  auto [cer, key] = f.write(files.path());

  models::Fiel row = guardar_fiel(id, cer, key, f.password);
  fiel::FIEL loaded(cer, key, f.password);
  EXPECT_EQ(row.rfc_id, id);
  EXPECT_EQ(row.cert_b64, loaded.certificate_b64());
  EXPECT_EQ(row.rfc_cert, "AAA010101AAA");
  EXPECT_EQ(row.razon_social_cert, "CONTRIBUYENTE DE PRUEBA");
  EXPECT_EQ(row.numero_serie, loaded.numero_serie());
  EXPECT_EQ(row.issuer_dn, loaded.issuer_dn());
  EXPECT_TRUE(row.is_active);
  ASSERT_TRUE(row.valid_from && row.valid_to);
  EXPECT_TRUE(std::regex_match(*row.valid_from, kIsoSeconds)) << *row.valid_from;
  EXPECT_TRUE(std::regex_match(*row.valid_to, kIsoSeconds)) << *row.valid_to;
  EXPECT_EQ(*row.valid_to, timeutil::format_utc(loaded.not_valid_after(), timeutil::UtcForm::offset));

  // The stored blob opens with the master secret to a PEM key that reads back, with no password, as
  // the key of the uploaded .key.
  security::SecretBytes pem = security::decrypt_fiel_key(row.encrypted_key);
  EXPECT_EQ(std::string(pem.begin(), pem.end()).rfind("-----BEGIN PRIVATE KEY-----", 0), 0u);
  fiel::FIEL rebuilt = fiel::FIEL::from_der_and_pem(*codec::b64decode(row.cert_b64), pem);
  EXPECT_EQ(rebuilt.sign("prueba"), loaded.sign("prueba"));

  // Nothing in the database file is the key in the clear.
  std::string file = test::read_file(tdb.file());
  EXPECT_EQ(file.find("PRIVATE KEY"), std::string::npos);
  std::string plain_der(f.key_der_plain.begin(), f.key_der_plain.end());
  EXPECT_EQ(file.find(plain_der.substr(plain_der.size() - 64)), std::string::npos);
  EXPECT_EQ(file.find(f.password), std::string::npos);
}

TEST_F(FielService, SecondUploadReplacesInPlace) {
  const std::string id = registrar("AAA010101AAA");
  TestFiel first = make_test_fiel("AAA010101AAA");
  TestFiel second = make_test_fiel("AAA010101AAA");
  auto [cer1, key1] = first.write(files.path(), "uno");
  auto [cer2, key2] = second.write(files.path(), "dos");

  models::Fiel before = guardar_fiel(id, cer1, key1, first.password);
  {
    auto s = db::get_session();
    models::Fiel off = before;
    off.is_active = false;
    store::update(s.db(), off);
    s.commit();
  }
  models::Fiel after = guardar_fiel(id, cer2, key2, second.password);

  EXPECT_EQ(fiel_rows(), 1);
  EXPECT_EQ(after.id, before.id);
  EXPECT_EQ(after.created_at, before.created_at);
  EXPECT_GT(after.updated_at, before.updated_at);
  EXPECT_TRUE(after.is_active);
  EXPECT_EQ(after.cert_b64, codec::b64encode(second.cert_der));
  EXPECT_NE(after.numero_serie, before.numero_serie);
  EXPECT_NE(after.encrypted_key, before.encrypted_key);
  security::SecretBytes pem = security::decrypt_fiel_key(after.encrypted_key);
  fiel::FIEL rebuilt = fiel::FIEL::from_der_and_pem(second.cert_der, pem);
  EXPECT_EQ(rebuilt.numero_serie(), *after.numero_serie);
}

TEST_F(FielService, RefusalsLeaveTheStoredEfirmaAsItWas) {
  const std::string id = registrar("AAA010101AAA");
  TestFiel good = make_test_fiel("AAA010101AAA");
  auto [cer, key] = good.write(files.path(), "buena");
  models::Fiel stored = guardar_fiel(id, cer, key, good.password);

  TestFiel other_rfc = make_test_fiel("BBB010101BBB");
  TestFiel lower_case = make_test_fiel("aaa010101aaa");
  auto [ocer, okey] = other_rfc.write(files.path(), "otra");
  auto [lcer, lkey] = lower_case.write(files.path(), "minusculas");
  struct Case {
    const char* what;
    std::filesystem::path cer, key;
    std::string password;
    std::string message;
  };
  const std::vector<Case> cases = {
      {"another RFC", ocer, okey, other_rfc.password,
       "El RFC del certificado (BBB010101BBB) no coincide con el RFC seleccionado (AAA010101AAA)."},
      {"same RFC in lower case", lcer, lkey, lower_case.password,
       "El RFC del certificado (aaa010101aaa) no coincide con el RFC seleccionado (AAA010101AAA)."},
      {"wrong password", cer, key, "incorrecta", kPasswordMsg},
      {"pair mismatch", cer, okey, other_rfc.password,
       "Certificate and private key do not belong to the same pair."},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(error_of([&] { guardar_fiel(id, c.cer, c.key, c.password); }), c.message) << c.what;
    auto now = obtener_fiel(id);
    ASSERT_TRUE(now) << c.what;
    EXPECT_EQ(now->encrypted_key, stored.encrypted_key) << c.what;
    EXPECT_EQ(now->updated_at, stored.updated_at) << c.what;
  }
  EXPECT_EQ(fiel_rows(), 1);
}

TEST_F(FielService, TheEfirmaIsCheckedBeforeTheRfcIsLookedUp) {
  TestFiel f = make_test_fiel("AAA010101AAA");
  auto [cer, key] = f.write(files.path());
  const std::string missing = "00000000-0000-4000-8000-000000000000";
  EXPECT_EQ(error_of([&] { guardar_fiel(missing, cer, key, "incorrecta"); }), kPasswordMsg);
  EXPECT_EQ(error_of([&] { guardar_fiel(missing, cer, key, f.password); }),
            "RFC no encontrado. Registra el RFC antes de subir la FIEL.");
  EXPECT_EQ(fiel_rows(), 0);
}

TEST_F(FielService, ExpiredCertificateIsStored) {
  const std::string id = registrar("AAA010101AAA");
  TestFiel f = test::make_expired_test_fiel("AAA010101AAA");
  auto [cer, key] = f.write(files.path());
  auto [loaded, upload] = procesar_fiel(cer, key, f.password);
  EXPECT_FALSE(upload.vigente);
  models::Fiel row = guardar_fiel(id, cer, key, f.password);
  EXPECT_LT(*row.valid_to, models::now_utc());
  EXPECT_EQ(*row.valid_to, upload.valid_to);
}

TEST_F(FielService, ProcessReadsTheFactsAndStoresNothing) {
  using namespace std::chrono;
  test::TestFielOptions o;
  o.not_before = sys_days{year{2023} / 5 / 17} + hours(8) + minutes(4) + seconds(9);
  o.not_after = sys_days{year{2051} / 5 / 17} + hours(8) + minutes(4) + seconds(9);
  o.serial = {0x01, 0x00};
  o.subject = test::sat_subject("PEPJ800101AB1", "  JUAN PÉREZ  ");
  TestFiel f = make_test_fiel("PEPJ800101AB1", o);
  auto [cer, key] = f.write(files.path());

  auto [loaded, u] = procesar_fiel(cer, key, f.password);
  EXPECT_EQ(u.rfc_cert, "PEPJ800101AB1");
  EXPECT_EQ(u.razon_social_cert, "JUAN PÉREZ");
  EXPECT_EQ(u.numero_serie, "256");
  EXPECT_EQ(u.valid_from, "2023-05-17T08:04:09+00:00");
  EXPECT_EQ(u.valid_to, "2051-05-17T08:04:09+00:00");
  EXPECT_EQ(u.issuer_dn, loaded.issuer_dn());
  EXPECT_TRUE(u.vigente);
  EXPECT_EQ(json::dump(to_json(u)),
            "{\"rfc_cert\": \"PEPJ800101AB1\", \"razon_social_cert\": \"JUAN P\\u00c9REZ\", "
            "\"numero_serie\": \"256\", "
            "\"valid_from\": \"2023-05-17T08:04:09+00:00\", \"valid_to\": \"2051-05-17T08:04:09+00:00\", "
            "\"issuer_dn\": " +
                json::dump(u.issuer_dn) + ", \"vigente\": true}");
  EXPECT_EQ(fiel_rows(), 0);
}

TEST_F(FielService, RemovingAndReading) {
  const std::string id = registrar("AAA010101AAA");
  const std::string without = registrar("BBB010101BBB");
  TestFiel f = make_test_fiel("AAA010101AAA");
  auto [cer, key] = f.write(files.path());
  guardar_fiel(id, cer, key, f.password);

  EXPECT_EQ(obtener_fiel(without), std::nullopt);
  EXPECT_NO_THROW(eliminar_fiel(without));
  EXPECT_NO_THROW(eliminar_fiel("no-existe"));
  EXPECT_TRUE(obtener_fiel(id));
  eliminar_fiel(id);
  EXPECT_EQ(obtener_fiel(id), std::nullopt);
  EXPECT_TRUE(rfc_service::obtener_rfc(id)) << "removing the e.firma removed the RFC";
}

TEST_F(FielService, DeletingTheRfcTakesItsEfirma) {
  const std::string id = registrar("AAA010101AAA");
  TestFiel f = make_test_fiel("AAA010101AAA");
  auto [cer, key] = f.write(files.path());
  guardar_fiel(id, cer, key, f.password);
  rfc_service::eliminar_rfc(id);
  EXPECT_EQ(fiel_rows(), 0);
}

TEST_F(FielService, PasswordNeverReachesTheLog) {
  std::ostringstream captured;
  auto sink = std::make_shared<spdlog::sinks::ostream_sink_mt>(captured);
  log::set_sink_for_tests(sink);
  const std::string id = registrar("AAA010101AAA");
  test::TestFielOptions o;
  o.password = "contraseña-muy-secreta";
  TestFiel f = make_test_fiel("AAA010101AAA", o);
  auto [cer, key] = f.write(files.path());
  guardar_fiel(id, cer, key, f.password);
  error_of([&] { guardar_fiel(id, cer, key, "contraseña-equivocada"); });
  log::set_sink_for_tests(nullptr);
  EXPECT_NE(captured.str().find("AAA010101AAA"), std::string::npos) << "the upload should be logged";
  EXPECT_EQ(captured.str().find("secreta"), std::string::npos);
  EXPECT_EQ(captured.str().find("equivocada"), std::string::npos);
  EXPECT_EQ(captured.str().find("PRIVATE KEY"), std::string::npos);
}

}  // namespace
}  // namespace orvanta::fiel_service
