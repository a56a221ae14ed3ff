/*
 * Tests the reconciliation service end to end on a temporary database: bank accounts, loading
 * statement files, movement listings, the monthly report and the status texts. Statements arrive
 * as raw bytes, either CSV text or a workbook built by test::xlsx_of_rows or test::zip_bytes. Each
 * load is checked across what it returns, the bank_uploads row it stores and the movements it
 * leaves. Helpers insert documents, matches, statuses and periods straight through the store, so
 * reports and reloads meet matches and closed periods without running the matcher.
 */
#include "app/core/bank/reconciliation_service.h"

#include <SQLiteCpp/Database.h>
#include <gtest/gtest.h>

#include <string>
#include <tuple>

#include "app/core/data/db.h"
#include "app/core/data/store.h"
#include "tests/support/test_support.h"
#include "tests/support/xlsx_fixture.h"

namespace orvanta::reconciliation_service {
namespace {

using test::TempDatabase;

// Dates are day/month/year, and Abono and Cargo become credit and debit. The third row, with no
// type and no balance, tests the defaults: a credit and an empty balance.
const std::string STATEMENT =
    "Fecha,Concepto,Referencia,Importe,Tipo,Saldo\n"
    "01/03/2024,Depósito,REF-1,1000.00,Abono,1000.00\n"
    "05/03/2024,Comisión,,15.50,Cargo,984.50\n"
    "06/03/2024,Sin tipo,,20,,\n";

std::int64_t count_rows(const char* table) {
  auto s = db::get_session();
  return *store::value<std::int64_t>(s.db(), std::string("SELECT COUNT(*) FROM ") + table);
}

// An income document dated 2024-03-01 with the given UUID and total; the report's
// matched_documents read this total back.
models::CfdiDocument insert_cfdi(const std::string& uuid, const std::string& total) {
  models::CfdiDocument d;
  d.uuid_cfdi = uuid;
  d.rfc_emisor = "EKU9003173C9";
  d.rfc_receptor = "URE180429TM6";
  d.total = total;
  d.fecha_emision = "2024-03-01T10:00:00";
  d.tipo_comprobante = "I";
  db::with_write_retry([&](db::Session& s) { store::insert(s.db(), d); });
  return d;
}

// match_type is left unset; the monthly report then shows it as "auto".
void insert_match(const std::string& movement_id, const std::string& doc_id, const std::string& amount) {
  models::ReconciliationMatch m;
  m.bank_movement_id = movement_id;
  m.cfdi_document_id = doc_id;
  m.amount_matched = amount;
  db::with_write_retry([&](db::Session& s) { store::insert(s.db(), m); });
}

// Sets the status directly, without the matcher, so listings and reports can be tested for each
// status.
void set_status(const std::string& movement_id, const std::string& status) {
  db::with_write_retry([&](db::Session& s) {
    store::Query(s.db(), "UPDATE bank_movements SET reconciliation_status = ? WHERE id = ?")
        .exec(status, movement_id);
  });
}

// The opening balance is stored as text rounded to two places, so 1234.567 becomes "1234.57".
// Without one it is "0.0", and the currency defaults to MXN. The listing is ordered by name.
TEST(Accounts, CreatesAndListsByName) {
  TempDatabase db;
  const auto a = crear_cuenta("Operativa", "Banco Uno", "123", "", "MXN", 1234.567);
  EXPECT_FALSE(a.id.empty());
  EXPECT_FALSE(a.created_at.empty());
  EXPECT_EQ(a.opening_balance, "1234.57");
  EXPECT_TRUE(a.is_active);
  const auto b = crear_cuenta("Nómina", "", "456");
  EXPECT_EQ(b.opening_balance, "0.0");
  EXPECT_EQ(b.currency, "MXN");
  const auto list = listar_cuentas();
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0].name, "Nómina");  // "N" before "O"
  EXPECT_EQ(list[1].name, "Operativa");
  EXPECT_EQ(list[1].bank_name, "Banco Uno");
}

// The table refuses a repeated account number, an empty one included, and a currency such as EUR;
// only A and D are stored.
TEST(Accounts, TheTableRulesRefuse) {
  TempDatabase db;
  crear_cuenta("A", "", "123");
  EXPECT_ANY_THROW(crear_cuenta("B", "", "123"));
  EXPECT_ANY_THROW(crear_cuenta("C", "", "789", "", "EUR"));
  crear_cuenta("D");
  EXPECT_ANY_THROW(crear_cuenta("E"));  // an empty number is a number like any other
  EXPECT_EQ(listar_cuentas().size(), 2u);
}

// Amounts and balances are normalized ("1000.00" to "1000.0", "15.50" to "15.5") and dates become
// ISO. Each movement takes the account's currency and points to its upload through
// upload_batch_id. The hash is the SHA-256 of the whole file in hex, 64 characters.
TEST(StatementLoading, StoresAnUploadWithItsMovements) {
  TempDatabase db;
  const auto a = crear_cuenta("Operativa", "", "1", "", "USD");
  const auto r = cargar_estado_cuenta(a.id, STATEMENT, "marzo.csv", "generic_csv");
  EXPECT_TRUE(r.uploaded);
  EXPECT_FALSE(r.duplicate);
  EXPECT_EQ(r.status, "completed");
  EXPECT_EQ(r.parsed_count, 3);
  EXPECT_EQ(r.error_count, 0);
  EXPECT_EQ(r.file_hash, sha256_hex(STATEMENT));
  EXPECT_EQ(r.file_hash.size(), 64u);

  const auto movs = listar_movimientos(a.id);
  ASSERT_EQ(movs.size(), 3u);
  EXPECT_EQ(movs[0].date, "2024-03-01");
  EXPECT_EQ(movs[0].amount, "1000.0");
  EXPECT_EQ(movs[0].type, "credit");
  EXPECT_EQ(movs[0].balance, "1000.0");
  EXPECT_EQ(movs[0].reference, "REF-1");
  EXPECT_EQ(movs[0].currency, "USD");
  EXPECT_EQ(movs[0].reconciliation_status, "unreconciled");
  EXPECT_EQ(movs[1].type, "debit");
  EXPECT_EQ(movs[1].amount, "15.5");
  EXPECT_EQ(movs[2].type, "credit");  // a row without a type
  EXPECT_EQ(movs[2].balance, "");

  auto s = db::get_session();
  const auto up = store::find_one<models::BankUpload>(s.db(), "WHERE bank_account_id = ?", a.id);
  ASSERT_TRUE(up);
  EXPECT_EQ(up->status, "completed");
  EXPECT_EQ(up->row_count, 3);
  EXPECT_EQ(up->file_name, "marzo.csv");
  // The size recorded is the byte length of the content passed in.
  EXPECT_EQ(up->file_size_bytes, static_cast<std::int64_t>(STATEMENT.size()));
  EXPECT_EQ(up->error_details, "[]");
  EXPECT_EQ(up->column_mapping, "{}");
  EXPECT_EQ(movs[0].upload_batch_id, up->id);
}

// Duplicates are found by the file's hash across all accounts. A second load, in the same account
// or another, stores nothing and offers a forced reload instead.
TEST(StatementLoading, TheSameBytesAreADuplicateInAnyAccount) {
  TempDatabase db;
  const auto a = crear_cuenta("A", "", "1");
  const auto b = crear_cuenta("B", "", "2");
  ASSERT_TRUE(cargar_estado_cuenta(a.id, STATEMENT, "x.csv", "generic_csv").uploaded);
  for (const auto& cuenta : {a.id, b.id}) {
    const auto r = cargar_estado_cuenta(cuenta, STATEMENT, "x.csv", "generic_csv");
    EXPECT_FALSE(r.uploaded);
    EXPECT_TRUE(r.duplicate);
    EXPECT_TRUE(r.can_force);
    EXPECT_EQ(r.force_url, "?force=true");
    EXPECT_EQ(r.file_hash, sha256_hex(STATEMENT));
    EXPECT_EQ(r.parsed_count, 0);
  }
  EXPECT_EQ(count_rows("bank_uploads"), 1);
  EXPECT_EQ(count_rows("bank_movements"), 3);
  EXPECT_TRUE(listar_movimientos(b.id).empty());
}

// A forced reload replaces the earlier upload with the same hash. Its movements go with their
// matches and come back unreconciled under new ids, while documents and a movement entered without
// an upload are kept.
TEST(StatementLoading, AForcedReloadReplacesTheUploadAndDropsItsMatches) {
  TempDatabase db;
  const auto a = crear_cuenta("A", "", "1");
  cargar_estado_cuenta(a.id, STATEMENT, "x.csv", "generic_csv");
  const auto before = listar_movimientos(a.id);
  const auto doc = insert_cfdi("6B9F3E2A-1C4D-4E5F-8A7B-9C0D1E2F3A4B", "1000.00");
  insert_match(before[0].id, doc.id, "1000.0");
  set_status(before[0].id, "reconciled");
  // A movement loaded by hand (no upload) survives.
  models::BankMovement manual;
  manual.bank_account_id = a.id;
  manual.date = "2024-02-01";
  manual.amount = "5";
  manual.type = "credit";
  db::with_write_retry([&](db::Session& s) { store::insert(s.db(), manual); });

  // The sixth argument forces the load; the nullopt before it leaves the column mapping at its
  // default.
  const auto r = cargar_estado_cuenta(a.id, STATEMENT, "x.csv", "generic_csv", std::nullopt, true);
  EXPECT_TRUE(r.uploaded);
  EXPECT_FALSE(r.duplicate);
  EXPECT_EQ(r.parsed_count, 3);
  // Only one upload remains: the replaced one is removed, not kept beside the new one.
  EXPECT_EQ(count_rows("bank_uploads"), 1);
  EXPECT_EQ(count_rows("reconciliation_matches"), 0);
  EXPECT_EQ(count_rows("cfdi_documents"), 1);
  const auto after = listar_movimientos(a.id);
  ASSERT_EQ(after.size(), 4u);
  for (const auto& m : after) {
    EXPECT_EQ(m.reconciliation_status, "unreconciled");
    // before was read ahead of the manual insert, so the kept manual movement passes this check
    // too.
    for (const auto& old : before) EXPECT_NE(m.id, old.id);
  }
}

// The bytes start with a header the loader cannot read as a statement. The load fails with a
// message naming .xls, and no upload is stored.
TEST(StatementLoading, AnUnreadableFileFailsBeforeAForcedReloadDeletesAnything) {
  TempDatabase db;
  const auto a = crear_cuenta("A", "", "1");
  const std::string ole = std::string("\xD0\xCF\x11\xE0", 4) + std::string(508, '\0');
  EXPECT_NE(
      test::failure_of([&] { cargar_estado_cuenta(a.id, ole, "viejo.xls", "generic_csv"); }).find(".xls"),
      std::string::npos);
  EXPECT_EQ(count_rows("bank_uploads"), 0);
}

// An unknown account fails with a ValueError and leaves no upload behind.
TEST(StatementLoading, UnknownAccount) {
  TempDatabase db;
  EXPECT_EQ(test::failure_of([] { cargar_estado_cuenta("no-existe", STATEMENT, "x.csv", "generic_csv"); }),
            "ValueError: Cuenta bancaria no encontrada.");
  EXPECT_EQ(count_rows("bank_uploads"), 0);
}

// With skip_rows 0 the first data line is row 1, so the 15 bad lines are rows 2 to 16. The result
// returns the first 10 errors while the upload keeps all 15. The result's status reads completed,
// but the stored one reads completed_with_errors. The mapping is stored as dumped JSON.
TEST(StatementLoading, FifteenErrorsKeepTenAndStoreAll) {
  TempDatabase db;
  const auto a = crear_cuenta("A", "", "1");
  std::string csv = "Fecha,Importe\n01/03/2024,10\n";
  for (int i = 0; i < 15; ++i) csv += "01/03/2024,x" + std::to_string(i) + "\n";
  const json::Json mapping = {{"skip_rows", 0}};
  const auto r = cargar_estado_cuenta(a.id, csv, "e.csv", "generic_csv", mapping);
  EXPECT_TRUE(r.uploaded);
  EXPECT_EQ(r.status, "completed");
  EXPECT_EQ(r.parsed_count, 1);
  EXPECT_EQ(r.error_count, 15);
  ASSERT_EQ(r.errors.size(), 10u);
  EXPECT_EQ(r.errors[0].row, 2);
  EXPECT_EQ(r.errors[9].row, 11);
  auto s = db::get_session();
  const auto up = store::find_one<models::BankUpload>(s.db(), "WHERE bank_account_id = ?", a.id);
  ASSERT_TRUE(up);
  EXPECT_EQ(up->status, "completed_with_errors");
  const auto details = json::parse(up->error_details);
  ASSERT_EQ(details.size(), 15u);
  EXPECT_EQ(details[14]["row"], 16);
  EXPECT_EQ(details[14]["error"], "Monto inválido");
  EXPECT_EQ(up->column_mapping, "{\"skip_rows\": 0}");
}

// A row whose date and amount are both unreadable counts two errors; the upload is stored even
// when no movement is.
TEST(StatementLoading, AllRowsBadStillStoresTheUpload) {
  TempDatabase db;
  const auto a = crear_cuenta("A", "", "1");
  const auto r = cargar_estado_cuenta(a.id, "Fecha,Importe\nx,y\n", "e.csv", "generic_csv");
  EXPECT_TRUE(r.uploaded);
  EXPECT_EQ(r.status, "completed");
  EXPECT_EQ(r.parsed_count, 0);
  EXPECT_EQ(r.error_count, 2);
  EXPECT_EQ(count_rows("bank_uploads"), 1);
  EXPECT_EQ(count_rows("bank_movements"), 0);
}

// In a workbook an empty amount cell becomes a credit of "0", while a row with no date is an
// error.
TEST(StatementLoading, AWorkbookRowWithADateButNoAmountIsACreditOfZero) {
  TempDatabase db;
  test::TempDir dir;
  const auto a = crear_cuenta("A", "", "1");
  const auto bytes = test::xlsx_of_rows(dir, {{"Fecha", "Importe"}, {"02/03/2024", ""}, {"", "70"}});
  const auto r = cargar_estado_cuenta(a.id, bytes, "e.xlsx", "generic_csv");
  EXPECT_EQ(r.parsed_count, 1);
  EXPECT_EQ(r.error_count, 1);  // the row without a date cannot be stored: it says so
  ASSERT_EQ(r.errors.size(), 1u);
  EXPECT_EQ(r.errors[0].row, 2);
  EXPECT_EQ(r.errors[0].error, "Fecha inválida");
  const auto movs = listar_movimientos(a.id);
  ASSERT_EQ(movs.size(), 1u);
  EXPECT_EQ(movs[0].amount, "0");
  EXPECT_EQ(movs[0].type, "credit");
}

// The dump of a JSON value has no number a strict reader refuses.
void expect_strict_json(const std::string& text, const std::string& what) {
  // A plain substring search, so any of these four spellings anywhere in the text, even inside a
  // string, fails the check.
  for (const char* bad : {"Infinity", "NaN", "inf", "nan"})
    EXPECT_EQ(text.find(bad), std::string::npos) << what << ": " << bad << " in " << text.substr(0, 400);
}

// The rows of a statement that should be errors, in text and in a workbook: what the parse counts,
// what the load returns, what the upload stores and what lands in the movements are the same numbers.
TEST(StatementLoading, CountsAgreeBetweenTheParseTheLoadTheUploadAndTheMovements) {
  TempDatabase db;
  test::TempDir dir;
  // There are nine data rows. The withdrawal and the deposit parse. The seven errors, in row
  // order, are the three impossible dates, the 1e308 amount, the unreadable amount and the two
  // unreadable dates.
  const std::vector<std::vector<std::string>> rows = {
      {"Fecha", "Concepto", "Importe"},
      {"10/03/2024", "Retiro", "-500"},
      {"30/02/2024", "Inexistente", "10"},
      {"31/04/2024", "Inexistente", "10"},
      {"29/02/2023", "Inexistente", "10"},
      {"11/03/2024", "Enorme", "1e308"},
      {"12/03/2024", "Ilegible", "abc"},
      {"ayer", "Ilegible", "20"},
      {"", "Sin fecha", "30"},
      {"13/03/2024", "Depósito", "200"},
  };
  std::string csv;
  for (const auto& r : rows) csv += r[0] + "," + r[1] + "," + r[2] + "\n";
  struct Case {
    const char* what;
    std::string bytes;
  };
  // The same rows as CSV text and as a workbook, each loaded into its own account with an opening
  // balance of 1000.
  const Case cases[] = {{"text", csv}, {"workbook", test::xlsx_of_rows(dir, rows)}};
  int n = 0;
  for (const auto& c : cases) {
    const auto cuenta = crear_cuenta(c.what, "", std::to_string(++n), "", "MXN", 1000.0);
    const auto parsed = bank_parser::parse_bank_file(c.bytes, std::string("generic_csv"));
    const auto r = cargar_estado_cuenta(cuenta.id, c.bytes, "marzo", "generic_csv");
    EXPECT_EQ(parsed.rows.size(), 2u) << c.what;
    EXPECT_EQ(parsed.error_count(), 7) << c.what;
    EXPECT_EQ(r.parsed_count, static_cast<std::int64_t>(parsed.rows.size())) << c.what;
    EXPECT_EQ(r.error_count, parsed.error_count()) << c.what;
    auto s = db::get_session();
    const auto up = store::find_one<models::BankUpload>(s.db(), "WHERE bank_account_id = ?", cuenta.id);
    ASSERT_TRUE(up) << c.what;
    EXPECT_EQ(up->parsed_count, r.parsed_count) << c.what;
    EXPECT_EQ(up->error_count, r.error_count) << c.what;
    EXPECT_EQ(json::parse(up->error_details).size(), static_cast<std::size_t>(r.error_count)) << c.what;
    EXPECT_EQ(up->row_count, 9) << c.what;
    const auto movs = listar_movimientos(cuenta.id);
    EXPECT_EQ(static_cast<std::int64_t>(movs.size()), r.parsed_count) << c.what;
    std::vector<std::string> errors;
    for (const auto& e : json::parse(up->error_details)) errors.push_back(e["error"]);
    // The out-of-range amount is echoed as the reader saw it: 1e308 from the text, 1e+308 from the
    // workbook.
    const std::vector<std::string> want = {
        "Fecha inexistente: 30/02/2024",
        "Fecha inexistente: 31/04/2024",
        "Fecha inexistente: 29/02/2023",
        std::string("Monto fuera de rango: ") + (c.bytes == csv ? "1e308" : "1e+308"),
        "Monto inválido",
        "Fecha inválida",
        "Fecha inválida",
    };
    EXPECT_EQ(errors, want) << c.what;

    // The withdrawal is a debit, so the month closes 500 down and 200 up.
    ASSERT_EQ(movs.size(), 2u) << c.what;
    EXPECT_EQ(movs[0].type, "debit") << c.what;
    EXPECT_EQ(movs[0].amount, "500.0") << c.what;
    // Closing 700 is the account's opening 1000 less the 500 debit plus the 200 credit, with no
    // earlier movement or period to change the opening.
    const auto report = generate_monthly_report(cuenta.id, 3, 2024);
    EXPECT_EQ(report.period["total_debits"], 500.0) << c.what;
    EXPECT_EQ(report.period["total_credits"], 200.0) << c.what;
    EXPECT_EQ(report.period["closing_balance"], 700.0) << c.what;
    // The impossible days are in no month: none of them turns up in February or April either.
    EXPECT_EQ(generate_monthly_report(cuenta.id, 2, 2024).summary["total_movements"], 0) << c.what;
    EXPECT_EQ(generate_monthly_report(cuenta.id, 4, 2024).summary["total_movements"], 0) << c.what;
    // Neither the report, the load result nor the stored error list may carry a non-finite number,
    // even with 1e308 in the input.
    expect_strict_json(json::dump(report.to_json()), c.what);
    expect_strict_json(json::dump(r.to_json()), c.what);
    expect_strict_json(up->error_details, c.what);
  }
}

// A statement of nothing but garbage: the upload keeps the first errors and says how many more there
// were; the count is the whole one.
TEST(StatementLoading, AGarbageStatementStoresABoundedErrorList) {
  // 200,000 lines of "x" give 400,000 errors, a date and an amount for each. The stored list keeps
  // MAX_KEPT_ERRORS of them plus one closing entry and stays under 100,000 bytes, while the result
  // returns ERRORS_RETURNED.
  TempDatabase db;
  const auto a = crear_cuenta("A", "", "1");
  std::string content = "Fecha,Importe\n";
  constexpr std::int64_t lines = 200'000;
  for (std::int64_t i = 0; i < lines; ++i) content += "x\n";
  const auto r = cargar_estado_cuenta(a.id, content, "basura.csv", "generic_csv");
  EXPECT_TRUE(r.uploaded);
  EXPECT_EQ(r.parsed_count, 0);
  EXPECT_EQ(r.error_count, 2 * lines);
  EXPECT_EQ(r.errors.size(), ERRORS_RETURNED);
  auto s = db::get_session();
  const auto up = store::find_one<models::BankUpload>(s.db(), "WHERE bank_account_id = ?", a.id);
  ASSERT_TRUE(up);
  EXPECT_EQ(up->error_count, 2 * lines);
  EXPECT_EQ(up->row_count, lines);
  EXPECT_LT(up->error_details.size(), 100'000u);
  const auto details = json::parse(up->error_details);
  ASSERT_EQ(details.size(), bank_parser::MAX_KEPT_ERRORS + 1);
  EXPECT_EQ(details[0]["row"], 1);
  EXPECT_EQ(details[0]["error"], "Fecha inválida");
  // The omitted count is the total less what was kept: 400,000 - MAX_KEPT_ERRORS.
  const auto omitted = 2 * lines - static_cast<std::int64_t>(bank_parser::MAX_KEPT_ERRORS);
  EXPECT_EQ(details.back()["omitted"], omitted);
  EXPECT_EQ(details.back()["error"], "Y " + std::to_string(omitted) + " errores más, no guardados");
}

// A workbook of a few KB whose one long shared string fills the description of 10,000 rows (10 GB as
// copies; the sheet stays below the size from which its compression ratio is checked): refused with
// the reader's message, and nothing stored.
TEST(StatementLoading, AWorkbookThatExpandsWithoutMeasureIsRefused) {
  TempDatabase db;
  const auto a = crear_cuenta("A", "", "1");
  const std::string main = "http://schemas.openxmlformats.org/spreadsheetml/2006/main";
  const std::string rel = "http://schemas.openxmlformats.org/officeDocument/2006/relationships";
  // Header and dates are inline strings; each row's description cell points to shared string 0,
  // the million-character one.
  std::string sheet =
      "<worksheet xmlns=\"" + main + "\"><sheetData><row>" +
      R"(<c t="inlineStr"><is><t>Fecha</t></is></c><c t="inlineStr"><is><t>Concepto</t></is></c>)"
      R"(<c t="inlineStr"><is><t>Importe</t></is></c></row>)";
  for (int i = 0; i < 10'000; ++i)
    sheet +=
        R"(<row><c t="inlineStr"><is><t>01/03/2024</t></is></c><c t="s"><v>0</v></c><c><v>1</v></c></row>)";
  sheet += "</sheetData></worksheet>";
  // Compression level 9 keeps the archive under 200,000 bytes, which the assertion checks, so the
  // refusal cannot come from the file's size.
  const std::string bytes = test::zip_bytes(
      {{"xl/workbook.xml", "<workbook xmlns=\"" + main + "\" xmlns:r=\"" + rel +
                               R"("><sheets><sheet name="H" sheetId="1" r:id="rId1"/></sheets></workbook>)"},
       {"xl/_rels/workbook.xml.rels",
        R"(<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships"><Relationship Id="rId1" Type=")" +
            rel + R"(/worksheet" Target="worksheets/sheet1.xml"/><Relationship Id="rId2" Type=")" + rel +
            R"(/sharedStrings" Target="sharedStrings.xml"/></Relationships>)"},
       {"xl/sharedStrings.xml",
        "<sst xmlns=\"" + main + "\"><si><t>" + std::string(1'000'000, 'a') + "</t></si></sst>"},
       {"xl/worksheets/sheet1.xml", sheet}},
      9);
  ASSERT_LT(bytes.size(), 200'000u);
  const std::string msg =
      test::failure_of([&] { cargar_estado_cuenta(a.id, bytes, "bomba.xlsx", "generic_csv"); });
  // The failure names repeated shared strings, and no upload or movement is written.
  EXPECT_NE(msg.find("repiten textos compartidos"), std::string::npos) << msg;
  EXPECT_EQ(count_rows("bank_uploads"), 0);
  EXPECT_EQ(count_rows("bank_movements"), 0);
}

// Without an account, or with an empty id, every account's movements are listed by date. The
// pending listing of one account leaves out reconciled movements but keeps partially_reconciled
// ones.
TEST(Movements, FilterAndOrder) {
  TempDatabase db;
  const auto a = crear_cuenta("A", "", "1");
  const auto b = crear_cuenta("B", "", "2");
  cargar_estado_cuenta(a.id, "Fecha,Importe\n05/03/2024,1\n01/03/2024,2\n", "a.csv", "generic_csv");
  cargar_estado_cuenta(b.id, "Fecha,Importe\n03/03/2024,3\n", "b.csv", "generic_csv");
  const auto all = listar_movimientos();
  ASSERT_EQ(all.size(), 3u);
  EXPECT_EQ(all[0].date, "2024-03-01");
  EXPECT_EQ(all[1].date, "2024-03-03");
  EXPECT_EQ(all[2].date, "2024-03-05");
  EXPECT_EQ(listar_movimientos(std::string()).size(), 3u);
  set_status(all[0].id, "reconciled");
  set_status(all[2].id, "partially_reconciled");
  const auto pending = listar_movimientos(a.id, true);
  ASSERT_EQ(pending.size(), 1u);
  EXPECT_EQ(pending[0].id, all[2].id);
}

// The view's lean listing reads fewer columns, never other rows or another order.
TEST(Movements, TheViewsLinesAreTheRecordsOwnRowsAndOrder) {
  TempDatabase db;
  const auto a = crear_cuenta("A", "", "1");
  const auto b = crear_cuenta("B", "", "2");
  cargar_estado_cuenta(a.id,
                       "Fecha,Concepto,Importe,Referencia\n05/03/2024,Renta,1,R-1\n01/03/2024,,2,\n"
                       "01/03/2024,Luz,-3.5,R-3\n",
                       "a.csv", "generic_csv",
                       json::Json{{"description_column", "Concepto"}, {"reference_column", "Referencia"}});
  cargar_estado_cuenta(b.id, "Fecha,Importe\n03/03/2024,3\n", "b.csv", "generic_csv");
  using Line = std::tuple<std::string, std::string, std::optional<std::string>, std::string, std::string,
                          std::optional<std::string>, std::string>;
  // Copies each view into an owned string, so the collected lines do not depend on the buffers the
  // views point into.
  const auto own = [](const std::optional<std::string_view>& v) -> std::optional<std::string> {
    if (!v) return std::nullopt;
    return std::string(*v);
  };
  // Account a, account b, no account and an empty id; the last two mean all accounts, as in
  // FilterAndOrder.
  for (const std::optional<std::string>& cuenta :
       {std::optional<std::string>(a.id), std::optional<std::string>(b.id), std::optional<std::string>(),
        std::optional<std::string>("")}) {
    std::vector<Line> lines, expected;
    recorrer_lineas_movimientos(cuenta, [&](const MovementLine& l) {
      lines.emplace_back(std::string(l.id), std::string(l.date), own(l.description), std::string(l.amount),
                         std::string(l.type), own(l.reference), std::string(l.reconciliation_status));
    });
    for (const auto& w : listar_movimientos(cuenta))
      expected.emplace_back(w.id, w.date, w.description, w.amount, w.type, w.reference,
                            w.reconciliation_status);
    EXPECT_EQ(lines, expected) << cuenta.value_or("(todas)");
  }
  // The view orders by date, not by file order: 05/03 came first in the file yet is listed last,
  // after both 01/03 movements.
  std::vector<std::string> dates;
  recorrer_lineas_movimientos(a.id, [&](const MovementLine& l) { dates.emplace_back(l.date); });
  EXPECT_EQ(dates, (std::vector<std::string>{"2024-03-01", "2024-03-01", "2024-03-05"}));
}

// period_start is the first of the end date's month, from its first eight characters: "2024-02-29"
// gives "2024-02-01".
void insert_period(const std::string& cuenta, const std::string& end, const std::string& status,
                   const models::Text& closing) {
  models::ReconciliationPeriod p;
  p.bank_account_id = cuenta;
  p.period_start = end.substr(0, 8) + "01";
  p.period_end = end;
  p.status = status;
  p.closing_balance = closing;
  db::with_write_retry([&](db::Session& s) { store::insert(s.db(), p); });
}

// With no movements and no period, opening and closing are the account's own opening balance, and
// the rate is 0.
TEST(MonthlyReport, AMonthWithoutMovements) {
  TempDatabase db;
  const auto a = crear_cuenta("A", "Banco", "1", "", "MXN", 1000.0);
  const auto r = generate_monthly_report(a.id, 2, 2024);
  EXPECT_EQ(r.period["opening_balance"], 1000.0);
  EXPECT_EQ(r.period["closing_balance"], 1000.0);
  EXPECT_EQ(r.period["total_debits"], 0.0);
  EXPECT_EQ(r.summary["reconciliation_rate"], 0.0);
  EXPECT_EQ(r.summary["total_movements"], 0);
  EXPECT_TRUE(r.movements.empty());
  EXPECT_EQ(r.account["name"], "A");
  EXPECT_EQ(r.account["bank_name"], "Banco");
}

// The opening balance comes from the latest closed period ending by the month's last day, if that
// period has a closing balance. Otherwise it is the balance of the last movement before the month,
// here 500.0 from February 28, rather than the account's 1000.
TEST(MonthlyReport, OpeningBalanceFromAClosedPeriodBeforeAnEarlierMovement) {
  TempDatabase db;
  const auto a = crear_cuenta("A", "", "1", "", "MXN", 1000.0);
  cargar_estado_cuenta(a.id, "Fecha,Importe,Saldo\n28/02/2024,1,500.0\n", "feb.csv", "generic_csv");
  // Without a period, the earlier movement's balance.
  EXPECT_EQ(generate_monthly_report(a.id, 3, 2024).period["opening_balance"], 500.0);
  // An open period, a closed one without closing balance and one ending after the month do not count.
  insert_period(a.id, "2024-02-29", "open", "111.0");
  insert_period(a.id, "2024-01-31", "closed", std::nullopt);
  insert_period(a.id, "2024-04-30", "closed", "999.0");
  EXPECT_EQ(generate_monthly_report(a.id, 3, 2024).period["opening_balance"], 500.0);
  insert_period(a.id, "2023-12-31", "closed", "700.0");
  // The latest closed period ending by the month's last day is the empty one: the movement decides.
  EXPECT_EQ(generate_monthly_report(a.id, 3, 2024).period["opening_balance"], 500.0);
  // A period ending on the month's own last day counts, and wins over the movement.
  insert_period(a.id, "2024-03-31", "closed", "750.25");
  EXPECT_EQ(generate_monthly_report(a.id, 3, 2024).period["opening_balance"], 750.25);
}

TEST(MonthlyReport, TotalsRateAndClosingBalance) {
  TempDatabase db;
  const auto a = crear_cuenta("A", "", "1", "", "MXN", 100.0);
  cargar_estado_cuenta(a.id,
                       "Fecha,Importe,Tipo,Saldo\n"
                       "29/02/2024,10.10,Abono,\n"
                       "01/02/2024,20.20,Cargo,\n"
                       "31/01/2024,99,Abono,1.0\n"
                       "01/03/2024,5,Abono,\n",
                       "feb.csv", "generic_csv");
  const auto movs = listar_movimientos(a.id);
  const auto doc = insert_cfdi("6B9F3E2A-1C4D-4E5F-8A7B-9C0D1E2F3A4B", "10.10");
  const auto other = insert_cfdi("7B9F3E2A-1C4D-4E5F-8A7B-9C0D1E2F3A4B", "3");
  const std::string feb29 = movs[2].id;  // by date: 31/01, 01/02, 29/02, 01/03
  insert_match(feb29, doc.id, "10.10");
  insert_match(feb29, other.id, "3");
  set_status(feb29, "reconciled");
  const auto r = generate_monthly_report(a.id, 2, 2024);
  EXPECT_EQ(r.period["opening_balance"], 1.0);
  EXPECT_EQ(r.period["total_credits"], 10.1);
  EXPECT_EQ(r.period["total_debits"], 20.2);
  // The last movement has no balance: opening + credits - debits.
  EXPECT_EQ(r.period["closing_balance"], -9.1);
  EXPECT_EQ(r.summary["total_movements"], 2);
  // The rate is reconciled movements over all, 1 of 2. The reconciled amount adds the matches'
  // amounts, 10.10 + 3, rather than the movement's own amount.
  EXPECT_EQ(r.summary["reconciled_count"], 1);
  EXPECT_EQ(r.summary["reconciled_amount"], 13.1);  // both matches of the reconciled movement
  EXPECT_EQ(r.summary["unreconciled_amount"], 20.2);
  EXPECT_EQ(r.summary["reconciliation_rate"], 0.5);
  ASSERT_EQ(r.movements.size(), 2u);
  EXPECT_EQ(r.movements[0]["date"], "2024-02-01");
  // A movement without a balance shows null in the report.
  EXPECT_EQ(r.movements[0]["balance"], nullptr);
  EXPECT_EQ(r.movements[1]["matched_documents"].size(), 2u);
  EXPECT_EQ(r.movements[1]["matched_documents"][0]["total"], 10.1);
  EXPECT_EQ(r.movements[1]["matched_documents"][0]["match_type"], "auto");
  // December ends on the 31st.
  EXPECT_EQ(generate_monthly_report(a.id, 12, 2023).summary["total_movements"], 0);
  // Only the January 31 movement falls in January.
  EXPECT_EQ(generate_monthly_report(a.id, 1, 2024).summary["total_movements"], 1);
}

// An unknown account id gives its own ValueError once month and year are valid.
TEST(MonthlyReport, Failures) {
  TempDatabase db;
  const auto a = crear_cuenta("A", "", "1");
  EXPECT_EQ(test::failure_of([] { generate_monthly_report("x", 3, 2024); }),
            "ValueError: Cuenta no encontrada.");
  // The month is checked before the account is looked up, and named before the year.
  const struct {
    std::string cuenta;
    int mes, anio;
    std::string failure;
  } cases[] = {
      {a.id, 0, 2024, "ValueError: Mes inválido: 0 (debe ser de 1 a 12)."},
      {a.id, 13, 2024, "ValueError: Mes inválido: 13 (debe ser de 1 a 12)."},
      {"x", 13, 0, "ValueError: Mes inválido: 13 (debe ser de 1 a 12)."},
      {a.id, 3, 0, "ValueError: Año inválido: 0."},
      {a.id, 3, 10000, "ValueError: Año inválido: 10000."},
  };
  // Valid years run from 1 to 9999; 0 and 10000 are refused with the year in the message.
  for (const auto& c : cases)
    EXPECT_EQ(test::failure_of([&] { generate_monthly_report(c.cuenta, c.mes, c.anio); }), c.failure)
        << c.mes << "/" << c.anio;
  // The first and last years a date's text can hold.
  EXPECT_EQ(generate_monthly_report(a.id, 1, 1).summary["total_movements"], 0);
  EXPECT_EQ(generate_monthly_report(a.id, 12, 9999).summary["total_movements"], 0);
}

// The stored texts of the statuses, both ways; any other text is no status.
TEST(ReconciliationStatusText, RoundTripsAndRefusesOtherTexts) {
  const std::pair<ReconciliationStatus, std::string> cases[] = {
      {ReconciliationStatus::unreconciled, "unreconciled"},
      {ReconciliationStatus::partially_reconciled, "partially_reconciled"},
      {ReconciliationStatus::reconciled, "reconciled"},
  };
  for (const auto& [status, text] : cases) {
    EXPECT_EQ(to_text(status), text);
    EXPECT_EQ(status_of(text), status) << text;
  }
  // Case, a trailing space and a mere prefix are all refused, so a status is recognized only by
  // its whole stored text.
  for (const char* other : {"", "Reconciled", "reconciled ", "partially"})
    EXPECT_EQ(status_of(other), std::nullopt) << other;
}

}  // namespace
}  // namespace orvanta::reconciliation_service
