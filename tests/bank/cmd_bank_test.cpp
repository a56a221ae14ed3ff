/*
 * Runs the command-line program as a separate process for each call and checks its JSON output,
 * exit codes and error messages for the `bank` subcommands (parse, load, account, movements,
 * report) and for `match`. The BankCli fixture gives each test its own temporary directory, which
 * holds the database file and serves as the working directory. Every call in a test shares that
 * database, so an account must be added before a later `load` or `report` can refer to its id.
 * `run` returns the raw process result for tests that inspect failures, and `ok` parses the JSON
 * of a call expected to succeed.
 */
#include <gtest/gtest.h>

#include "app/core/base/json.h"
#include "tests/support/test_support.h"

namespace orvanta::cli {
namespace {

using test::ProcessResult;

struct BankCli : ::testing::Test {
  // Fresh for each test, so no database or statement file carries over from one test to the next.
  test::TempDir dir;

  ProcessResult run(std::vector<std::string> args) {
    // The executable path becomes the first argument, so callers pass only the subcommand words.
    args.insert(args.begin(), ORVANTA_CLI);
    // The database path inside the temporary directory and the master password are given through
    // the environment, and the process runs with the temporary directory as its working directory.
    return test::run_process(
        args, {{"DB_PATH", (dir / "orvanta.db").string()}, {"FIEL_MASTER_PASSWORD", "clave"}}, dir.path());
  }

  json::Json ok(std::vector<std::string> args) { return test::json_of_success(run(args)); }
};

TEST_F(BankCli, ParsesAStatementWithoutADatabase) {
  // The bytes are Latin-1 and the test passes `--encoding latin1`; it then expects "Día" and
  // "Depósito" back as text. The third row has no readable date, so two data rows give one parsed
  // row and one error.
  test::write_file(dir / "edo.csv",
                   "D\xED"
                   "a;Concepto;Importe\n15/01/2024;Dep\xF3sito;1.500,00\nmalo;x;y\n");
  // The mapping names the date column "Día". The amount "1.500,00" uses a decimal comma and must
  // read as 1500.0.
  const auto r = ok({"bank", "parse", (dir / "edo.csv").string(), "--preset", "generic_csv", "--mapping",
                     R"({"date_column": "Día"})", "--encoding", "latin1"});
  EXPECT_EQ(r["total_rows"], 2);
  ASSERT_EQ(r["rows"].size(), 1u);
  EXPECT_EQ(r["rows"][0]["date"], "2024-01-15");
  EXPECT_EQ(r["rows"][0]["amount"], 1500.0);
  EXPECT_EQ(r["rows"][0]["description"], "Depósito");
  EXPECT_EQ(r["errors"][0]["error"], "Fecha inválida");
  // `bank parse` works on the file alone and must not create the database.
  EXPECT_FALSE(std::filesystem::exists(dir / "orvanta.db"));
}

// A bank's own layout loads without a preset: its columns are found by their names, or given by role.
TEST_F(BankCli, LoadsAStatementOfNoPresetByItsColumns) {
  const std::string id = ok({"bank", "account", "add", "--name", "Operativa", "--account-number", "1"})["id"];
  // No preset is given. The thousands-separated credit is quoted because it contains commas, and
  // all three rows must parse with no errors.
  test::write_file(
      dir / "enero.csv",
      "Fecha,Cargo,Abono\n02/01/2024,,\"1,250,000.50\"\n05/01/2024,500.00,\n25/01/2024,10.00,\n");
  const auto load = ok({"bank", "load", "--cuenta", id, (dir / "enero.csv").string()});
  EXPECT_EQ(load["parsed_count"], 3);
  EXPECT_EQ(load["error_count"], 0);

  // Semicolon-separated, with column names the automatic detection is not expected to know, so the
  // roles are given with `--columnas`.
  test::write_file(dir / "febrero.csv", "Día;Retiros;Depósitos\n01/02/2024;;7\n");
  const auto parsed = ok({"bank", "parse", (dir / "febrero.csv").string(), "--columnas",
                          "fecha=Día,cargo=Retiros,abono=Depósitos,formato=DD/MM/YYYY"});
  // The 7 sits in the column given the credit role ("abono"), so it comes back as a credit of 7.0.
  EXPECT_EQ(parsed["rows"][0]["amount"], 7.0);
  EXPECT_EQ(parsed["rows"][0]["type"], "credit");

  // A role that names a column absent from the header fails with a nonzero exit and quotes the
  // missing name.
  const auto missing = run({"bank", "load", "--cuenta", id, (dir / "febrero.csv").string(), "--columnas",
                            "fecha=Fecha de operación"});
  EXPECT_NE(missing.exit_code, 0);
  EXPECT_NE(missing.err.find("No se encontró la columna de fecha «Fecha de operación»."), std::string::npos)
      << missing.err;
  // "dia" is not a known role, so the argument is refused as malformed.
  const auto wrong = run({"bank", "parse", (dir / "febrero.csv").string(), "--columnas", "dia=Día"});
  EXPECT_NE(wrong.exit_code, 0);
  EXPECT_NE(wrong.err.find("--columnas espera rol=columna"), std::string::npos) << wrong.err;
}

TEST_F(BankCli, AccountsLoadingMovementsReportAndMatching) {
  // An opening balance of 1000.456 is stored rounded to two decimals as the string "1000.46". The
  // currency defaults to MXN when none is given.
  const auto cuenta = ok({"bank", "account", "add", "--name", "Operativa", "--bank-name", "Banco",
                          "--account-number", "0123", "--opening-balance", "1000.456"});
  const std::string id = cuenta["id"];
  EXPECT_EQ(cuenta["opening_balance"], "1000.46");
  EXPECT_EQ(cuenta["currency"], "MXN");
  EXPECT_EQ(ok({"bank", "account", "list"}).size(), 1u);

  // The second row's amount "x" cannot be read, so the load keeps one movement and reports one
  // error.
  test::write_file(dir / "marzo.csv",
                   "Fecha,Concepto,Referencia,Importe,Saldo\n"
                   "10/03/2024,SPEI,6B9F3E2A-1C4D-4E5F-8A7B-9C0D1E2F3A4B,1160.00,2160.00\n"
                   "11/03/2024,Comisión,,x,\n");
  const auto load =
      ok({"bank", "load", "--cuenta", id, (dir / "marzo.csv").string(), "--preset", "generic_csv"});
  EXPECT_EQ(load["uploaded"], true);
  EXPECT_EQ(load["parsed_count"], 1);
  EXPECT_EQ(load["error_count"], 1);
  // The same file is reported as a duplicate even without a preset. With `--force` it is loaded
  // again.
  EXPECT_EQ(ok({"bank", "load", "--cuenta", id, (dir / "marzo.csv").string()})["duplicate"], true);
  EXPECT_EQ(ok({"bank", "load", "--cuenta", id, (dir / "marzo.csv").string(), "--preset", "generic_csv",
                "--force"})["parsed_count"],
            1);

  // Only one pending movement remains after the forced reload, so forcing replaces the earlier
  // load's movement rather than adding a second one.
  const auto movs = ok({"bank", "movements", "--cuenta", id, "--pendientes"});
  ASSERT_EQ(movs.size(), 1u);
  EXPECT_EQ(movs[0]["amount"], "1160.0");

  // The closing balance of 2160.0 equals the statement's last Saldo. It is not 1000.46 + 1160 =
  // 2160.46.
  const auto report = ok({"bank", "report", "--cuenta", id, "--mes", "3", "--anio", "2024"});
  EXPECT_EQ(report["period"]["opening_balance"], 1000.46);
  EXPECT_EQ(report["period"]["closing_balance"], 2160.0);
  EXPECT_EQ(report["summary"]["total_movements"], 1);

  // `match` requires a registered RFC. No CFDI exists, so the single movement ends as no_match and
  // `matches` is an empty JSON array.
  ok({"rfc", "add", "EKU9003173C9"});
  const auto match = ok({"match", "--rfc", "EKU9003173C9", "--tolerance-days", "0"});
  EXPECT_EQ(match["total_movements_processed"], 1);
  EXPECT_EQ(match["no_match"], 1);
  EXPECT_EQ(match["matches"], json::Json::array());
}

// What `bank parse` and `bank load` print of the same statement agrees, and neither prints a number a
// strict JSON reader refuses.
TEST_F(BankCli, ParseAndLoadPrintTheSameCounts) {
  // There are four rows: a debit of -500, a date that does not exist, an amount of 1e308 that is
  // out of range, and a credit of 200 whose description is UTF-8. Two rows parse and two are
  // errors.
  test::write_file(dir / "marzo.csv",
                   "Fecha,Concepto,Importe\n"
                   "10/03/2024,Retiro,-500\n"
                   "30/02/2024,Inexistente,10\n"
                   "11/03/2024,Enorme,1e308\n"
                   "12/03/2024,Dep\xC3\xB3sito,200\n");
  const auto parsed = ok({"bank", "parse", (dir / "marzo.csv").string(), "--preset", "generic_csv"});
  const std::string id = ok({"bank", "account", "add", "--name", "A", "--opening-balance", "1000"})["id"];
  // Called through `run` so that a failed load shows its stderr in the assertion message.
  const auto r =
      run({"bank", "load", "--cuenta", id, (dir / "marzo.csv").string(), "--preset", "generic_csv"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  const auto loaded = test::json_of_success(r);
  EXPECT_EQ(parsed["rows"].size(), 2u);
  EXPECT_EQ(parsed["rows"][0]["type"], "debit");
  EXPECT_EQ(parsed["error_count"], 2);
  EXPECT_EQ(loaded["parsed_count"], 2);
  // `parse` and `load` must report the same count and the same error list for the same file.
  EXPECT_EQ(loaded["error_count"], parsed["error_count"]);
  EXPECT_EQ(loaded["errors"], parsed["errors"]);
  EXPECT_EQ(parsed["errors"][0]["error"], "Fecha inexistente: 30/02/2024");
  EXPECT_EQ(parsed["errors"][1]["error"], "Monto fuera de rango: 1e308");
  const auto report = run({"bank", "report", "--cuenta", id, "--mes", "3", "--anio", "2024"});
  ASSERT_EQ(report.exit_code, 0) << report.err;
  // The closing balance is 1000 - 500 + 200 = 700; the rejected 1e308 row adds nothing.
  EXPECT_EQ(test::json_of_success(report)["period"]["closing_balance"], 700.0);
  // Strict JSON has no Infinity or NaN, so neither output may contain them.
  for (const std::string& out : {r.out, report.out}) {
    EXPECT_EQ(out.find("Infinity"), std::string::npos) << out;
    EXPECT_EQ(out.find("NaN"), std::string::npos) << out;
  }
}

TEST_F(BankCli, FailuresAndWrongCalls) {
  // The leading bytes make the parser refuse the file as an old binary format. They are padded
  // with 100 zero bytes.
  test::write_file(dir / "viejo.xls", std::string("\xD0\xCF\x11\xE0", 4) + std::string(100, '\0'));
  struct Case {
    std::vector<std::string> args;
    int exit_code;
    std::string err_contains;
  };
  // Exit code 1 marks failures found while running: an unreadable file, an unknown account or RFC,
  // or a database check whose name reaches stderr. Exit code 2 marks malformed arguments. The
  // `--mapping` cases point at a nonexistent a.csv, yet report the mapping, so arguments are
  // checked before the file is read. The load with account "x" names the account rather than the
  // binary file.
  const std::vector<Case> cases = {
      {{"bank", "parse", (dir / "viejo.xls").string()}, 1, "formato binario antiguo"},
      {{"bank", "parse", (dir / "no-existe.csv").string()}, 1, "No se pudo leer el archivo"},
      {{"bank", "parse"}, 2, "Se espera un solo archivo"},
      {{"bank", "parse", "a.csv", "--mapping", "[1]"}, 2, "--mapping debe ser un objeto JSON"},
      {{"bank", "parse", "a.csv", "--mapping", "{"}, 2, "--mapping debe ser un objeto JSON"},
      {{"bank", "load", "--cuenta", "x", (dir / "viejo.xls").string()}, 1, "Cuenta bancaria no encontrada."},
      {{"bank", "load", (dir / "viejo.xls").string()}, 2, "--cuenta"},
      {{"bank", "report", "--cuenta", "x", "--mes", "3", "--anio", "2024"}, 1, "Cuenta no encontrada."},
      {{"bank", "report", "--cuenta", "x", "--mes", "marzo", "--anio", "2024"},
       2,
       "--mes espera un número entero"},
      {{"bank", "account", "add", "--name", "A", "--opening-balance", "abc"},
       2,
       "--opening-balance espera un número"},
      {{"bank", "account", "add", "--name", "A", "--currency", "EUR"}, 1, "ck_bank_currency"},
      {{"match", "--rfc", "XAXX010101000"}, 1, "RFC XAXX010101000 no registrado."},
      {{"match", "--rfc", "X", "--tolerance-days", "1.5"}, 2, "--tolerance-days espera un número entero"},
      {{"match", "--rfc", "X", "--confidence-threshold", "-1"},
       2,
       "--confidence-threshold debe estar entre 0 y 1, no \"-1\"."},
      {{"match", "--rfc", "X", "--confidence-threshold", "1.01"},
       2,
       "--confidence-threshold debe estar entre 0 y 1, no \"1.01\"."},
      {{"match", "--rfc", "X", "--tolerance-days", "-5"},
       2,
       "--tolerance-days debe estar entre 0 y 366, no \"-5\"."},
      {{"match", "--rfc", "X", "--tolerance-days", "367"}, 2, "--tolerance-days debe estar entre 0 y 366"},
      {{"match", "--rfc", "X", "--tolerance-percent", "5"}, 2, "--tolerance-percent debe estar entre 0 y 1"},
      {{"match", "--rfc", "X", "--tolerance-percent", "-0.01"},
       2,
       "--tolerance-percent debe estar entre 0 y 1"},
      {{"match"}, 2, "--rfc"},
  };
  // Each case runs in its own process, but all cases share this test's database.
  for (const auto& c : cases) {
    const ProcessResult r = run(c.args);
    // `args[1]` is the subcommand, which identifies the failing case.
    EXPECT_EQ(r.exit_code, c.exit_code) << c.args[1] << ": " << r.err;
    EXPECT_NE(r.err.find(c.err_contains), std::string::npos) << r.err;
  }
}

}  // namespace
}  // namespace orvanta::cli
