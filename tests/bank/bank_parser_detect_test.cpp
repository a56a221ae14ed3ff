// Statements of no known layout: the header row and its columns found by their usual names, the date
// order told by the cells, and what a file that lacks a column gets back.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "app/core/bank/bank_parser.h"
#include "tests/support/test_support.h"
#include "tests/support/xlsx_fixture.h"

namespace orvanta::bank_parser {
namespace {

using test::TempDir;
using Cols = std::map<std::string, std::string>;

struct Layout {
  const char* what;
  std::string text;
  std::int64_t header_row;
  Cols columns;
};

// Header rows as Mexican banks' exports write them, some under a title.
TEST(BankDetect, FindsTheColumnsOfRealLayouts) {
  const Layout layouts[] = {
      {"debit and credit only",
       "Fecha,Cargo,Abono\n",
       0,
       {{"date_column", "Fecha"}, {"debit_column", "Cargo"}, {"credit_column", "Abono"}}},
      {"day and a combined concept, Latin capitals",
       "Día,Concepto / Referencia,cargo,Abono,Saldo\n",
       0,
       {{"date_column", "Día"},
        {"description_column", "Concepto / Referencia"},
        {"debit_column", "cargo"},
        {"credit_column", "Abono"},
        {"balance_column", "Saldo"}}},
      {"operation and value dates, deposits and withdrawals",
       "FECHA DE OPERACIÓN,FECHA,REFERENCIA,DESCRIPCIÓN,COD. TRANSAC,SUCURSAL,DEPÓSITOS,RETIROS,SALDO,"
       "MOVIMIENTO,DESCRIPCIÓN DETALLADA\n",
       0,
       {{"date_column", "FECHA DE OPERACIÓN"},
        {"reference_column", "REFERENCIA"},
        {"description_column", "DESCRIPCIÓN"},
        {"credit_column", "DEPÓSITOS"},
        {"debit_column", "RETIROS"},
        {"balance_column", "SALDO"}}},
      {"a signed amount with a sign column",
       "Cuenta,Fecha,Hora,Sucursal,Descripción,Cargo/Abono,Importe,Saldo,Referencia,Concepto\n",
       0,
       {{"date_column", "Fecha"},
        {"description_column", "Concepto"},
        {"amount_column", "Importe"},
        {"balance_column", "Saldo"},
        {"reference_column", "Referencia"}}},
      {"title rows above, semicolons",
       "Estado de cuenta\nCuenta: 0123456789;;;\n\nFecha;Concepto;Referencia;Retiro;Depósito;Saldo\n",
       2,  // blank lines after the first are not rows
       {{"date_column", "Fecha"},
        {"description_column", "Concepto"},
        {"reference_column", "Referencia"},
        {"debit_column", "Retiro"},
        {"credit_column", "Depósito"},
        {"balance_column", "Saldo"}}},
      {"plural debits and credits, value date",
       "Fecha valor,Descripción,Ref.,Cargos,Abonos,Saldo final\n",
       0,
       {{"date_column", "Fecha valor"},
        {"description_column", "Descripción"},
        {"reference_column", "Ref."},
        {"debit_column", "Cargos"},
        {"credit_column", "Abonos"},
        {"balance_column", "Saldo final"}}},
      {"tabs, amount named monto, folio",
       "Fecha operación\tFolio\tDetalle\tMonto\tSaldo\n",
       0,
       {{"date_column", "Fecha operación"},
        {"reference_column", "Folio"},
        {"description_column", "Detalle"},
        {"amount_column", "Monto"},
        {"balance_column", "Saldo"}}},
      {"quoted, spaced and upper case, with a movement type",
       "\" FECHA \",\"TIPO DE MOVIMIENTO\",\"MOVIMIENTO\",\"CANTIDAD\",\"NÚMERO DE REFERENCIA\"\n",
       0,
       {{"date_column", " FECHA "},
        {"description_column", "MOVIMIENTO"},
        {"amount_column", "CANTIDAD"},
        {"reference_column", "NÚMERO DE REFERENCIA"}}},
      {"a title and a blank line, debit and credit in English-Spanish",
       "Movimientos del periodo\n\nFecha,Concepto,Débito,Crédito,Saldo\n",
       1,
       {{"date_column", "Fecha"},
        {"description_column", "Concepto"},
        {"debit_column", "Débito"},
        {"credit_column", "Crédito"},
        {"balance_column", "Saldo"}}},
  };
  for (const auto& l : layouts) {
    const Deteccion d = detectar(l.text);
    EXPECT_EQ(d.header_row, l.header_row) << l.what;
    EXPECT_EQ(d.columnas, l.columns) << l.what;
  }
}

// A Latin-1 export (as many banks still write them) is read as such: its accented headers are found
// and its descriptions keep their letters.
TEST(BankDetect, ReadsALatin1ExportWithoutBeingTold) {
  const std::string csv =
      "D\xED"
      "a;Descripci\xF3n;Dep\xF3sitos;Retiros\n"
      "15-01-2024;Dep\xF3"
      "sito en efectivo;1.500,00;\n";
  const Deteccion d = detectar(csv);
  EXPECT_TRUE(d.latin1);
  EXPECT_EQ(d.columnas.at("date_column"), "Día");
  EXPECT_EQ(d.date_format, "DD-MM-YYYY");
  for (const auto& preset : {std::optional<std::string>(), std::optional<std::string>("generic_csv")}) {
    const auto r = parse_bank_file(csv, preset);
    ASSERT_EQ(r.rows.size(), 1u);
    EXPECT_EQ(r.rows[0].description, "Depósito en efectivo");
    EXPECT_EQ(r.rows[0].amount, 1500.0);
    EXPECT_EQ(r.rows[0].type, "credit");
  }
}

// The file of a new user: no preset fits it, its columns are found and it reads whole.
TEST(BankDetect, AFileOfNoPresetIsReadByTheColumnsFound) {
  const std::string csv =
      "Banco del Centro - Estado de cuenta\n"
      "Fecha,Concepto,Cargo,Abono\n"
      "02/01/2024,Depósito,,\"1,250,000.50\"\n"
      "05/01/2024,Renta,\"$12,500.00\",\n"
      "25/01/2024,Comisión,(150.00),\n"
      "31/01/2024,Intereses,,0.75\n";
  for (const std::optional<std::string>& preset :
       {std::optional<std::string>(), std::optional<std::string>("generic_csv")}) {
    const ParseResult r = parse_bank_file(csv, preset);
    EXPECT_TRUE(r.faltantes.empty());
    EXPECT_TRUE(r.errors.empty());
    ASSERT_EQ(r.rows.size(), 4u);
    EXPECT_EQ(r.rows[0].date, "2024-01-02");
    EXPECT_EQ(r.rows[0].amount, 1250000.5);
    EXPECT_EQ(r.rows[0].type, "credit");
    EXPECT_EQ(r.rows[1].amount, 12500.0);
    EXPECT_EQ(r.rows[1].type, "debit");
    EXPECT_EQ(r.rows[2].amount, 150.0);
    EXPECT_EQ(r.rows[2].date, "2024-01-25");
    EXPECT_EQ(r.rows[3].description, "Intereses");
  }
}

// A column the rows need and the file lacks is said once; its rows are not errors.
TEST(BankDetect, AMissingColumnIsNamedOnceAndNoRowIsAnError) {
  const struct {
    std::string csv;
    std::optional<ColumnMapping> mapping;
    std::vector<std::string> faltantes;
  } cases[] = {
      {"Concepto,Cargo,Abono\nRenta,10,\nPago,,5\n", std::nullopt, {"No se encontró la columna de fecha."}},
      {"Fecha,Concepto\n01/02/2024,Renta\n",
       std::nullopt,
       {"No se encontró la columna de importe ni las de cargo y abono."}},
      {"Fecha,Cargo\n01/02/2024,10\n",
       ColumnMapping{{"date_column", "Fecha"}, {"debit_column", "Cargo"}},
       {"No se encontró la columna de abono."}},
      {"Fecha,Importe\n01/02/2024,10\n",
       ColumnMapping{{"date_column", "Día"}},
       {"No se encontró la columna de fecha «Día»."}},
  };
  for (const auto& c : cases) {
    const ParseResult r = parse_bank_file(c.csv, std::nullopt, c.mapping);
    EXPECT_EQ(r.faltantes, c.faltantes) << c.csv;
    EXPECT_TRUE(r.rows.empty()) << c.csv;
    EXPECT_EQ(r.error_count(), 0) << c.csv;
    EXPECT_GT(r.total_rows, 0) << c.csv;
  }
}

TEST(BankDetect, TellsTheDateOrderFromTheCells) {
  const struct {
    std::vector<std::string> cells;
    const char* format;
  } cases[] = {
      {{"02/01/2024", "05/01/2024"}, "DD/MM/YYYY"},  // nothing tells: the day first, as in Mexico
      {{"01/02/2024", "01/25/2024"}, "MM/DD/YYYY"},  // a 25 can only be a day
      {{"25/01/2024", "01/02/2024"}, "DD/MM/YYYY"},
      {{"2024-01-31", "2024-02-01"}, "YYYY-MM-DD"},
      {{"31-01-2024"}, "DD-MM-YYYY"},
      {{"15/ENE/2024", "03/feb/2024"}, "DD/MMM/YYYY"},
      {{"15-Ago-24"}, "DD-MMM-YY"},
      {{"15/01/24", "31/12/23"}, "DD/MM/YY"},
      {{"15.01.2024"}, "DD.MM.YYYY"},
      {{"2024-01-15 00:00:00"}, "YYYY-MM-DD"},
      {{}, "DD/MM/YYYY"},
  };
  for (const auto& c : cases) EXPECT_EQ(formato_fecha(c.cells), c.format) << c.cells.size();

  // The format found reads the cells it was found from.
  const std::string csv = "Fecha,Importe\n01/02/2024,1\n01/25/2024,2\n";
  const auto r = parse_bank_file(csv);
  ASSERT_EQ(r.rows.size(), 2u);
  EXPECT_EQ(r.rows[0].date, "2024-01-02");
  EXPECT_EQ(r.rows[1].date, "2024-01-25");
}

// A workbook with a title row: the header is found below it and the preview shows the rows after it.
TEST(BankDetect, FindsTheHeaderOfAWorkbookBelowItsTitle) {
  TempDir dir;
  const auto bytes = test::xlsx_of_rows(dir, {
                                                 {"Estado de cuenta enero 2024"},
                                                 {""},
                                                 {"Fecha", "Descripción", "Retiros", "Depósitos", "Saldo"},
                                                 {"15/01/2024", "Pago", "100", "", "900"},
                                                 {"", "", "", "", ""},
                                                 {"16/01/2024", "Depósito", "", "50", "950"},
                                             });
  const Deteccion d = detectar(bytes);
  EXPECT_TRUE(d.spreadsheet);
  EXPECT_EQ(d.header_row, 2);
  EXPECT_EQ(d.columnas.at("debit_column"), "Retiros");
  ASSERT_EQ(d.filas.size(), 2u);  // the empty row is not shown
  EXPECT_EQ(d.filas[1][1], "Depósito");
  const auto r = parse_bank_file(bytes, std::nullopt, d.mapping());
  ASSERT_EQ(r.rows.size(), 2u);
  EXPECT_EQ(r.rows[1].amount, 50.0);
  EXPECT_EQ(r.rows[1].type, "credit");
  EXPECT_EQ(r.rows[1].balance, 950.0);
}

}  // namespace
}  // namespace orvanta::bank_parser
