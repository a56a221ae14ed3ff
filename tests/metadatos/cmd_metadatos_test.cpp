/*
 * Runs the command-line program as a separate process against a temporary database and checks the
 * JSON it prints and its exit codes. The database is seeded with one RFC, one metadata record for
 * that RFC and a 69-B list holding one taxpayer. The tests cover the monthly completeness report
 * and its workbook, 69-B lookups, a refused list update that leaves the stored list in place, and
 * argument errors.
 */
#include <gtest/gtest.h>

#include "app/core/base/json.h"
#include "app/core/data/db.h"
#include "tests/metadatos/metadatos_fixture.h"
#include "tests/support/test_support.h"

namespace orvanta::cli {
namespace {

using test::ProcessResult;
using namespace test::metadatos_fixture;

constexpr const char* CLIENTE = "CLI010101AAA";
constexpr const char* UUID = "6B9F3E2A-1C4D-4E5F-8A7B-000000000001";

struct MetadatosCli : ::testing::Test {
  test::TempDatabase db_;

  // The record is issued by CLIENTE on 2024-03-05 for "1160.00". It is the SAT side of the March
  // report, with no XML stored for it.
  void SetUp() override {
    insertar_rfc("r1", CLIENTE);
    guardar({registro(UUID, CLIENTE, "REC010101BBB", "2024-03-05 10:00:00", "1160.00")});
    lista({contribuyente("SIM010101AAA", "Presunto", "Simulaciones Peña")});
  }

  // Prepends the program path and passes the database path and master password through the
  // environment. The working directory is the database's folder.
  ProcessResult run(std::vector<std::string> args) {
    args.insert(args.begin(), ORVANTA_CLI);
    return test::run_process(args, {{"DB_PATH", db_.file().string()}, {"FIEL_MASTER_PASSWORD", "clave"}},
                             db_.dir());
  }
  json::Json ok(std::vector<std::string> args) { return test::json_of_success(run(std::move(args))); }
};

TEST_F(MetadatosCli, CompletenessPrintsTheMonthAndWritesTheWorkbook) {
  const auto xlsx = db_.dir() / "marzo.xlsx";
  // March 2024 issued: SAT lists one invoice and none is held locally, so that one invoice is
  // missing and none is cancelled.
  const auto j = ok({"sat", "completeness", "--rfc-id", "r1", "--tipo", "emitidos", "--anio", "2024", "--mes",
                     "3", "--xlsx", xlsx.string()});
  EXPECT_EQ(j["sat"], 1);
  EXPECT_EQ(j["tenidos"], 0);
  EXPECT_EQ(j["rfc"], CLIENTE);
  ASSERT_EQ(j["faltantes"].size(), 1u);
  EXPECT_EQ(j["faltantes"][0]["uuid"], UUID);
  EXPECT_EQ(j["faltantes"][0]["monto"], "1160.00");
  EXPECT_TRUE(j["cancelados"].empty());
  EXPECT_TRUE(std::filesystem::exists(xlsx));
}

TEST_F(MetadatosCli, EfosCheckAnswersByRfc) {
  // The leading space and lowercase are normalized, so the answer names SIM010101AAA.
  const auto en_lista = ok({"efos", "check", " sim010101aaa"});
  EXPECT_EQ(en_lista, (json::Json{{"rfc", "SIM010101AAA"},
                                  {"situacion", "Presunto"},
                                  {"nombre", "Simulaciones Peña"},
                                  {"riesgo", true}}));
  const auto fuera = ok({"efos", "check", "NOE010101AAA"});
  EXPECT_TRUE(fuera["situacion"].is_null());
  EXPECT_EQ(fuera["riesgo"], false);
}

TEST_F(MetadatosCli, ARefusedListExitsWithOneAndSaysWhy) {
  // A plain-http address is refused with exit 1. The reason goes to stderr, and a JSON report goes
  // last on stdout.
  const auto r = run({"efos", "update", "--url", "http://127.0.0.1:1/lista.csv"});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_NE(r.err.find("La dirección de la lista 69-B debe empezar con https://"), std::string::npos)
      << r.err;
  // Parsing starts at the last '{' on stdout, so the report must be a final object with no nested
  // braces.
  const auto j = json::parse(r.out.substr(r.out.rfind('{')));
  EXPECT_EQ(j["aceptada"], false);
  EXPECT_EQ(ok({"efos", "check", "SIM010101AAA"})["situacion"], "Presunto") << "the previous list stays";
}

TEST_F(MetadatosCli, BadCallsGiveTheUsageAndExitTwo) {
  struct Caso {
    std::vector<std::string> args;
    const char* mensaje;
    int salida;
  };
  // Usage errors exit with 2. An RFC id that does not exist is a failure at run time and exits
  // with 1.
  const std::vector<Caso> casos = {
      {{"sat", "completeness", "--rfc-id", "r1", "--tipo", "otros", "--anio", "2024", "--mes", "3"},
       "--tipo espera emitidos o recibidos, no \"otros\".",
       2},
      {{"sat", "completeness", "--rfc-id", "r1", "--tipo", "emitidos", "--anio", "2024", "--mes", "13"},
       "--mes espera un mes entre 1 y 12, no \"13\".",
       2},
      {{"sat", "completeness", "--tipo", "emitidos", "--anio", "2024", "--mes", "3"}, "--rfc-id", 2},
      {{"sat", "completeness", "--rfc-id", "zz", "--tipo", "emitidos", "--anio", "2024", "--mes", "3"},
       "RFC no encontrado: zz",
       1},
      {{"efos", "update", "--file", "a.csv", "--url", "https://x"}, "Use --file o --url, no ambos.", 2},
      {{"efos", "update", "--file", "a.csv", "--ca-file", "ca.pem"},
       "--ca-file solo aplica a una descarga",
       2},
      {{"efos", "check"}, "Indique un RFC.", 2},
      {{"efos", "check", "A", "B"}, "Indique un RFC.", 2},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.mensaje);
    const auto r = run(c.args);
    EXPECT_EQ(r.exit_code, c.salida);
    // Each expected message only has to appear somewhere in stderr.
    EXPECT_NE(r.err.find(c.mensaje), std::string::npos) << r.err;
  }
}

}  // namespace
}  // namespace orvanta::cli
