#include <gtest/gtest.h>
#include <sys/stat.h>

#include "app/core/base/errors.h"
#include "app/core/base/json.h"
#include "app/core/base/security.h"
#include "app/core/custody/fiel_service.h"
#include "app/core/data/db.h"
#include "app/core/sat/fiel.h"
#include "tests/support/test_fiel.h"
#include "tests/support/test_support.h"

namespace orvanta::cli {
namespace {

using test::ProcessResult;

constexpr const char* kMaster = "clave maestra de la línea de comandos";

struct Cli : ::testing::Test {
  test::TempDir dir;

  ProcessResult run(std::vector<std::string> args, const std::string& stdin_text = "") {
    args.insert(args.begin(), ORVANTA_CLI);
    return test::run_process(args,
                             {{"DB_PATH", (dir / "orvanta.db").string()}, {"FIEL_MASTER_PASSWORD", kMaster}},
                             dir.path(), stdin_text);
  }

  json::Json ok(std::vector<std::string> args, const std::string& stdin_text = "") {
    return test::json_of_success(run(args, stdin_text));
  }
};

TEST_F(Cli, RfcLifecycle) {
  json::Json added = ok({"rfc", "add", " pepj800101ab1 ", "--razon-social", " Juan Pérez ", "--tipo",
                         "emisor", "--regimenes", "612, 626"});
  const std::string id = added["id"];
  EXPECT_EQ(added["rfc"], "PEPJ800101AB1");
  EXPECT_EQ(added["razon_social"], "Juan Pérez");
  EXPECT_EQ(added["tipo"], "emisor");
  EXPECT_EQ(added["regimenes"], json::Json::array({"612", "626"}));
  ok({"rfc", "add", "AAA010101AAA"});

  json::Json updated = ok({"rfc", "update", id, "--razon-social", "Juan Pérez López"});
  EXPECT_EQ(updated["razon_social"], "Juan Pérez López");
  EXPECT_EQ(updated["tipo"], "emisor") << "update without --tipo must keep it";
  EXPECT_EQ(ok({"rfc", "update", id, "--tipo", "ambos", "--regimenes", ""})["regimenes"],
            json::Json::array());

  EXPECT_EQ(ok({"rfc", "toggle", id, "off"})["is_active"], false);
  json::Json all = ok({"rfc", "list"});
  ASSERT_EQ(all.size(), 2u);
  EXPECT_EQ(all[0]["rfc"], "AAA010101AAA");
  EXPECT_EQ(all[1]["is_active"], false);
  EXPECT_EQ(ok({"rfc", "list", "--activos"}).size(), 1u);
  EXPECT_EQ(ok({"rfc", "count"})["count"], 2);

  ok({"rfc", "delete", id});
  EXPECT_EQ(ok({"rfc", "count"})["count"], 1);
}

TEST_F(Cli, ErrorsGoToStandardErrorWithExitStatusOne) {
  ok({"rfc", "add", "AAA010101AAA"});
  struct Case {
    std::vector<std::string> args;
    int exit_code;
    std::string err_starts;
  };
  const std::vector<Case> cases = {
      {{"rfc", "add", "aa1010101aaa"}, 1, "Formato de RFC inválido: aa1010101aaa\n"},
      {{"rfc", "add", "aaa010101aaa"}, 1, "El RFC AAA010101AAA ya está registrado.\n"},
      {{"rfc", "add", "BBB010101BBB", "--tipo", "cliente"}, 1, "Tipo debe ser: emisor, receptor o ambos.\n"},
      {{"rfc", "toggle", "no-existe", "on"}, 1, "RFC no encontrado.\n"},
      {{"rfc", "delete", "no-existe"}, 1, "RFC no encontrado.\n"},
      {{"rfc", "toggle", "x", "maybe"}, 2, "Se espera: rfc toggle ID on|off"},
      {{"rfc"}, 2, "Falta la acción de rfc."},
      {{"fiel", "upload", "--rfc-id", "x", "--cer", "a.cer", "--key", "a.key", "--password", "p"},
       2,
       "Opción desconocida: --password"},
      {{"fiel", "show", "--rfc-id", "x"}, 1, "Ese RFC no tiene FIEL registrada.\n"},
  };
  for (const auto& c : cases) {
    ProcessResult r = run(c.args);
    EXPECT_EQ(r.exit_code, c.exit_code) << c.args[1] << " " << r.err;
    EXPECT_EQ(r.err.rfind(c.err_starts, 0), 0u) << r.err;
    EXPECT_EQ(r.out, "");
  }
}

TEST_F(Cli, EfirmaUploadShowInfoAndDeleteWithThePasswordOnStandardInput) {
  test::TestFielOptions o;
  o.password = "contraseña del key";
  test::TestFiel f = test::make_test_fiel("AAA010101AAA", o);
  auto [cer, key] = f.write(dir.path());
  const std::string id = ok({"rfc", "add", "AAA010101AAA"})["id"];

  json::Json info = ok({"fiel", "info", "--cer", cer.string(), "--key", key.string()}, f.password + "\n");
  EXPECT_EQ(info["rfc_cert"], "AAA010101AAA");
  EXPECT_EQ(info["vigente"], true);
  EXPECT_EQ(ok({"rfc", "count"})["count"], 1);

  // Only the first line is the password; a Windows line end is not part of it.
  json::Json stored = ok({"fiel", "upload", "--rfc-id", id, "--cer", cer.string(), "--key", key.string()},
                         f.password + "\r\nmas\n");
  EXPECT_EQ(stored["rfc_id"], id);
  EXPECT_EQ(stored["numero_serie"], info["numero_serie"]);
  EXPECT_EQ(stored.count("encrypted_key"), 0u);
  EXPECT_EQ(ok({"fiel", "show", "--rfc-id", id})["id"], stored["id"]);

  ProcessResult wrong = run({"fiel", "upload", "--rfc-id", id, "--cer", cer.string(), "--key", key.string()},
                            "equivocada-secreta\n");
  EXPECT_EQ(wrong.exit_code, 1);
  EXPECT_EQ(wrong.err,
            "SAT private key password is incorrect. If your .key has a non-empty password, pass it in the "
            "request.\n");
  EXPECT_EQ(wrong.out, "");

  // Sealed under the master secret that the command line read from its settings, and only that.
  db::configure((dir / "orvanta.db").string());
  auto row = fiel_service::obtener_fiel(id);
  ASSERT_TRUE(row);
  security::SecretBytes pem = security::decrypt_fiel_key(row->encrypted_key, kMaster);
  fiel::FIEL rebuilt = fiel::FIEL::from_der_and_pem(f.cert_der, pem);
  EXPECT_EQ(rebuilt.sign("x"), fiel::FIEL(f.cert_der, f.key_der, f.password).sign("x"));
  EXPECT_THROW(security::decrypt_fiel_key(row->encrypted_key, "clave-maestra-de-pruebas"), ValueError);

  ok({"fiel", "delete", "--rfc-id", id});
  EXPECT_EQ(run({"fiel", "show", "--rfc-id", id}).exit_code, 1);
  ok({"fiel", "delete", "--rfc-id", id});
}

// A device that never ends or a pipe nobody writes to: the command ends at once with the reason.
TEST_F(Cli, EfirmaFilesThatAreNotRegularFilesEndAtOnce) {
  test::TestFiel f = test::make_test_fiel("AAA010101AAA");
  auto [cer, key] = f.write(dir.path());
  const auto fifo = dir / "tuberia.key";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const auto big = dir / "enorme.cer";
  test::write_file(big, std::string(64 * 1024 + 1, '0'));
  struct Case {
    std::string cer, key, err;
  } cases[] = {
      {cer.string(), "/dev/zero", "No se pudo leer el archivo /dev/zero: no es un archivo regular\n"},
      {"/dev/zero", key.string(), "No se pudo leer el archivo /dev/zero: no es un archivo regular\n"},
      {cer.string(), fifo.string(),
       "No se pudo leer el archivo " + fifo.string() + ": no es un archivo regular\n"},
      {big.string(), key.string(),
       "El archivo " + big.string() + " excede el tamaño máximo de un archivo de e.firma (64 KB)\n"},
  };
  for (const auto& c : cases) {
    ProcessResult r = run({"fiel", "info", "--cer", c.cer, "--key", c.key}, f.password + "\n");
    EXPECT_EQ(r.exit_code, 1) << c.key;
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(r.out, "");
  }
}

TEST_F(Cli, NoSecretOnAnyOutput) {
  test::TestFielOptions o;
  o.password = "pw-que-no-debe-verse";
  test::TestFiel f = test::make_test_fiel("AAA010101AAA", o);
  auto [cer, key] = f.write(dir.path());
  const std::string id = ok({"rfc", "add", "AAA010101AAA"})["id"];
  for (const std::string& pw : {f.password, std::string("pw-equivocada-que-no-debe-verse")}) {
    ProcessResult r =
        run({"fiel", "upload", "--rfc-id", id, "--cer", cer.string(), "--key", key.string()}, pw + "\n");
    for (const std::string* stream : {&r.out, &r.err}) {
      EXPECT_EQ(stream->find("no-debe-verse"), std::string::npos) << *stream;
      EXPECT_EQ(stream->find(kMaster), std::string::npos) << *stream;
      EXPECT_EQ(stream->find("PRIVATE KEY"), std::string::npos) << *stream;
    }
  }
  std::string db_file = test::read_file(dir / "orvanta.db");
  EXPECT_EQ(db_file.find("no-debe-verse"), std::string::npos);
  EXPECT_EQ(db_file.find("PRIVATE KEY"), std::string::npos);
}

}  // namespace
}  // namespace orvanta::cli
