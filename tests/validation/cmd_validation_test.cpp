// orvanta-cli validate, run as a process against a fake status service on 127.0.0.1.
#include <gtest/gtest.h>

#include "app/core/base/json.h"
#include "app/core/data/db.h"
#include "app/core/data/models.h"
#include "app/core/data/store.h"
#include "tests/support/fake_sat_status.h"
#include "tests/support/test_support.h"

namespace orvanta {
namespace {

using test::FakeSatStatus;
using test::SatReply;

// Runs the built orvanta-cli binary with its "validate" command against a temporary database and a
// fake status service that trusts a test authority.
class CliValidate : public ::testing::Test {
 protected:
  // Stores a batch already marked "completed" and returns its generated id, for documents to point
  // to.
  std::string insert_batch() {
    models::ValidationBatch b;
    b.status = "completed";
    auto s = db::get_session();
    store::insert(s.db(), b);
    s.commit();
    return b.id;
  }

  models::CfdiDocument insert_doc(const std::optional<std::string>& batch_id, const SatReply& reply) {
    models::CfdiDocument d;
    d.uuid_cfdi = models::new_uuid();
    d.batch_id = batch_id;
    d.rfc_emisor = "AAA010101AAA";
    d.rfc_receptor = "BBB010101BBB";
    d.expresion_impresa = "?re=AAA010101AAA&rr=BBB010101BBB&tt=100.00&id=" + d.uuid_cfdi;
    // The reply is keyed by the printed expression, which embeds the new uuid, so each document
    // gets its own queued answer.
    fake_.answer(*d.expresion_impresa, {reply});
    auto s = db::get_session();
    store::insert(s.db(), d);
    s.commit();
    return d;
  }

  models::CfdiDocument load(const std::string& id) {
    auto s = db::get_session();
    return *store::get<models::CfdiDocument>(s.db(), id);
  }

  test::ProcessResult cli(std::vector<std::string> args, bool with_fake = true) {
    // The binary path and the "validate" command come first; the caller's arguments follow them.
    args.insert(args.begin(), {ORVANTA_CLI, "validate"});
    if (with_fake) {
      // The endpoint and authority go after the caller's arguments, so a case that needs its own
      // value or a missing last value passes with_fake false to avoid a second flag.
      args.insert(args.end(), {"--endpoint", fake_.endpoint(), "--ca-file", ca_.ca_cert.string()});
    }
    // The child process gets the temporary database's path, a HOME and a working directory inside
    // it, and a master password in its environment.
    return test::run_process(args,
                             {{"DB_PATH", database_.file().string()},
                              {"HOME", database_.dir().string()},
                              {"FIEL_MASTER_PASSWORD", "clave"}},
                             database_.dir());
  }

  test::TempDatabase database_;
  test::TempDir dir_;
  // Declaration order is initialization order: ca_ is created under dir_, and fake_ from ca_.
  test::TestCa ca_ = test::make_test_ca(dir_ / "ca");
  FakeSatStatus fake_{ca_};
};

TEST_F(CliValidate, BatchIsValidatedAgainstTheGivenServiceAndEachSemaforoStored) {
  std::string batch = insert_batch();
  auto verde = insert_doc(batch, SatReply::vigente());
  auto rojo = insert_doc(batch, SatReply::cancelado());
  auto gris = insert_doc(batch, SatReply::no_encontrado());
  // A document outside the batch, used to check that a batch run leaves it pending.
  auto fuera = insert_doc(std::nullopt, SatReply::vigente());

  auto r = cli({"--batch", batch});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  // Only the three documents of the batch are counted, one for each of verde, rojo and gris.
  EXPECT_EQ(r.out,
            "{\"total\": 3, \"validados\": 3, \"errores\": 0, \"por_semaforo\": "
            "{\"verde\": 1, \"amarillo\": 0, \"rojo\": 1, \"gris\": 1, \"pendiente\": 0}}\n");
  // Progress is written to standard error as "Validando: done/total", once for each document.
  EXPECT_NE(r.err.find("Validando: 1/3\n"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("Validando: 3/3\n"), std::string::npos) << r.err;
  EXPECT_EQ(load(verde.id).semaforo, "verde");
  EXPECT_EQ(load(rojo.id).semaforo, "rojo");
  EXPECT_EQ(load(gris.id).semaforo, "gris");
  EXPECT_EQ(load(fuera.id).status, "pending");
  auto s = db::get_session();
  EXPECT_EQ(store::get<models::ValidationBatch>(s.db(), batch)->status, "completed");
}

TEST_F(CliValidate, DocumentAndPendingModes) {
  auto amarillo = insert_doc(std::nullopt, SatReply::vigente_efos());
  auto r = cli({"--document", amarillo.id});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(
      r.out,
      "{\"document_id\": \"" + amarillo.id +
          "\", \"semaforo\": \"amarillo\", \"descripcion\": \"CFDI Vigente \\u2014 Emisor est\\u00e1 en "
          "lista EFOS (Art. 69-B CFF)\"}\n");

  for (int i = 0; i < 3; ++i) insert_doc(std::nullopt, SatReply::vigente());
  // Of three new pending documents, a count of 2 takes two; without a count, the next run takes
  // the one left.
  auto two = cli({"--pending", "2"});
  ASSERT_EQ(two.exit_code, 0) << two.err;
  EXPECT_NE(two.out.find("{\"total\": 2, \"validados\": 2,"), std::string::npos) << two.out;
  auto rest = cli({"--pending"});
  ASSERT_EQ(rest.exit_code, 0) << rest.err;
  EXPECT_NE(rest.out.find("{\"total\": 1, \"validados\": 1,"), std::string::npos) << rest.out;
}

// The endpoint's scheme is read in any letter case, as the status client reads it.
TEST_F(CliValidate, AnUpperCaseHttpsSchemeIsAccepted) {
  auto doc = insert_doc(std::nullopt, SatReply::vigente());
  const std::string endpoint = fake_.endpoint();
  ASSERT_EQ(endpoint.rfind("https://", 0), 0u);
  const std::string upper = "HTTPS://" + endpoint.substr(8);
  // with_fake is false so the upper-case endpoint is the only --endpoint given.
  auto r = cli({"--document", doc.id, "--endpoint", upper, "--ca-file", ca_.ca_cert.string()}, false);
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(load(doc.id).semaforo, "verde");
}

TEST_F(CliValidate, WrongCallsAndFailuresGoToStandardError) {
  auto doc = insert_doc(std::nullopt, SatReply::vigente());
  struct Case {
    std::vector<std::string> args;
    bool with_fake;
    int exit_code;
    std::string message;
  } cases[] = {
      {{}, true, 2, "Indique exactamente uno de --batch, --pending o --document."},
      {{"--batch", "x", "--document", doc.id}, true, 2, "Indique exactamente uno"},
      {{"--pending", "0"}, true, 2, "--pending espera un número entero positivo"},
      {{"--pending", "dos"}, true, 2, "--pending espera un número entero positivo"},
      {{"--pending", "1", "2"}, true, 2, "Argumento inesperado: 2"},
      {{"--batch"}, false, 2, "La opción --batch necesita un valor."},
      {{"--lote", "x"}, true, 2, "Opción desconocida: --lote"},
      {{"--document", doc.id, "--endpoint", "http://127.0.0.1:1/ConsultaCFDIService.svc"},
       false,
       2,
       "--endpoint debe ser una dirección https://"},
      {{"--document", doc.id, "--ca-file", "/no/existe/ca.pem"},
       false,
       1,
       "No existe el archivo de autoridades de certificación: /no/existe/ca.pem"},
      {{"--document", "00000000-0000-4000-8000-000000000000"}, true, 1, "Documento no encontrado."},
  };
  for (const auto& c : cases) {
    auto r = cli(c.args, c.with_fake);
    std::string call;
    for (const auto& a : c.args) call += a + " ";
    EXPECT_EQ(r.exit_code, c.exit_code) << call << r.err;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << call << r.err;
    // Failures write only to standard error; standard output stays empty.
    EXPECT_EQ(r.out, "") << call;
  }
  // No case changes the document, and none reaches the fake service.
  EXPECT_EQ(load(doc.id).status, "pending");
  EXPECT_TRUE(fake_.requests().empty());
}

TEST_F(CliValidate, AnUnreachableServiceStopsTheRunAndFailsWithTheReason) {
  const std::string batch = insert_batch();
  const auto first = insert_doc(batch, SatReply::vigente());
  const auto second = insert_doc(batch, SatReply::vigente());
  // The test's authority left out: the fake's certificate is not trusted, no exchange completes.
  auto r = cli({"--batch", batch, "--endpoint", fake_.endpoint()}, false);
  EXPECT_EQ(r.exit_code, 1) << r.err;
  EXPECT_NE(r.err.find("No se pudo contactar al SAT: "), std::string::npos) << r.err;
  // Even on failure, standard output carries the run's JSON, with both documents unvalidated and
  // the connection error as text.
  const json::Json out = json::parse(r.out);
  EXPECT_EQ(out["total"], 2);
  EXPECT_EQ(out["validados"], 0);
  EXPECT_EQ(out["errores"], 0);
  EXPECT_EQ(out["sin_validar"], 2);
  EXPECT_TRUE(out["sin_conexion"].is_string());
  EXPECT_EQ(load(first.id).status, "pending");
  EXPECT_EQ(load(second.id).status, "pending");
}

}  // namespace
}  // namespace orvanta
