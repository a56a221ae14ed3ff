/*
 * Exercises the bank statement parser from its smallest rules upward: column-name normalization
 * and lookup, delimiter detection, CSV tokenizing, amount, date and type parsing, and then whole
 * files through parse_bank_file in text and workbook form. The detail tests call one helper at a
 * time with a table of inputs and expected outputs, so each row states one rule. The BankParser
 * tests check how those rules combine into rows, per-row error messages and row numbers. Workbooks
 * are built in a temporary directory with the fixture helpers, and one test converts a CSV with an
 * installed spreadsheet program and skips itself when that program is absent.
 */
#include "app/core/bank/bank_parser.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <string>

#include "app/core/base/xlsx.h"
#include "tests/support/test_support.h"
#include "tests/support/xlsx_fixture.h"

namespace orvanta::bank_parser {
namespace {

using detail::Value;
using test::TempDir;

// Renders an optional amount for failure messages, so a case that parsed when it should not shows
// the number it got instead of a bare boolean mismatch.
std::string show(const std::optional<double>& d) { return d ? std::to_string(*d) : "<absent>"; }

// The cases show normalize_col lowercasing, folding accented letters to plain ones, trimming outer
// spaces and dropping symbols such as parentheses and dollar signs, while slashes, underscores,
// hyphens, digits and inner spaces stay; "Importe ($)" loses both the symbols and the space before
// them. A name made only of dropped characters becomes empty.
TEST(BankParserRules, NormalizesColumnNames) {
  const std::pair<const char*, const char*> cases[] = {
      {"Día", "dia"},
      {"Concepto / Referencia", "concepto / referencia"},
      {"Importe ($)", "importe"},
      {"  AÑO_Fiscal-2 ", "ano_fiscal-2"},
      {"\xEF\xBB\xBF"
       "Fecha",
       "fecha"},                     // the byte-order mark goes
      {"Fe\xEF\xBF\xBDha", "feha"},  // and so does the replacement character
      {"$$$", ""},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(detail::normalize_col(in), want) << in;
}

// A header matches when its normalized name and the wanted name contain one another in either
// direction: "Fecha" finds "Fecha de operación", and "Concepto / Referencia" stops at the earlier
// "Referencia" column rather than reaching its exact twin at index 3. A name that normalizes to
// empty matches only a header whose own text is exactly that name.
TEST(BankParserRules, FindsColumnsByNormalizedNameInHeaderOrder) {
  const std::vector<std::string> headers = {"", "Referencia", "Fecha de operación", "Concepto / Referencia",
                                            "$$$"};
  struct Case {
    const char* name;
    std::optional<std::size_t> want;
  };
  const Case cases[] = {
      {"Fecha", 2},                  // contained in a longer name
      {"Concepto / Referencia", 1},  // contains "referencia", which comes first
      {"dia", std::nullopt},
      {"$$$", 4},  // normalizes to nothing: only the exact name
      {"", 0},     // normalizes to nothing: only the column named exactly so
  };
  for (const auto& c : cases) EXPECT_EQ(detail::get_col(headers, c.name), c.want) << c.name;
  // A repeated name reads its later column.
  EXPECT_EQ(detail::get_col({"Importe", "Fecha", "Importe"}, "Importe"), 2u);
}

// Keywords are tried in the order given, and the original header text of the first column
// containing one is returned, so "concepto" wins over "detalle" even though the Detalle column
// comes first. No match anywhere gives nullopt.
TEST(BankParserRules, AutodetectGivesKeywordOrderPriority) {
  const std::vector<std::string> headers = {"Detalle", "Concepto del movimiento", "Tipo"};
  EXPECT_EQ(detail::autodetect_col(headers, {"concepto", "descripcion", "detalle"}),
            "Concepto del movimiento");
  EXPECT_EQ(detail::autodetect_col(headers, {"saldo", "balance"}), std::nullopt);
  // Containment one way only: the column must contain the keyword.
  EXPECT_EQ(detail::autodetect_col({"Ti"}, {"tipo"}), std::nullopt);
}

// Only the first line is counted: the first case has more commas in its second line but two
// semicolons in its first, so the semicolon wins. A tab wins only when it strictly outnumbers the
// others ("a\tb\tc;d" has two tabs and one semicolon); every tie, and a line with no delimiter at
// all, falls back to the comma.
TEST(BankParserRules, DetectsTheDelimiterFromTheFirstLine) {
  const std::pair<const char*, char> cases[] = {
      {"Fecha;Concepto;Importe\n1,2,3,4,5\n", ';'},
      {"a,b;c\n", ','},      // a tie goes to the comma
      {"a;b;c,d,e\n", ','},  // tie
      {"a\tb\tc;d\n", '\t'},
      {"a\tb,c\n", ','},  // tie between tab and comma
      {"a;b\tc\n", ','},  // tie between semicolon and tab: neither wins
      {"", ','},
      {"solo", ','},
  };
  for (const auto& [text, want] : cases) EXPECT_EQ(detail::detect_delimiter(text), want) << text;
}

// One input covers the tokenizer's edge cases: CRLF and LF both end a record; a quoted field keeps
// a comma, doubled quotes and a newline; a blank line yields no record; short and long records
// keep their own lengths, neither padded nor cut; text after a closing quote joins the field; and
// an unclosed quote runs to the end of input as a single field.
TEST(BankParserRules, ReadsQuotedFieldsAndLineBreaks) {
  const auto t = detail::parse_csv(
      "Fecha,Concepto,Importe\r\n"
      "01/02/2024,\"Pago, \"\"luz\"\"\nsegunda línea\",10\r\n"
      "\r\n"
      "02/02/2024,,\n"
      "03/02/2024\n"
      "04/02/2024,\"abierto\"fin,5,extra\n"
      "\"sin cerrar,1");
  EXPECT_EQ(t.headers, (std::vector<std::string>{"Fecha", "Concepto", "Importe"}));
  // ASSERT rather than EXPECT, because the checks below index records directly and must not run
  // past a shorter vector.
  ASSERT_EQ(t.records.size(), 5u);
  EXPECT_EQ(t.records[0], (std::vector<std::string>{"01/02/2024", "Pago, \"luz\"\nsegunda línea", "10"}));
  EXPECT_EQ(t.records[1], (std::vector<std::string>{"02/02/2024", "", ""}));
  EXPECT_EQ(t.records[2], (std::vector<std::string>{"03/02/2024"}));
  EXPECT_EQ(t.records[3], (std::vector<std::string>{"04/02/2024", "abiertofin", "5", "extra"}));
  EXPECT_EQ(t.records[4], (std::vector<std::string>{"sin cerrar,1"}));
}

// The cases pin how separators are read: with both kinds present the last one is the decimal point
// ("1.234,56"); a lone comma or repeated dots are read as decimal ("1,234" is 1.234, "1.234.567"
// is 1234.567); repeated commas in three-digit groups are thousands ("1,250,000"), while uneven
// groups fail. Currency symbols, spaces, a no-break space and a trailing currency code are
// dropped, and parentheses or a trailing minus make the value negative. Magnitudes above 1e13 fail
// like malformed or non-finite text.
TEST(BankParserRules, ParsesAmounts) {
  struct Case {
    const char* text;
    std::optional<double> want;
  };
  const Case cases[] = {
      {"$1,234.56", 1234.56},
      {"1.234,56", 1234.56},
      {"1234,5", 1234.5},
      {"1,234", 1.234},
      {"1.234.567", 1234.567},
      {"-150.00", -150.0},
      {"€ 1 000,50", 1000.5},
      {"£12", 12.0},
      {"¥ 7", 7.0},
      {"1\xC2\xA0"
       "000.25",
       1000.25},  // a no-break space between digits
      {"+3", 3.0},
      {".5", 0.5},
      {"5.", 5.0},
      {"1e3", 1000.0},
      {"(150.00)", -150.0},  // an accountant's charge
      {"(1,250.00)", -1250.0},
      {"1,250.00-", -1250.0},
      {"1,250,000.50", 1250000.5},
      {"1,250,000", 1250000.0},  // commas that can only be thousands
      {"1,25,0", std::nullopt},
      {"$1,250.00 MXN", 1250.0},
      {"(-5)", std::nullopt},
      {"()", std::nullopt},
      {"", std::nullopt},
      {"   ", std::nullopt},
      {"abc", std::nullopt},
      {"inf", std::nullopt},
      {"nan", std::nullopt},
      {"1e999", std::nullopt},
      {"1e308", std::nullopt},  // finite, but far beyond any amount
      {"10000000000000", 1e13},
      {"-10000000000000", -1e13},
      {"10000000000000.01", std::nullopt},
      {"1_000", std::nullopt},
      {"--1", std::nullopt},
      {"1e", std::nullopt},
      {"-", std::nullopt},
  };
  for (const auto& c : cases) {
    const auto got = detail::parse_amount(Value::of(c.text));
    // Presence is asserted before the values are compared, so *c.want below is dereferenced only
    // when both sides hold a number.
    ASSERT_EQ(got.has_value(), c.want.has_value()) << c.text << " -> " << show(got);
    if (got) {
      EXPECT_DOUBLE_EQ(*got, *c.want) << c.text;
    }
  }
  // A numeric cell skips text parsing and keeps its sign; an absent value gives nullopt.
  EXPECT_EQ(detail::parse_amount(Value::num(-12.5)), -12.5);
  EXPECT_EQ(detail::parse_amount(Value::none()), std::nullopt);
}

// The format's letters fix the order of day, month and year but not the separator, which is taken
// from the text; the format's letter case does not matter, a time after a space or a T is dropped,
// and the result is an ISO date. Years must lie between 1900 and 2100 and the day must exist in
// its month under Gregorian leap rules, so 29/02/1900 fails and 29/02/2000 passes. YY prepends
// "20" only to two-character years, and a month written in Spanish or English words is read from
// the middle part whatever the format says.
TEST(BankParserRules, ParsesDates) {
  struct Case {
    const char* text;
    const char* format;
    std::optional<std::string> want;
  };
  const Case cases[] = {
      {"15/01/2024", "DD/MM/YYYY", "2024-01-15"},
      {"15-01-2024", "DD/MM/YYYY", "2024-01-15"},  // the separator is what the text has
      {"2024-01-15", "DD/MM/YYYY", std::nullopt},  // day 2024
      {"31/02/2024", "DD/MM/YYYY", std::nullopt},  // a day February does not have
      {"29/02/2024", "DD/MM/YYYY", "2024-02-29"},
      {"29/02/2023", "DD/MM/YYYY", std::nullopt},
      {"29/02/2000", "DD/MM/YYYY", "2000-02-29"},
      {"29/02/1900", "DD/MM/YYYY", std::nullopt},
      {"31/04/2024", "DD/MM/YYYY", std::nullopt},
      {"31/12/2024", "DD/MM/YYYY", "2024-12-31"},
      {"15/01/24", "DD/MM/YYYY", std::nullopt},  // year 24
      {"15/01/24", "DD/MM/YY", "2024-01-15"},
      {"15/01/124", "DD/MM/YY", std::nullopt},  // three characters: no "20" in front, year 124
      {"2024/1/5", "YYYY-MM-DD", "2024-01-05"},
      {"01/15/2024", "MM/DD/YYYY", "2024-01-15"},
      {"02/01/2024", "MM/DD/YYYY", "2024-02-01"},
      {"15/ENE/2024", "DD/MMM/YYYY", "2024-01-15"},
      {"15-ago.-2024", "DD-MMM-YYYY", "2024-08-15"},
      {"1/Septiembre/2024", "DD/MM/YYYY", "2024-09-01"},
      {"1/SET/2024", "DD/MM/YYYY", "2024-09-01"},
      {"1/Dec/2024", "MM/DD/YYYY", "2024-12-01"},  // a month in words is the middle part
      {"1/MA/2024", "DD/MMM/YYYY", std::nullopt},  // too short to tell March from May
      {"1/ENERO2/2024", "DD/MMM/YYYY", std::nullopt},
      {"15.01.2024", "DD.MM.YYYY", "2024-01-15"},
      {"2024-01-15 00:00:00", "YYYY-MM-DD", "2024-01-15"},
      {"2024-01-15T10:30:00", "YYYY-MM-DD", "2024-01-15"},
      {"15/01/2024 10:30", "DD/MM/YYYY", "2024-01-15"},
      {" 5 / 1 / 2024 ", "dd/mm/yyyy", "2024-01-05"},
      {"1/1/1900", "DD/MM/YYYY", "1900-01-01"},
      {"31/12/1899", "DD/MM/YYYY", std::nullopt},
      {"31/12/2100", "DD/MM/YYYY", "2100-12-31"},
      {"1/1/2101", "DD/MM/YYYY", std::nullopt},
      {"0/1/2024", "DD/MM/YYYY", std::nullopt},
      {"32/1/2024", "DD/MM/YYYY", std::nullopt},
      {"31/1/2024", "DD/MM/YYYY", "2024-01-31"},
      {"1/0/2024", "DD/MM/YYYY", std::nullopt},
      {"1/13/2024", "DD/MM/YYYY", std::nullopt},
      {"1/12/2024", "DD/MM/YYYY", "2024-12-01"},
      {"1/1/2024/3", "DD/MM/YYYY", std::nullopt},
      {"1/a/2024", "DD/MM/YYYY", std::nullopt},
      {"", "DD/MM/YYYY", std::nullopt},
  };
  for (const auto& c : cases)
    EXPECT_EQ(detail::parse_date(Value::of(c.text), c.format), c.want) << c.text << " " << c.format;
}

// Numeric cells are plain day counts from 1899-12-30: 1 gives 1899-12-31 and 61 gives 1900-03-01,
// the fraction of 45366.75 is dropped, and negative serials count backward. Unlike text dates they
// reach 9999-12-31 at 2958465 and fail one day later, and the format argument is ignored.
TEST(BankParserRules, ReadsSpreadsheetSerialDays) {
  const std::pair<double, std::optional<std::string>> cases[] = {
      {1, "1899-12-31"},  {61, "1900-03-01"},      {45366.75, "2024-03-15"}, {0, "1899-12-30"},
      {-1, "1899-12-29"}, {2958465, "9999-12-31"}, {2958466, std::nullopt},  {-700000, std::nullopt},
  };
  for (const auto& [serial, want] : cases)
    EXPECT_EQ(detail::parse_date(Value::num(serial), "DD/MM/YYYY"), want) << serial;
}

// With no configured values, detect_type accepts trimmed, case-insensitive built-in words such as
// cargo, debe and D for debit and abono, haber and C for credit, while the accented Débito and
// Crédito give nullopt. Configured values are compared trimmed and case-insensitively before the
// built-ins, debit first, so "C" configured for both sides is a debit; empty configured strings
// fall through to the built-in words.
TEST(BankParserRules, DetectsTypes) {
  struct Case {
    std::optional<std::string> text;
    std::optional<std::string> debit_value, credit_value;
    std::optional<std::string> want;
  };
  const Case cases[] = {
      {"Cargo", {}, {}, "debit"},
      {" abono ", {}, {}, "credit"},
      {"D", {}, {}, "debit"},
      {"C", {}, {}, "credit"},
      {"debe", {}, {}, "debit"},
      {"Haber", {}, {}, "credit"},
      {"Débito", {}, {}, std::nullopt},
      {"Crédito", {}, {}, std::nullopt},
      {"X", {}, {}, std::nullopt},
      {std::nullopt, {}, {}, std::nullopt},
      {"retiro", " Retiro", "deposito", "debit"},
      {"DEPOSITO", "retiro", "Deposito ", "credit"},
      // Configured values come first, and debit before credit.
      {"C", "c", "c", "debit"},
      {"Cargo", "", "", "debit"},
  };
  for (const auto& c : cases) {
    const Value v = c.text ? Value::of(*c.text) : Value::none();
    EXPECT_EQ(detail::detect_type(v, c.debit_value, c.credit_value), c.want) << c.text.value_or("<absent>");
  }
}

// A match needs the hyphenated 8-4-4-4-12 hexadecimal shape somewhere in the text, in either
// letter case; one digit short or no hyphens fails, and empty or absent text is false.
TEST(BankParser, FindsUuids) {
  EXPECT_TRUE(contains_uuid("SPEI REF 6b9f3e2a-1c4d-4e5f-8A7B-9C0D1E2F3A4B pago"));
  EXPECT_FALSE(contains_uuid("6b9f3e2a-1c4d-4e5f-8a7b-9c0d1e2f3a4"));
  EXPECT_FALSE(contains_uuid("6b9f3e2a1c4d4e5f8a7b9c0d1e2f3a4b"));
  EXPECT_FALSE(contains_uuid(""));
  EXPECT_FALSE(contains_uuid(std::nullopt));
}

// Builds a ColumnMapping object from key and value pairs, keeping each value's JSON type, which
// matters because skip_rows is tested as a string, a number and other kinds.
ColumnMapping mapping(std::initializer_list<std::pair<const char*, json::Json>> entries) {
  ColumnMapping m = ColumnMapping::object();
  for (const auto& [k, v] : entries) m[k] = v;
  return m;
}

// The generic preset finds columns by name, reads comma-decimal amounts once the semicolon has
// been detected, and stores each amount as a magnitude: the -25,50 row becomes 25.5 and takes its
// direction from the Tipo column. row_index counts data rows from 1 with the header excluded, and
// an empty cell in a present Referencia column gives an empty string, not an absent one.
TEST(BankParser, ReadsTheGenericLayoutWithFoundColumns) {
  const auto r = parse_bank_file(
      "Fecha;Concepto;Referencia;Importe;Tipo;Saldo\n"
      "15/01/2024;Pago SPEI;REF 1;1.500,00;Abono;10.000,00\n"
      "16/01/2024;Comisión;;-25,50;cargo;9.974,50\n",
      "generic_csv");
  EXPECT_EQ(r.total_rows, 2);
  EXPECT_TRUE(r.errors.empty());
  ASSERT_EQ(r.rows.size(), 2u);
  EXPECT_EQ(r.rows[0].date, "2024-01-15");
  EXPECT_EQ(r.rows[0].description, "Pago SPEI");
  EXPECT_EQ(r.rows[0].reference, "REF 1");
  EXPECT_EQ(r.rows[0].amount, 1500.0);
  EXPECT_EQ(r.rows[0].type, "credit");
  EXPECT_EQ(r.rows[0].balance, 10000.0);
  EXPECT_EQ(r.rows[0].row_index, 1);
  EXPECT_EQ(r.rows[1].amount, 25.5);  // the sign does not make a debit; the type column does
  EXPECT_EQ(r.rows[1].type, "debit");
  EXPECT_EQ(r.rows[1].reference, "");
  EXPECT_EQ(r.rows[1].row_index, 2);
}

// With the bancomer_sxp preset the Latin-1 bytes come out as UTF-8 text, and the amount comes from
// separate cargo and abono columns, where a 0.00 side counts as empty. A row with both sides set,
// or neither, is reported as an error and left out of rows, yet still counts in total_rows.
TEST(BankParser, ReadsTheTwoColumnLayoutInLatin1) {
  // "Día" and "Comisión" in Latin-1 bytes.
  const std::string content =
      "D\xED"
      "a,Concepto / Referencia,cargo,Abono,Saldo\n"
      "15-01-2024,Comisi\xF3n,100.00,,900.00\n"
      "16-01-2024,Dep\xF3sito,0.00,150,1050.00\n"
      "17-01-2024,Raro,100,50,\n"
      "18-01-2024,Nada,,,\n";
  const auto r = parse_bank_file(content, "bancomer_sxp");
  EXPECT_EQ(r.total_rows, 4);
  ASSERT_EQ(r.rows.size(), 2u);
  EXPECT_EQ(r.rows[0].date, "2024-01-15");
  EXPECT_EQ(r.rows[0].description, "Comisión");
  EXPECT_EQ(r.rows[0].type, "debit");
  EXPECT_EQ(r.rows[0].amount, 100.0);
  EXPECT_EQ(r.rows[0].balance, 900.0);
  EXPECT_EQ(r.rows[1].type, "credit");
  EXPECT_EQ(r.rows[1].amount, 150.0);
  ASSERT_EQ(r.errors.size(), 2u);
  EXPECT_EQ(r.errors[0].row, 3);
  EXPECT_EQ(r.errors[0].error, "Ambas columnas (cargo/abono) tienen valor");
  EXPECT_EQ(r.errors[1].row, 4);
  EXPECT_EQ(r.errors[1].error, "Monto inválido");
}

// skip_rows given as the string "1" drops the first data row, but rows keep their file numbering,
// so the kept rows are 2 and 5. One row can yield two errors, the date's before the amount's, and
// an unreadable amount drops the row even when its date is good.
TEST(BankParser, TextFileErrorsAndRowNumbers) {
  const auto r = parse_bank_file(
      "Fecha,Importe\n"
      "1/1/2024,1\n"
      "2/1/2024,2\n"
      "malo,\n"
      "4/1/2024,x\n"
      "5/1/2024,5\n",
      "generic_csv", mapping({{"skip_rows", "1"}}));
  EXPECT_EQ(r.total_rows, 5);
  ASSERT_EQ(r.rows.size(), 2u);
  EXPECT_EQ(r.rows[0].row_index, 2);
  EXPECT_EQ(r.rows[1].row_index, 5);
  ASSERT_EQ(r.errors.size(), 3u);
  EXPECT_EQ(r.errors[0].row, 3);
  EXPECT_EQ(r.errors[0].error, "Fecha inválida");
  EXPECT_EQ(r.errors[1].row, 3);
  EXPECT_EQ(r.errors[1].error, "Monto inválido");
  EXPECT_EQ(r.errors[2].row, 4);
  EXPECT_EQ(r.errors[2].error, "Monto inválido");
}

// Skipped rows still count in total_rows and keep their numbers, so with two skipped the first
// kept row is 3 and holds amount 3. Skipping past the data leaves no rows without failing, and an
// empty string skips nothing.
TEST(BankParser, SkipRowsNumbersFromTheSkippedCount) {
  const auto r =
      parse_bank_file("Fecha,Importe\n1/1/2024,1\n2/1/2024,2\n3/1/2024,3\n4/1/2024,4\n5/1/2024,5\n",
                      "generic_csv", mapping({{"skip_rows", 2}}));
  EXPECT_EQ(r.total_rows, 5);
  ASSERT_EQ(r.rows.size(), 3u);
  EXPECT_EQ(r.rows[0].row_index, 3);
  EXPECT_EQ(r.rows[2].row_index, 5);
  EXPECT_EQ(r.rows[0].amount, 3.0);
  // More skipped than there are: nothing, and no failure.
  EXPECT_TRUE(parse_bank_file("Fecha,Importe\n1/1/2024,1\n", "generic_csv", mapping({{"skip_rows", 9}}))
                  .rows.empty());
  EXPECT_EQ(
      parse_bank_file("Fecha,Importe\n1/1/2024,1\n", "generic_csv", mapping({{"skip_rows", ""}})).rows.size(),
      1u);
}

// Each of a word, a fraction, a negative number and an array must make test::failure_of return a
// non-empty message.
TEST(BankParser, RefusesASkipRowsThatIsNotAWholeNumber) {
  for (const json::Json& bad : {json::Json("dos"), json::Json("1.5"), json::Json(-1), json::Json::array()}) {
    EXPECT_NE(test::failure_of([&] {
                parse_bank_file("Fecha,Importe\n", "generic_csv", mapping({{"skip_rows", bad}}));
              }),
              "")
        << bad.dump();
  }
}

// Each case fixes the counts of rows and errors. A byte-order mark before the header is passed
// over, invalid UTF-8 keeps the row, blank lines and bare CR line endings are tolerated, and
// formula text is plain text that fails as both date and amount. When the first line sets the
// semicolon, a later comma line stays one field and fails twice; the NUL byte case expects one
// error and no row.
TEST(BankParser, BadTextInput) {
  struct Case {
    const char* what;
    std::string content;
    std::size_t rows;
    std::size_t errors;
  };
  const Case cases[] = {
      {"empty file", "", 0, 0},
      {"header only", "Fecha,Importe\n", 0, 0},
      {"byte-order mark",
       "\xEF\xBB\xBF"
       "Fecha,Importe\n1/2/2024,3\n",
       1, 0},
      {"invalid UTF-8 in a description", "Fecha,Concepto,Importe\n1/2/2024,caf\xE9,3\n", 1, 0},
      {"mixed delimiters: the first line decides", "Fecha;Importe\n1/2/2024;3\n1/2/2024,3\n", 1, 2},
      {"blank lines between records", "Fecha,Importe\n\n1/2/2024,3\n\r\n\n2/2/2024,4\n\n", 2, 0},
      {"formula text stays text", "Fecha,Importe\n=HOY(),=SUMA(A1:A2)\n", 0, 2},
      {"carriage returns only", "Fecha,Importe\r1/2/2024,3\r2/2/2024,4\r", 2, 0},
      {"a NUL byte", std::string("Fecha,Importe\n1/2/2024,3") + '\0' + "\n", 0, 1},
  };
  for (const auto& c : cases) {
    const auto r = parse_bank_file(c.content, "generic_csv");
    EXPECT_EQ(r.rows.size(), c.rows) << c.what;
    EXPECT_EQ(r.errors.size(), c.errors) << c.what;
  }
  const auto r = parse_bank_file("Fecha,Concepto,Importe\n1/2/2024,caf\xE9,3\n", "generic_csv");
  // The invalid byte after "caf" becomes the three-byte replacement character in the description.
  EXPECT_EQ(r.rows.at(0).description, "caf\xEF\xBF\xBD");
}

// A column missing from the header leaves description, reference, type and balance as nullopt,
// unlike an empty cell in a present column, which gives an empty string. An unknown preset name is
// no error: the date and amount columns are still found by their names.
TEST(BankParser, AbsentColumnsLeaveFieldsAbsent) {
  const auto r = parse_bank_file("Fecha,Importe\n1/2/2024,3\n", "generic_csv");
  ASSERT_EQ(r.rows.size(), 1u);
  EXPECT_EQ(r.rows[0].description, std::nullopt);
  EXPECT_EQ(r.rows[0].reference, std::nullopt);
  EXPECT_EQ(r.rows[0].type, std::nullopt);
  EXPECT_EQ(r.rows[0].balance, std::nullopt);
  // Without a preset the date and the amount are found by their names.
  const auto none = parse_bank_file("Fecha,Importe\n1/2/2024,3\n", "no_such_preset");
  ASSERT_EQ(none.rows.size(), 1u);
  EXPECT_EQ(none.rows[0].date, "2024-02-01");
  EXPECT_TRUE(none.errors.empty());
}

// Relies on the rule that an empty-normalized header matches only an empty name, so the date comes
// from the Fecha column and not from "basura" in the unnamed first column.
TEST(BankParser, AnEmptyHeaderBeforeFechaIsNeverTakenForIt) {
  const auto r = parse_bank_file(",Fecha,Importe\nbasura,1/2/2024,3\n", "generic_csv");
  ASSERT_EQ(r.rows.size(), 1u);
  EXPECT_EQ(r.rows[0].date, "2024-02-01");
}

// Cells are written with their real types: the numeric date becomes a serial day, the numeric
// reference is rendered as "12345" with no decimal part, and the formula cell's stored result is
// read as the balance. A row holding only a description, like row 4, yields neither a movement nor
// an error, while a row with only an amount or only an unreadable date is an error.
TEST(BankParser, ReadsWorkbooks) {
  TempDir dir;
  const auto bytes = test::xlsx_bytes(dir, [](lxw_workbook* wb) {
    lxw_worksheet* ws = workbook_add_worksheet(wb, nullptr);
    const char* headers[] = {"Fecha", "Concepto", "Importe", "Referencia", "Saldo"};
    for (int c = 0; c < 5; ++c) worksheet_write_string(ws, 0, static_cast<lxw_col_t>(c), headers[c], nullptr);
    worksheet_write_number(ws, 1, 0, 45366, nullptr);  // a date cell: its serial number
    worksheet_write_string(ws, 1, 1, "Depósito", nullptr);
    worksheet_write_number(ws, 1, 2, -1500.5, nullptr);
    worksheet_write_number(ws, 1, 3, 12345, nullptr);
    worksheet_write_formula_num(ws, 1, 4, "=1000+500.5", nullptr, 1500.5);
    worksheet_write_string(ws, 2, 0, "16/03/2024", nullptr);  // a date but no amount
    worksheet_write_number(ws, 3, 2, 70, nullptr);            // an amount but no date
    worksheet_write_string(ws, 4, 1, "solo texto", nullptr);  // neither
    worksheet_write_string(ws, 5, 0, "basura", nullptr);      // an unreadable date and nothing else
    // Rows 7 to 9 are empty: they count, and produce nothing.
    worksheet_write_blank(ws, 9, 0, workbook_add_format(wb));
  });
  const auto r = parse_bank_file(bytes, "generic_excel");
  ASSERT_EQ(r.rows.size(), 2u);
  EXPECT_EQ(r.rows[0].date, "2024-03-15");
  EXPECT_EQ(r.rows[0].amount, 1500.5);
  EXPECT_EQ(r.rows[0].type, "debit");  // no type column: the sign says it
  EXPECT_EQ(r.rows[0].description, "Depósito");
  EXPECT_EQ(r.rows[0].reference, "12345");
  EXPECT_EQ(r.rows[0].balance, 1500.5);
  EXPECT_EQ(r.rows[0].row_index, 1);
  EXPECT_EQ(r.rows[1].date, "2024-03-16");
  EXPECT_EQ(r.rows[1].amount, std::nullopt);
  // A row that cannot become a movement is an error, not a row that silently goes nowhere.
  ASSERT_EQ(r.errors.size(), 2u);
  EXPECT_EQ(r.errors[0].row, 3);  // an amount but no date
  EXPECT_EQ(r.errors[0].error, "Fecha inválida");
  EXPECT_EQ(r.errors[1].row, 5);  // an unreadable date
  EXPECT_EQ(r.errors[1].error, "Fecha inválida");
  EXPECT_EQ(r.total_rows, 9);
}

// Rows keep their sheet position across a gap of a million empty rows, so the second movement is
// row 1,000,001 and total_rows reaches it, while the empty rows in between produce no errors.
TEST(BankParser, AWorkbookWithAMillionEmptyRows) {
  TempDir dir;
  const auto bytes = test::xlsx_bytes(dir, [](lxw_workbook* wb) {
    lxw_worksheet* ws = workbook_add_worksheet(wb, nullptr);
    worksheet_write_string(ws, 0, 0, "Fecha", nullptr);
    worksheet_write_string(ws, 0, 1, "Importe", nullptr);
    worksheet_write_string(ws, 1, 0, "01/02/2024", nullptr);
    worksheet_write_number(ws, 1, 1, 10, nullptr);
    worksheet_write_string(ws, 1'000'001, 0, "02/02/2024", nullptr);
    worksheet_write_number(ws, 1'000'001, 1, 20, nullptr);
  });
  const auto r = parse_bank_file(bytes, "generic_excel");
  EXPECT_EQ(r.total_rows, 1'000'001);
  ASSERT_EQ(r.rows.size(), 2u);
  EXPECT_EQ(r.rows[1].row_index, 1'000'001);
  EXPECT_TRUE(r.errors.empty());
}

// One statement row per case, under the header "Fecha,Concepto,Importe" (the generic preset: one
// amount column and no type column) unless the case gives its own.
TEST(BankParser, StatementRowsAsATable) {
  struct Case {
    const char* what;
    std::string content;
    std::optional<double> amount;  // of the one row, when there is one
    std::optional<std::string> type;
    std::vector<std::string> errors;
  };
  const std::string head = "Fecha,Concepto,Importe\n";
  // An impossible day that still has a date's shape gets "Fecha inexistente" followed by its
  // trimmed text, whereas unreadable text gets "Fecha inválida". An out-of-range amount is quoted
  // as written, cut to forty characters plus an ellipsis ("1" and thirty-nine zeros). Without a
  // type column a negative amount becomes a debit, while a positive amount or a negative zero
  // leaves the type absent.
  const Case cases[] = {
      {"a withdrawal keeps its sign as a debit", head + "15/03/2024,Retiro,-500\n", 500.0, "debit", {}},
      {"a deposit", head + "15/03/2024,Depósito,500\n", 500.0, std::nullopt, {}},
      {"a signed amount with separators", head + "15/03/2024,Retiro,\"-1,234.50\"\n", 1234.5, "debit", {}},
      {"a zero", head + "15/03/2024,Nada,-0\n", 0.0, std::nullopt, {}},
      {"a type column says the direction, not the sign",
       "Fecha,Importe,Tipo\n15/03/2024,-25,Abono\n",
       25.0,
       "credit",
       {}},
      {"a type column left empty leaves the type open",
       "Fecha,Importe,Tipo\n15/03/2024,-25,\n",
       25.0,
       std::nullopt,
       {}},
      {"30 of February",
       head + "30/02/2024,x,10\n",
       std::nullopt,
       std::nullopt,
       {"Fecha inexistente: 30/02/2024"}},
      {"31 of April",
       head + "31/04/2024,x,10\n",
       std::nullopt,
       std::nullopt,
       {"Fecha inexistente: 31/04/2024"}},
      {"29 of February of a common year",
       head + " 29/02/2023 ,x,10\n",
       std::nullopt,
       std::nullopt,
       {"Fecha inexistente: 29/02/2023"}},
      {"29 of February of a leap year", head + "29/02/2024,x,10\n", 10.0, std::nullopt, {}},
      {"an amount at the limit", head + "15/03/2024,x,10000000000000\n", 1e13, std::nullopt, {}},
      {"1e308", head + "15/03/2024,x,1e308\n", std::nullopt, std::nullopt, {"Monto fuera de rango: 1e308"}},
      {"-1e308",
       head + "15/03/2024,x,-1e308\n",
       std::nullopt,
       std::nullopt,
       {"Monto fuera de rango: -1e308"}},
      {"beyond a double",
       head + "15/03/2024,x,1e999\n",
       std::nullopt,
       std::nullopt,
       {"Monto fuera de rango: 1e999"}},
      {"a long number is quoted short",
       head + "15/03/2024,x,1" + std::string(400, '0') + "\n",
       std::nullopt,
       std::nullopt,
       {"Monto fuera de rango: 1" + std::string(39, '0') + "…"}},
      {"both wrong, the date first",
       head + "30/02/2024,x,1e308\n",
       std::nullopt,
       std::nullopt,
       {"Fecha inexistente: 30/02/2024", "Monto fuera de rango: 1e308"}},
      {"an unreadable date and amount",
       head + "ayer,x,mucho\n",
       std::nullopt,
       std::nullopt,
       {"Fecha inválida", "Monto inválido"}},
      {"two columns: a huge debit",
       "Día,cargo,Abono\n15-03-2024,1e300,\n",
       std::nullopt,
       std::nullopt,
       {"Monto fuera de rango: 1e300"}},
  };
  for (const auto& c : cases) {
    // The encoding is forced to utf8 so the "Día" header keeps its UTF-8 bytes, and contents that
    // start with it select the two-column preset.
    const auto r = parse_bank_file(c.content, c.content.starts_with("Día") ? "bancomer_sxp" : "generic_csv",
                                   mapping({{"encoding", "utf8"}}));
    EXPECT_EQ(r.total_rows, 1) << c.what;
    std::vector<std::string> errors;
    for (const auto& e : r.errors) {
      EXPECT_EQ(e.row, 1) << c.what;
      errors.push_back(e.error);
    }
    EXPECT_EQ(errors, c.errors) << c.what;
    EXPECT_EQ(r.error_count(), static_cast<std::int64_t>(c.errors.size())) << c.what;
    // A case that lists errors must produce no row at all; only the other cases go on to check the
    // single row's amount and type.
    if (!c.errors.empty()) {
      EXPECT_TRUE(r.rows.empty()) << c.what;
      continue;
    }
    ASSERT_EQ(r.rows.size(), 1u) << c.what;
    EXPECT_EQ(r.rows[0].amount, c.amount) << c.what;
    EXPECT_EQ(r.rows[0].type, c.type) << c.what;
  }
}

// A workbook's cell that holds something unreadable is an error, as in a text file; only cells left
// empty are passed over.
TEST(BankParser, WorkbookCellsThatCannotBeRead) {
  TempDir dir;
  const auto bytes = test::xlsx_of_rows(dir, {
                                                 {"Fecha", "Concepto", "Importe"},
                                                 {"15/03/2024", "monto ilegible", "abc"},
                                                 {"basura", "fecha ilegible", "10"},
                                                 {"30/02/2024", "día inexistente", "10"},
                                                 {"15/03/2024", "enorme", "1e308"},
                                                 {"15/03/2024", "retiro", "-500"},
                                                 {"", "sin fecha", "70"},
                                                 {"16/03/2024", "sin monto", ""},
                                                 {"", "una nota", ""},
                                                 {"#N/A", "", "#N/A"},
                                             });
  const auto r = parse_bank_file(bytes, "generic_excel");
  EXPECT_EQ(r.total_rows, 9);
  std::vector<std::pair<std::int64_t, std::string>> errors;
  for (const auto& e : r.errors) errors.emplace_back(e.row, e.error);
  // Rows 6 and 9 fail their dates although their other cells look usable, row 8 holds only a note
  // and gives nothing, and "#N/A" fails as both date and amount. The out-of-range amount is quoted
  // here as "1e+308", where the text file quoted "1e308".
  const std::vector<std::pair<std::int64_t, std::string>> want = {
      {1, "Monto inválido"},
      {2, "Fecha inválida"},
      {3, "Fecha inexistente: 30/02/2024"},
      {4, "Monto fuera de rango: 1e+308"},
      {6, "Fecha inválida"},
      {9, "Fecha inválida"},
      {9, "Monto inválido"},
  };
  EXPECT_EQ(errors, want);
  ASSERT_EQ(r.rows.size(), 2u);
  EXPECT_EQ(r.rows[0].row_index, 5);
  EXPECT_EQ(r.rows[0].amount, 500.0);
  EXPECT_EQ(r.rows[0].type, "debit");
  EXPECT_EQ(r.rows[1].row_index, 7);  // a date without amount stays a row, as before
  EXPECT_EQ(r.rows[1].amount, std::nullopt);
}

// A file of garbage lines: every line has two errors; only the first ones are kept, with the count of
// the rest, so the result stays the size of a page whatever the file's length.
TEST(BankParser, AStatementOfGarbageKeepsTheFirstErrorsAndCountsTheRest) {
  std::string content = "Fecha,Importe\n";
  constexpr std::int64_t lines = 300'000;
  for (std::int64_t i = 0; i < lines; ++i) content += "x\n";
  const auto r = parse_bank_file(content, "generic_csv");
  EXPECT_EQ(r.total_rows, lines);
  EXPECT_TRUE(r.rows.empty());
  // Each garbage line contributes two errors, so the last kept error belongs to row
  // MAX_KEPT_ERRORS / 2 and is that row's amount error. error_count equals the kept errors plus
  // errors_omitted, and to_json reports that full count while listing only the kept errors,
  // keeping the dump under 100,000 bytes.
  ASSERT_EQ(r.errors.size(), MAX_KEPT_ERRORS);
  EXPECT_EQ(r.errors.front().row, 1);
  EXPECT_EQ(r.errors.front().error, "Fecha inválida");
  EXPECT_EQ(r.errors.back().row, static_cast<std::int64_t>(MAX_KEPT_ERRORS / 2));
  EXPECT_EQ(r.errors.back().error, "Monto inválido");
  EXPECT_EQ(r.error_count(), 2 * lines);
  EXPECT_EQ(r.errors_omitted, 2 * lines - static_cast<std::int64_t>(MAX_KEPT_ERRORS));
  const auto j = r.to_json();
  EXPECT_EQ(j["errors"].size(), MAX_KEPT_ERRORS);
  EXPECT_EQ(j["error_count"], 2 * lines);
  EXPECT_LT(json::dump(j).size(), 100'000u);
}

// Each of these byte strings makes parse_bank_file fail, even under the CSV preset, and the
// message must begin with "ValueError: ".
TEST(BankParser, PassesTheReadersMessageOn) {
  // Eight fixed bytes followed by 504 zero bytes, 512 bytes in all.
  const std::string ole = std::string("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8) + std::string(504, '\0');
  for (const std::string& bytes : {ole, test::zip_bytes({{"a.txt", "hola"}}), std::string("PK")}) {
    const std::string msg = test::failure_of([&] { parse_bank_file(bytes, "generic_csv"); });
    // rfind starting at position 0 can only match at the start of the string, so this checks a
    // prefix.
    EXPECT_EQ(msg.rfind("ValueError: ", 0), 0u) << msg;
  }
}

}  // namespace
}  // namespace orvanta::bank_parser

namespace orvanta::bank_parser {
namespace {

// A workbook as a real spreadsheet program saves it (its own shared strings, styles, dates typed as
// dates), converted from a CSV by LibreOffice in a private profile.
TEST(BankParser, ReadsAWorkbookSavedByLibreOffice) {
  const char* soffice = "/usr/bin/soffice";
  // The test needs a converter at a fixed path and is skipped, not failed, on machines without it.
  if (!std::filesystem::exists(soffice)) GTEST_SKIP() << "soffice is not installed (libreoffice-calc-nogui)";
  test::TempDir dir;
  test::write_file(dir / "estado.csv",
                   "Fecha,Concepto,Referencia,Importe,Saldo\n"
                   "2024-01-15,Depósito en efectivo,6B9F3E2A-1C4D-4E5F-8A7B-9C0D1E2F3A4B,1500.50,2500.50\n"
                   ",,,,\n"
                   "2024-01-16,\"Comisión, IVA incluido\",,-17.40,2483.10\n");
  // HOME and the working directory also point into the temporary directory, so the converter's
  // profile and output land there; it must exit with status 0 and leave estado.xlsx beside the
  // CSV.
  const auto r = test::run_process({soffice, "-env:UserInstallation=file://" + (dir / "perfil").string(),
                                    "--headless", "--norestore", "--infilter=CSV:44,34,76,1", "--convert-to",
                                    "xlsx", "--outdir", dir.path().string(), (dir / "estado.csv").string()},
                                   {{"HOME", dir.path().string()}}, dir.path());
  ASSERT_EQ(r.exit_code, 0) << r.err;
  ASSERT_TRUE(std::filesystem::exists(dir / "estado.xlsx")) << r.out << r.err;
  const std::string bytes = test::read_file(dir / "estado.xlsx");
  const auto p =
      parse_bank_file(bytes, "generic_excel", mapping({{"date_format", "YYYY-MM-DD"}}), "estado.xlsx");
  EXPECT_TRUE(p.errors.empty());
  ASSERT_EQ(p.rows.size(), 2u);
  EXPECT_EQ(p.rows[0].date, "2024-01-15");
  EXPECT_EQ(p.rows[0].description, "Depósito en efectivo");
  EXPECT_EQ(p.rows[0].reference, "6B9F3E2A-1C4D-4E5F-8A7B-9C0D1E2F3A4B");
  EXPECT_EQ(p.rows[0].amount, 1500.5);
  EXPECT_EQ(p.rows[0].balance, 2500.5);
  EXPECT_EQ(p.rows[1].date, "2024-01-16");
  EXPECT_EQ(p.rows[1].description, "Comisión, IVA incluido");
  EXPECT_EQ(p.rows[1].amount, 17.4);
  // The all-empty second line yields nothing but keeps its number, so the second movement is row 3
  // and total_rows is 3; its -17.40 is stored as the magnitude 17.4.
  EXPECT_EQ(p.rows[1].row_index, 3);
  EXPECT_EQ(p.total_rows, 3);
}

}  // namespace
}  // namespace orvanta::bank_parser
