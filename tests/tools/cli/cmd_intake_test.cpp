/*
 * Runs the command-line program as a child process, with HOME set to a temporary directory, and
 * checks its parse and import commands. It verifies the JSON each one prints on standard output,
 * the message and status of a failed parse, and the import counts together with the progress line
 * on standard error.
 */
#include <gtest/gtest.h>

#include "app/core/json.h"
#include "tests/support/cfdi_builder.h"
#include "tests/support/test_support.h"

namespace orvanta {
namespace {

using test::run_process;
using test::TempDir;

std::map<std::string, std::string> env_for(const TempDir& dir) {
  // Every run gets the same master password and a HOME inside the test directory, so whatever the
  // program keeps under HOME lands there.
  return {{"FIEL_MASTER_PASSWORD", "clave"}, {"HOME", dir.path().string()}};
}

TEST(CliIntake, ParsePrintsTheRecordTheMapOrTheSummary) {
  TempDir dir;
  test::write_file(dir / "f.xml", test::cfdi_xml(test::CfdiSpec{}));
  auto r = run_process({ORVANTA_CLI, "parse", "f.xml"}, env_for(dir), dir.path());
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(json::parse(r.out)["uuid"], "6B9F3E2A-1C4D-4E5F-8A7B-9C0D1E2F3A4B");
  // --full prints more of the record (the default CFDI carries one traslado), and --impuestos
  // prints only the tax summary.
  auto full = run_process({ORVANTA_CLI, "parse", "--full", "f.xml"}, env_for(dir), dir.path());
  EXPECT_EQ(json::parse(full.out)["traslados"].size(), 1u);
  auto sum = run_process({ORVANTA_CLI, "parse", "--impuestos", "f.xml"}, env_for(dir), dir.path());
  EXPECT_EQ(json::parse(sum.out)["iva_trasladado"], 160.0);
}

TEST(CliIntake, ParseFailureGoesToStandardErrorWithStatusOne) {
  TempDir dir;
  test::write_file(dir / "f.xml", "<Otro/>");
  auto r = run_process({ORVANTA_CLI, "parse", "f.xml"}, env_for(dir), dir.path());
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.err, "No se encontró el nodo Comprobante en el XML\n");
  // A missing file argument is a usage error with status 2, unlike the status 1 of a file that
  // fails to parse.
  EXPECT_EQ(run_process({ORVANTA_CLI, "parse"}, env_for(dir), dir.path()).exit_code, 2);
}

TEST(CliIntake, ImportPrintsTheResult) {
  TempDir dir;
  // init runs first and must succeed before import is tried.
  ASSERT_EQ(run_process({ORVANTA_CLI, "init"}, env_for(dir), dir.path()).exit_code, 0);
  test::write_file(dir / "f.xml", test::cfdi_xml(test::CfdiSpec{}));
  // The same file is given twice: the first copy is inserted, the second is counted as a
  // duplicate, and both count as processed.
  auto r =
      run_process({ORVANTA_CLI, "import", "f.xml", "f.xml", "--name", "Prueba"}, env_for(dir), dir.path());
  ASSERT_EQ(r.exit_code, 0) << r.err;
  auto j = json::parse(r.out);
  EXPECT_TRUE(j["batch_id"].is_string());
  EXPECT_EQ(j["insertados"], 1);
  EXPECT_EQ(j["duplicados"], 1);
  EXPECT_EQ(j["procesados"], 2);
  EXPECT_NE(r.err.find("Importando: 2/2"), std::string::npos) << r.err;
}

}  // namespace
}  // namespace orvanta
