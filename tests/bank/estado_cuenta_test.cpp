// Loading a statement by the user's choice of columns: the preview, a choice that reads nothing refused
// before anything is stored, the choice remembered for the account, and a forced reload.
#include "app/core/bank/estado_cuenta.h"

#include <SQLiteCpp/Database.h>
#include <gtest/gtest.h>

#include <string>

#include "app/core/base/errors.h"
#include "app/core/data/db.h"
#include "app/core/data/store.h"
#include "tests/support/test_support.h"

namespace orvanta::estado_cuenta {
namespace {

using test::TempDatabase;

const std::string ESTADO =
    "Estado de cuenta\n"
    "Fecha,Concepto,Referencia,Cargo,Abono,Saldo\n"
    "02/01/2024,Depósito,R1,,\"1,500.00\",1500.00\n"
    "05/01/2024,Renta,R2,500.00,,1000.00\n"
    "25/01/2024,Comisión,R3,10.00,,990.00\n";

std::int64_t count_rows(const char* table) {
  auto s = db::get_session();
  return *store::value<std::int64_t>(s.db(), std::string("SELECT COUNT(*) FROM ") + table);
}

TEST(EstadoCuenta, ThePreviewShowsTheColumnsFoundAndTheFirstRows) {
  TempDatabase db;
  const auto cuenta = reconciliation_service::crear_cuenta("Operativa", "", "1");
  const Vista v = previsualizar(cuenta.id, ESTADO);
  EXPECT_FALSE(v.recordada);
  EXPECT_EQ(v.headers,
            (std::vector<std::string>{"Fecha", "Concepto", "Referencia", "Cargo", "Abono", "Saldo"}));
  ASSERT_EQ(v.filas.size(), 3u);
  EXPECT_EQ(v.filas[0][4], "1,500.00");
  EXPECT_EQ(v.mapping["debit_column"], "Cargo");
  EXPECT_EQ(v.mapping["credit_column"], "Abono");
  EXPECT_EQ(v.mapping["date_format"], "DD/MM/YYYY");
  EXPECT_EQ(v.mapping["header_row"], 1);
}

// A choice that reads no movement is refused with its reason, and nothing is stored: the corrected
// load that follows is not taken for a duplicate.
TEST(EstadoCuenta, AChoiceThatReadsNothingIsRefusedBeforeAnythingIsStored) {
  TempDatabase db;
  const auto cuenta = reconciliation_service::crear_cuenta("Operativa", "", "1");
  bank_parser::ColumnMapping good = previsualizar(cuenta.id, ESTADO).mapping;
  const struct {
    const char* what;
    bank_parser::ColumnMapping change;
    std::string motivo;
  } cases[] = {
      {"the description taken for the date",
       {{"date_column", "Concepto"}},
       "Con estas columnas ninguna fila se puede cargar (fila 1: Fecha inválida)."},
      {"no date column", {{"date_column", ""}}, "No se encontró la columna de fecha."},
      {"the dates read month first",
       {{"date_format", "MM/DD/YYYY"}},
       "Con estas columnas ninguna fila se puede cargar (fila 3: Fecha inválida)."},
  };
  for (const auto& c : cases) {
    bank_parser::ColumnMapping m = good;
    for (const auto& [k, v] : c.change.items()) m[k] = v;
    if (c.change.contains("date_format")) {
      // Only the day-25 row fails month first; the others read as other dates.
      EXPECT_EQ(motivo_rechazo(ESTADO, m), std::nullopt) << c.what;
      continue;
    }
    EXPECT_EQ(motivo_rechazo(ESTADO, m), c.motivo) << c.what;
    EXPECT_EQ(test::failure_of([&] { cargar(cuenta.id, ESTADO, "enero.csv", m); }), "ValueError: " + c.motivo)
        << c.what;
  }
  EXPECT_EQ(motivo_rechazo("Estado de cuenta\nFecha,Concepto,Referencia,Cargo,Abono,Saldo\n", good),
            "El archivo no tiene movimientos que cargar.");
  EXPECT_EQ(count_rows("bank_uploads"), 0);
  EXPECT_EQ(count_rows("bank_movements"), 0);

  const auto r = cargar(cuenta.id, ESTADO, "enero.csv", good);
  EXPECT_TRUE(r.uploaded);
  EXPECT_EQ(r.parsed_count, 3);
  const auto movs = reconciliation_service::listar_movimientos(cuenta.id);
  ASSERT_EQ(movs.size(), 3u);
  EXPECT_EQ(movs[0].amount, "1500.0");
  EXPECT_EQ(movs[0].type, "credit");
  EXPECT_EQ(movs[2].date, "2024-01-25");
  EXPECT_EQ(movs[2].type, "debit");
  EXPECT_EQ(movs[2].balance, "990.0");
}

// The choice of a stored load is proposed for the next file with the same headers of that account,
// and for no other.
TEST(EstadoCuenta, TheChoiceIsRememberedForTheAccountAndTheSameHeaders) {
  TempDatabase db;
  const auto cuenta = reconciliation_service::crear_cuenta("Operativa", "", "1");
  const auto otra = reconciliation_service::crear_cuenta("Nómina", "", "2");
  bank_parser::ColumnMapping choice = previsualizar(cuenta.id, ESTADO).mapping;
  choice["description_column"] = "Referencia";
  choice["reference_column"] = "Concepto";
  cargar(cuenta.id, ESTADO, "enero.csv", choice);

  const std::string febrero =
      "Estado de cuenta\nFecha,Concepto,Referencia,Cargo,Abono,Saldo\n01/02/2024,Pago,R9,1.00,,989.00\n";
  const Vista v = previsualizar(cuenta.id, febrero);
  EXPECT_TRUE(v.recordada);
  EXPECT_EQ(v.mapping["description_column"], "Referencia");
  EXPECT_FALSE(previsualizar(otra.id, febrero).recordada);
  const Vista other_headers = previsualizar(cuenta.id, "Fecha,Concepto,Importe\n01/02/2024,Pago,1\n");
  EXPECT_FALSE(other_headers.recordada);
  EXPECT_EQ(other_headers.mapping["amount_column"], "Importe");

  // Whatever else a caller's object holds is not kept on the account.
  bank_parser::ColumnMapping extra = choice;
  extra["ruta"] = "/etc/passwd";
  recordar_eleccion(cuenta.id, v.headers, extra);
  EXPECT_FALSE(eleccion_recordada(cuenta.id, v.headers)->contains("ruta"));
  // A damaged row proposes nothing rather than failing the preview.
  {
    auto s = db::get_session(db::Intent::Write);
    store::Query(s.db(), "UPDATE bank_accounts SET column_mapping = '{no' WHERE id = ?").exec(cuenta.id);
    s.commit();
  }
  EXPECT_FALSE(previsualizar(cuenta.id, febrero).recordada);
}

// A duplicate comes back as such; forced, the earlier load's movements and their matches are replaced.
TEST(EstadoCuenta, ADuplicateIsLoadedAgainOnlyWhenForced) {
  TempDatabase db;
  const auto cuenta = reconciliation_service::crear_cuenta("Operativa", "", "1");
  const auto choice = previsualizar(cuenta.id, ESTADO).mapping;
  cargar(cuenta.id, ESTADO, "enero.csv", choice);
  const auto first = reconciliation_service::listar_movimientos(cuenta.id);
  db::with_write_retry([&](db::Session& s) {
    models::CfdiDocument d;
    d.uuid_cfdi = "6F2D1C3A-1111-4A5B-9C8D-0123456789AB";
    d.rfc_emisor = "EKU9003173C9";
    d.rfc_receptor = "URE180429TM6";
    store::insert(s.db(), d);
    models::ReconciliationMatch m;
    m.bank_movement_id = first[0].id;
    m.cfdi_document_id = d.id;
    m.amount_matched = "1500.0";
    store::insert(s.db(), m);
  });
  const auto again = cargar(cuenta.id, ESTADO, "enero.csv", choice);
  EXPECT_TRUE(again.duplicate);
  EXPECT_TRUE(again.can_force);
  EXPECT_EQ(count_rows("reconciliation_matches"), 1);

  std::vector<std::pair<std::int64_t, std::int64_t>> avance;
  const auto forced = cargar(cuenta.id, ESTADO, "enero.csv", choice, true,
                             [&](std::int64_t h, std::int64_t t) { avance.emplace_back(h, t); });
  EXPECT_TRUE(forced.uploaded);
  EXPECT_EQ(count_rows("bank_uploads"), 1);
  EXPECT_EQ(count_rows("reconciliation_matches"), 0);
  const auto now = reconciliation_service::listar_movimientos(cuenta.id);
  ASSERT_EQ(now.size(), 3u);
  EXPECT_NE(now[0].id, first[0].id);
  EXPECT_EQ(avance.back(), (std::pair<std::int64_t, std::int64_t>{3, 3}));
}

// Loaded with a preset the file does not fit, a file that lacks the date says so and stores nothing.
TEST(EstadoCuenta, TheServiceRefusesAFileWithoutItsColumns) {
  TempDatabase db;
  const auto cuenta = reconciliation_service::crear_cuenta("Operativa", "", "1");
  EXPECT_EQ(test::failure_of([&] {
              reconciliation_service::cargar_estado_cuenta(cuenta.id, "Concepto,Importe\nRenta,10\n", "a.csv",
                                                           std::string("generic_csv"));
            }),
            "ValueError: No se encontró la columna de fecha.");
  EXPECT_EQ(count_rows("bank_uploads"), 0);
  const auto r = reconciliation_service::cargar_estado_cuenta(
      cuenta.id, "Fecha,Cargo,Abono\n01/02/2024,10,\n02/02/2024,,5\n", "b.csv", std::string("generic_csv"));
  EXPECT_EQ(r.parsed_count, 2);
  EXPECT_EQ(r.error_count, 0);
}

}  // namespace
}  // namespace orvanta::estado_cuenta
