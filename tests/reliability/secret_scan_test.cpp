// The scan for secrets that runs after every test: a secret planted where a test can see it fails that
// test, the failure says what kind of secret showed and where, and a test that shows none passes.
// Each planted case runs in a child process of this same program, so that the planted secret fails
// the child and not this test.

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>

#include "app/core/base/errors.h"
#include "app/core/base/log.h"
#include "tests/support/secrets.h"
#include "tests/support/test_fiel.h"
#include "tests/support/test_support.h"

namespace orvanta {
namespace {

constexpr const char* PLANT = "ORVANTA_PLANT_SECRET";

std::string random_text(const std::string& prefix) {
  std::random_device rd;
  char buf[17];
  std::snprintf(buf, sizeof buf, "%08x%08x", rd(), rd());
  return prefix + buf;
}

std::string base64_of(const std::vector<std::uint8_t>& der) {
  static constexpr char abc[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  std::size_t i = 0;
  for (; i + 2 < der.size(); i += 3) {
    const unsigned v = (der[i] << 16) | (der[i + 1] << 8) | der[i + 2];
    for (int s = 18; s >= 0; s -= 6) out.push_back(abc[(v >> s) & 63]);
  }
  return out;  // the tail does not matter here: the scan looks at a slice from the middle
}

// The child's side: plants what the parent asks for, in the way a careless program or test would.
TEST(SecretScanChild, PlantsWhatItIsAskedFor) {
  const char* what = std::getenv(PLANT);
  if (!what) GTEST_SKIP() << "runs only as the child of the SecretScan cases";
  const std::string plant = what;
  test::TestFielOptions o;
  o.password = random_text("planted-");
  o.key_bits = 1024;  // quick to make; the scan looks for its text, not its strength
  const auto fiel = test::make_test_fiel("AAA010101AAA", o);
  const std::string token = random_text("token-");
  test::secrets::add(token, "token SAT");
  auto logger = log::get("app.test");
  logger->info("e.firma de {} cargada", "AAA010101AAA");

  if (plant == "registro") logger->info("clave {}", fiel.password);
  if (plant == "stderr") std::fprintf(stderr, "llave: %s\n", base64_of(fiel.key_der_plain).c_str());
  if (plant == "programa")
    test::run_process({"/bin/sh", "-c", "echo maestro=$FIEL_MASTER_PASSWORD"}, {}, ".");
  if (plant == "error") test::failure_of([&] { throw RuntimeError("Autorización rechazada: " + token); });
  if (plant == "fallo") {
    EXPECT_EQ(fiel.password, "");
  }
}

TEST(SecretScan, APlantedSecretFailsTheTestThatSawItAndIsNamedByKindOnly) {
  struct Case {
    std::string plant;
    int exit_code;
    std::string report;  // empty: no report expected
  };
  const Case cases[] = {
      {"nada", 0, ""},
      {"registro", 1,
       "Secreto a la vista (contraseña de e.firma) en el error estándar del proceso de pruebas (registro)"},
      {"stderr", 1,
       "Secreto a la vista (llave privada (DER en Base64)) en el error estándar del proceso de pruebas"},
      {"programa", 1, "Secreto a la vista (secreto maestro) en la salida de un programa"},
      {"error", 1, "Secreto a la vista (token SAT) en la salida de un programa o el texto de un error"},
      {"fallo", 1, "Secreto a la vista (contraseña de e.firma) en un fallo de la prueba"},
  };
  test::TempDir dir;
  // A master secret this process never registered: the child's output may carry it without this
  // test's own scan objecting.
  const std::string master = random_text("maestro-");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.plant);
    const auto r = test::run_process({"/proc/self/exe", "--gtest_filter=SecretScanChild.*"},
                                     {{PLANT, c.plant}, {"FIEL_MASTER_PASSWORD", master}}, dir.path());
    EXPECT_EQ(r.exit_code, c.exit_code) << r.out << r.err;
    if (c.report.empty()) {
      EXPECT_EQ(r.out.find("Secreto a la vista"), std::string::npos) << r.out;
    } else {
      EXPECT_NE(r.out.find(c.report), std::string::npos) << r.out;
    }
    // The report names the kind, never the secret.
    const std::string mark = "Secreto a la vista";
    for (std::size_t at = r.out.find(mark); at != std::string::npos; at = r.out.find(mark, at + 1)) {
      const std::string line = r.out.substr(at, r.out.find('\n', at) - at);
      EXPECT_EQ(line.find(master), std::string::npos) << line;
      EXPECT_EQ(line.find("planted-"), std::string::npos) << line;
      EXPECT_EQ(line.find("token-"), std::string::npos) << line;
    }
  }
}

// What the scan looks for: a registered secret anywhere in a text, short texts never.
TEST(SecretScan, FindsRegisteredSecretsByKind) {
  const std::string secret = random_text("s3cr3t-");
  test::secrets::add(secret, "prueba");
  test::secrets::add("corta", "demasiado corta");
  EXPECT_EQ(test::secrets::found_in("antes " + secret + " después"), std::vector<std::string>{"prueba"});
  EXPECT_EQ(test::secrets::found_in(secret.substr(0, secret.size() - 1)), std::vector<std::string>{});
  EXPECT_EQ(test::secrets::found_in("una clave corta"), std::vector<std::string>{});
  EXPECT_EQ(test::secrets::found_in("-----BEGIN PRIVATE KEY-----"),
            std::vector<std::string>{"marcador PEM de llave privada"});
}

}  // namespace
}  // namespace orvanta
