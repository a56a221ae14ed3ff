/*
 * Tests manual bank reconciliation against a temporary database: matching a movement to CFDIs by
 * id or by pasted UUID, undoing matches, listing candidates and ambiguous movements, period
 * totals, and account creation and deletion. The helpers write RFCs, CFDIs and movements directly
 * through `store`, and the tests then call the `conciliacion_manual` functions. Checks cover both
 * the returned values and what was stored, read back through `estado_guardado` and `matches_de`.
 * Each test opens a TempDatabase before any helper runs, since every helper opens its own session.
 * FIRMA is registered in each test that matches a CFDI, while CLIENTE is never registered, so a
 * default CFDI belongs to the firm through its emisor.
 */
#include "app/core/bank/conciliacion_manual.h"

#include <SQLiteCpp/Database.h>
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "app/core/bank/reconciliation_matcher.h"
#include "app/core/custody/rfc_service.h"
#include "app/core/data/db.h"
#include "app/core/data/store.h"
#include "tests/support/test_support.h"

namespace orvanta::conciliacion_manual {
namespace {

using reconciliation_service::ReconciliationStatus;

constexpr const char* FIRMA = "EKU9003173C9";
constexpr const char* CLIENTE = "URE180429TM6";

// Registers an RFC with the role "ambos" unless another is given. The refusals test uses
// "receptor" to limit one RFC to receiving.
models::Rfc registrar(const std::string& rfc, const std::string& tipo = "ambos") {
  rfc_service::RfcInput in;
  in.rfc = rfc;
  in.tipo = tipo;
  return rfc_service::crear_rfc(in);
}

// Stores an income CFDI, issued by FIRMA to CLIENTE on 2024-03-10 by default, inside a write
// retry. Callers use the id on the returned copy to match against it.
models::CfdiDocument guardar_cfdi(const std::string& uuid, const std::string& total,
                                  const std::string& emisor = FIRMA, const std::string& receptor = CLIENTE,
                                  const std::string& fecha = "2024-03-10T10:00:00") {
  models::CfdiDocument d;
  d.uuid_cfdi = uuid;
  d.rfc_emisor = emisor;
  d.rfc_receptor = receptor;
  d.total = total;
  d.fecha_emision = fecha;
  d.tipo_comprobante = "I";
  db::with_write_retry([&](db::Session& s) { store::insert(s.db(), d); });
  return d;
}

// Stores an unreconciled credit dated 2024-03-10 by default. An empty reference is left absent
// rather than stored as an empty string.
models::BankMovement guardar_movimiento(const std::string& cuenta_id, const std::string& amount,
                                        const std::string& date = "2024-03-10",
                                        const std::string& type = "credit",
                                        const std::string& reference = "") {
  models::BankMovement m;
  m.bank_account_id = cuenta_id;
  m.date = date;
  m.amount = amount;
  m.type = type;
  if (!reference.empty()) m.reference = reference;
  m.reconciliation_status = "unreconciled";
  db::with_write_retry([&](db::Session& s) { store::insert(s.db(), m); });
  return m;
}

// Reads the status as stored, so a test checks what the service wrote and not only what it
// returned. The movement must exist, because the lookup result is dereferenced unchecked.
std::string estado_guardado(const std::string& movimiento_id) {
  auto s = db::get_session();
  return store::get<models::BankMovement>(s.db(), movimiento_id)->reconciliation_status;
}

// Ordering by rowid returns the matches in the order they were inserted, so index 0 is the first
// match made.
std::vector<models::ReconciliationMatch> matches_de(const std::string& movimiento_id) {
  auto s = db::get_session();
  return store::select<models::ReconciliationMatch>(s.db(), "WHERE bank_movement_id = ? ORDER BY rowid",
                                                    movimiento_id);
}

// Links an account to an RFC by writing `rfc_id` directly.
void asignar_rfc(const std::string& cuenta_id, const std::string& rfc_id) {
  db::with_write_retry([&](db::Session& s) {
    store::Query(s.db(), "UPDATE bank_accounts SET rfc_id = ? WHERE id = ?").exec(rfc_id, cuenta_id);
  });
}

// A movement of 1000.00 matched by hand to two invoices: each takes what is still missing, at most its
// total; the status follows the sum; undoing walks it back.
TEST(ManualMatch, PartialThenFullThenUndone) {
  test::TempDatabase db;
  registrar(FIRMA);
  const auto cuenta = reconciliation_service::crear_cuenta("Operativa", "", "1");
  const auto mov = guardar_movimiento(cuenta.id, "1000.0");
  const auto a = guardar_cfdi("AAAAAAAA-0000-0000-0000-000000000001", "600.00");
  const auto b = guardar_cfdi("bbbbbbbb-0000-0000-0000-000000000002", "700.00");
  const auto c = guardar_cfdi("CCCCCCCC-0000-0000-0000-000000000003", "50.00");

  // 1000 is still missing and CFDI a totals 600, so the match takes 600 and the movement becomes
  // partial.
  const auto r1 = conciliar(mov.id, a.id);
  EXPECT_EQ(r1.monto_conciliado, 600.0);
  EXPECT_EQ(r1.estado, ReconciliationStatus::partially_reconciled);
  EXPECT_EQ(estado_guardado(mov.id), "partially_reconciled");

  // By UUID as pasted: blanks around it and the other letter case.
  const auto r2 = conciliar_por_uuid(mov.id, "  BBBBBBBB-0000-0000-0000-000000000002\n");
  EXPECT_EQ(r2.monto_conciliado, 400.0);
  EXPECT_EQ(r2.estado, ReconciliationStatus::reconciled);
  const auto rows = matches_de(mov.id);
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].match_type, "manual");
  // Manual matches store the amount as text and carry no confidence score.
  EXPECT_EQ(rows[1].amount_matched, "400.0");
  EXPECT_FALSE(rows[1].confidence_score.has_value());

  // Nothing is missing any more, so even a 50.00 CFDI is refused.
  EXPECT_EQ(test::failure_of([&] { conciliar(mov.id, c.id); }),
            "ValueError: El movimiento ya está conciliado por completo.");

  // Undoing the first match leaves 400 of 1000 matched, which is still partial. Undoing the second
  // leaves nothing, and the same id cannot be undone twice.
  EXPECT_EQ(deshacer(r1.conciliacion_id), ReconciliationStatus::partially_reconciled);
  EXPECT_EQ(deshacer(r2.conciliacion_id), ReconciliationStatus::unreconciled);
  EXPECT_EQ(estado_guardado(mov.id), "unreconciled");
  EXPECT_TRUE(matches_de(mov.id).empty());
  EXPECT_EQ(test::failure_of([&] { deshacer(r2.conciliacion_id); }),
            "ValueError: La conciliación ya no existe.");
}

// Amounts matched by hand add up in cents: 0.10 and 0.70 cover a movement of 0.80 (as binary numbers
// their sum falls short of it).
TEST(ManualMatch, CentsAddUpExactly) {
  test::TempDatabase db;
  registrar(FIRMA);
  const auto cuenta = reconciliation_service::crear_cuenta("Operativa", "", "1");
  // As doubles, 0.10 + 0.70 gives 0.7999999999999999, short of 0.8. Counted in cents, 10 + 70 = 80
  // covers the movement exactly.
  const auto mov = guardar_movimiento(cuenta.id, "0.8");
  EXPECT_EQ(conciliar(mov.id, guardar_cfdi("DIEZ", "0.10").id).estado,
            ReconciliationStatus::partially_reconciled);
  EXPECT_EQ(conciliar(mov.id, guardar_cfdi("SETENTA", "0.70").id).estado, ReconciliationStatus::reconciled);
  EXPECT_EQ(estado_guardado(mov.id), "reconciled");
}

// Every refusal names its reason and writes nothing.
TEST(ManualMatch, Refusals) {
  test::TempDatabase db;
  const auto firma = registrar(FIRMA);
  // This RFC may only receive, so a CFDI it issued does not tie to the firm.
  registrar("AAA010101AAA", "receptor");
  const auto inactivo = registrar("XAXX010101000");
  // Registered but then deactivated, so its CFDIs count as having no active RFC.
  rfc_service::toggle_activo(inactivo.id, false);
  // The first account has no RFC. The second is tied to FIRMA below, so its CFDIs must involve
  // FIRMA.
  const auto cuenta = reconciliation_service::crear_cuenta("Sin RFC", "", "1");
  const auto propia = reconciliation_service::crear_cuenta("De la firma", "", "2");
  asignar_rfc(propia.id, firma.id);
  // Neither party is registered.
  guardar_cfdi("AJENO", "10", "MOSR810101AB1", "GOMJ800101AB2");
  guardar_cfdi("INACTIVO", "10", "XAXX010101000", "GOMJ800101AB2");
  // Emitted by an RFC that only receives, to someone outside the firm.
  guardar_cfdi("MALROL", "10", "AAA010101AAA", "GOMJ800101AB2");
  // Received by the receiving-only RFC. This is accepted on the account without an RFC, but
  // refused on the account tied to FIRMA.
  guardar_cfdi("RECIBIDO", "10", "MOSR810101AB1", "AAA010101AAA");
  guardar_cfdi("PROPIO", "10");

  struct Caso {
    const char* nombre;
    const models::BankAccount& cuenta;
    const char* uuid;
    std::string mensaje;
  };
  const Caso casos[] = {
      {"CFDI sin RFC activo", cuenta, "AJENO", "El CFDI AJENO no fue emitido ni recibido por un RFC activo."},
      {"RFC inactivo", cuenta, "INACTIVO", "El CFDI INACTIVO no fue emitido ni recibido por un RFC activo."},
      {"RFC en un papel que no tiene", cuenta, "MALROL",
       "El CFDI MALROL no fue emitido ni recibido por un RFC activo."},
      {"RFC distinto al de la cuenta", propia, "RECIBIDO",
       std::string("El CFDI RECIBIDO no es de ") + FIRMA + ", el RFC de la cuenta."},
      {"UUID no guardado", cuenta, "0000-NO-EXISTE", "No hay un CFDI guardado con el UUID «0000-NO-EXISTE»."},
      {"UUID vacío", cuenta, "   ", "Escribe o pega el UUID del CFDI."},
  };
  // Each case gets a fresh movement of 10, so one refusal cannot affect the next.
  for (const auto& caso : casos) {
    const auto m = guardar_movimiento(caso.cuenta.id, "10");
    EXPECT_EQ(test::failure_of([&] { conciliar_por_uuid(m.id, caso.uuid); }), "ValueError: " + caso.mensaje)
        << caso.nombre;
  }
  EXPECT_EQ(test::failure_of([&] { conciliar_por_uuid("no-existe", "PROPIO"); }),
            "ValueError: Movimiento no encontrado.");
  {
    auto s = db::get_session();
    // None of the refusals above stored a match row.
    EXPECT_EQ(store::count<models::ReconciliationMatch>(s.db()), 0);
  }

  // A received CFDI of an RFC that receives is the firm's; the same CFDI twice is refused.
  const auto m = guardar_movimiento(cuenta.id, "100");
  conciliar_por_uuid(m.id, "RECIBIDO");
  // The lowercase UUID finds the same CFDI, which is already matched to this movement. The message
  // quotes the stored UUID.
  EXPECT_EQ(test::failure_of([&] { conciliar_por_uuid(m.id, "recibido"); }),
            "ValueError: El CFDI RECIBIDO ya está conciliado con este movimiento.");
  // The account's own RFC, as emisor.
  conciliar_por_uuid(guardar_movimiento(propia.id, "10").id, "PROPIO");
}

// An automatic match is undone like a manual one: the row goes and the status is worked out again.
TEST(ManualMatch, UndoesAnAutomaticMatch) {
  test::TempDatabase db;
  registrar(FIRMA);
  const auto cuenta = reconciliation_service::crear_cuenta("Operativa", "", "1");
  const auto doc = guardar_cfdi("6F5E3C1A-0000-0000-0000-000000000001", "1000.00");
  // The reference carries CFDI doc's UUID in lowercase, and the matcher run for FIRMA matches the
  // movement with score 1.0.
  const auto mov = guardar_movimiento(cuenta.id, "1000.0", "2024-03-10", "credit",
                                      "SPEI 6f5e3c1a-0000-0000-0000-000000000001");
  ASSERT_EQ(reconciliation_matcher::run_auto_match(FIRMA).auto_matched, 1);
  const auto detalle = detalle_movimiento(mov.id);
  ASSERT_EQ(detalle.conciliaciones.size(), 1u);
  EXPECT_EQ(detalle.conciliaciones[0].tipo, "auto");
  EXPECT_EQ(detalle.conciliaciones[0].uuid, doc.uuid_cfdi);
  EXPECT_EQ(detalle.conciliaciones[0].emisor, FIRMA);
  EXPECT_EQ(detalle.conciliaciones[0].score, 1.0);
  // While the movement is fully reconciled, the detail offers no candidates.
  EXPECT_TRUE(detalle.candidatos.empty());  // reconciled: nothing to offer
  EXPECT_EQ(deshacer(detalle.conciliaciones[0].id), ReconciliationStatus::unreconciled);
  EXPECT_EQ(estado_guardado(mov.id), "unreconciled");
  // Unreconciled again, the matcher's candidate comes back with the matcher's own score.
  const auto otra_vez = detalle_movimiento(mov.id);
  ASSERT_EQ(otra_vez.candidatos.size(), 1u);
  EXPECT_EQ(otra_vez.candidatos[0].score, 1.0);
  EXPECT_FALSE(otra_vez.ambiguo);
}

// A movement the matcher cannot decide on: two invoices of the same amount a day apart, or one three
// days away. Only the unreconciled ones of the period are reported, and only while the RFC is active.
TEST(Ambiguous, AsTheMatcherDecides) {
  test::TempDatabase db;
  const auto firma = registrar(FIRMA);
  const auto cuenta = reconciliation_service::crear_cuenta("Operativa", "", "1");
  // Both 500.00 invoices sit within a day of the movement's default date of 2024-03-10, so neither
  // is a clear choice.
  guardar_cfdi("DOS-A", "500.00", FIRMA, CLIENTE, "2024-03-10");
  guardar_cfdi("DOS-B", "500.00", FIRMA, CLIENTE, "2024-03-11");
  // LEJOS is three days after the movement. CLARO is on the same day, with a movement whose
  // reference is "pago claro", and is not reported ambiguous.
  guardar_cfdi("LEJOS", "800.00", FIRMA, CLIENTE, "2024-03-13");
  guardar_cfdi("CLARO", "900.00", FIRMA, CLIENTE, "2024-03-10");
  const auto dos = guardar_movimiento(cuenta.id, "500.0");
  const auto lejos = guardar_movimiento(cuenta.id, "800.0");
  const auto claro = guardar_movimiento(cuenta.id, "900.0", "2024-03-10", "credit", "pago claro");
  const auto nada = guardar_movimiento(cuenta.id, "123.0");
  // Same amount as `dos`, but in April, so the March period excludes it.
  const auto abril = guardar_movimiento(cuenta.id, "500.0", "2024-04-10");
  (void)claro;
  (void)nada;

  // The period is year and month. Only `dos` and `lejos` are reported; `claro` and `nada` are
  // absent.
  const auto marzo = movimientos_ambiguos(cuenta.id, {2024, 3});
  EXPECT_EQ(marzo, (std::unordered_set<std::string>{dos.id, lejos.id}));
  EXPECT_EQ(movimientos_ambiguos(cuenta.id, {}).count(abril.id), 0u);  // no candidate within 5 days

  const auto detalle = detalle_movimiento(dos.id);
  EXPECT_TRUE(detalle.ambiguo);
  // Candidates come back best score first: the same-day DOS-A at 0.8, then DOS-B a day later at
  // 0.74.
  ASSERT_EQ(detalle.candidatos.size(), 2u);
  EXPECT_EQ(detalle.candidatos[0].uuid, "DOS-A");
  EXPECT_EQ(detalle.candidatos[0].score, 0.8);
  EXPECT_EQ(detalle.candidatos[1].score, 0.74);

  // Matched by hand, the movement is no longer ambiguous.
  conciliar(dos.id, detalle.candidatos[1].cfdi_id);
  EXPECT_EQ(movimientos_ambiguos(cuenta.id, {2024, 3}), (std::unordered_set<std::string>{lejos.id}));

  // With the firm's RFC inactive, no movement of the account is reported.
  rfc_service::toggle_activo(firma.id, false);
  EXPECT_TRUE(movimientos_ambiguos(cuenta.id, {2024, 3}).empty());
}

// A candidate matched by hand for less than the movement leaves the movement partial; it is not offered
// again, the other candidate still is.
TEST(Ambiguous, AMatchedCandidateIsNotOfferedAgain) {
  test::TempDatabase db;
  registrar(FIRMA);
  const auto cuenta = reconciliation_service::crear_cuenta("Operativa", "", "1");
  const auto casi = guardar_cfdi("CASI", "499.50", FIRMA, CLIENTE, "2024-03-10");
  guardar_cfdi("OTRO", "500.00", FIRMA, CLIENTE, "2024-03-11");
  const auto mov = guardar_movimiento(cuenta.id, "500.0");
  ASSERT_EQ(detalle_movimiento(mov.id).candidatos.size(), 2u);
  // Matching CASI's 499.50 leaves 0.50 missing, so the movement is partial. CASI is no longer
  // offered, while OTRO still is.
  const auto r = conciliar(mov.id, casi.id);
  EXPECT_EQ(r.uuid, "CASI");
  EXPECT_EQ(r.estado, ReconciliationStatus::partially_reconciled);
  const auto detalle = detalle_movimiento(mov.id);
  ASSERT_EQ(detalle.candidatos.size(), 1u);
  EXPECT_EQ(detalle.candidatos[0].uuid, "OTRO");
  EXPECT_FALSE(detalle.ambiguo);  // something is matched: it reads "Parcial"
}

TEST(Totals, ByPeriodInOneIndexedQuery) {
  test::TempDatabase db;
  registrar(FIRMA);
  const auto cuenta = reconciliation_service::crear_cuenta("Operativa", "", "1");
  const auto otra = reconciliation_service::crear_cuenta("Otra", "", "2");
  // March holds the movements of 03-01, 03-15 and 03-31. The one on 04-01, the one on 02-29 and
  // the other account's movement fall outside it.
  const auto cobro = guardar_movimiento(cuenta.id, "1250000.5", "2024-03-01", "credit");
  guardar_movimiento(cuenta.id, "15.25", "2024-03-31", "debit");
  guardar_movimiento(cuenta.id, "100.0", "2024-03-15", "credit");
  guardar_movimiento(cuenta.id, "7.0", "2024-04-01", "debit");
  guardar_movimiento(cuenta.id, "3.0", "2024-02-29", "credit");
  guardar_movimiento(otra.id, "999.0", "2024-03-05", "credit");
  // The 1,250,000.50 credit is matched in full, so it counts as reconciled.
  conciliar(cobro.id, guardar_cfdi("COBRO", "1250000.50").id);

  const auto marzo = totales(cuenta.id, {2024, 3});
  EXPECT_EQ(marzo.movimientos, 3);
  EXPECT_EQ(marzo.cargos, 1);
  EXPECT_EQ(marzo.monto_cargos, 15.25);
  EXPECT_EQ(marzo.abonos, 2);
  // The credits are 1250000.5 + 100 = 1250100.5.
  EXPECT_EQ(marzo.monto_abonos, 1250100.5);
  EXPECT_EQ(marzo.conciliados, 1);
  EXPECT_EQ(marzo.monto_conciliado, 1250000.5);
  EXPECT_EQ(marzo.pendientes, 2);
  // The pending movements are the 15.25 debit and the 100 credit: 15.25 + 100 = 115.25.
  EXPECT_EQ(marzo.monto_pendiente, 115.25);

  // An empty period takes every movement of the account: 5 movements, with debits of 15.25 + 7 =
  // 22.25.
  const auto todo = totales(cuenta.id, {});
  EXPECT_EQ(todo.movimientos, 5);
  EXPECT_EQ(todo.monto_cargos, 22.25);
  EXPECT_EQ(totales(cuenta.id, {2024, 5}).movimientos, 0);
  EXPECT_EQ(test::failure_of([&] {
              totales(cuenta.id, {2024, 13});
            }),
            "ValueError: Mes inválido: 13 (debe ser de 1 a 12).");

  std::vector<std::string> fechas;
  // Inserted with the 03-31 movement before the 03-15 one, yet visited in date order.
  recorrer_movimientos(cuenta.id, {2024, 3},
                       [&](const reconciliation_service::MovementLine& l) { fechas.emplace_back(l.date); });
  EXPECT_EQ(fechas, (std::vector<std::string>{"2024-03-01", "2024-03-15", "2024-03-31"}));

  auto s = db::get_session();
  // Each query's plan must use the account/date index: with a date range for a month, and with the
  // account alone when there is no period.
  test::expect_indexed_plan(s.db(), "an account's month totals", consulta_totales({2024, 3}),
                            "ix_bank_movements_account_date (bank_account_id=? AND date>? AND date<?)",
                            {"bank_movements"});
  test::expect_indexed_plan(
      s.db(), "an account's month of movements in date order", consulta_movimientos(true, {2024, 3}),
      "ix_bank_movements_account_date (bank_account_id=? AND date>? AND date<?)", {"bank_movements"});
  test::expect_indexed_plan(s.db(), "an account's totals", consulta_totales({}),
                            "ix_bank_movements_account_date (bank_account_id=?)", {"bank_movements"});
}

TEST(Accounts, NewAccountChecks) {
  test::TempDatabase db;
  // Each refusal must carry its reason: a blank name, a CLABE of 17 digits, a CLABE with a letter,
  // a wrong check digit (9 expected), a currency other than MXN or USD, and February 30.
  const std::pair<DatosCuenta, const char*> rechazos[] = {
      {{.nombre = "  "}, "Escribe el nombre de la cuenta."},
      {{.nombre = "A", .clabe = "03218000011835971"}, "La CLABE debe tener 18 dígitos."},
      {{.nombre = "A", .clabe = "03218000011835971X"}, "La CLABE debe tener 18 dígitos."},
      {{.nombre = "A", .clabe = "032180000118359710"},
       "La CLABE no es válida: su dígito verificador debería ser 9."},
      {{.nombre = "A", .moneda = "EUR"}, "La moneda debe ser MXN o USD."},
      {{.nombre = "A", .fecha_saldo = "2024-02-30"},
       "La fecha del saldo inicial debe ser una fecha del calendario como 2024-01-31."},
  };
  for (const auto& [datos, mensaje] : rechazos)
    EXPECT_EQ(test::failure_of([&] { crear_cuenta(datos); }), std::string("ValueError: ") + mensaje)
        << mensaje;
  // None of the refused accounts was stored.
  EXPECT_TRUE(reconciliation_service::listar_cuentas().empty());

  // The name is trimmed, and the balance 1250000.505 is stored rounded to "1250000.51".
  const auto a = crear_cuenta({.nombre = " Nómina ",
                               .banco = "Banco Uno",
                               .numero = "0123",
                               .clabe = "032180000118359719",
                               .moneda = "USD",
                               .saldo_inicial = 1250000.505,
                               .fecha_saldo = "2024-01-31"});
  EXPECT_EQ(a.name, "Nómina");
  EXPECT_EQ(a.clabe, "032180000118359719");
  EXPECT_EQ(a.currency, "USD");
  EXPECT_EQ(a.opening_balance, "1250000.51");
  EXPECT_EQ(a.opening_date, "2024-01-31");
  // Two accounts without number or bank: stored as absent, so they do not collide.
  const auto b = crear_cuenta({.nombre = "Caja"});
  const auto c = crear_cuenta({.nombre = "Caja chica", .numero = "  "});
  EXPECT_FALSE(b.account_number.has_value());
  EXPECT_FALSE(c.account_number.has_value());
  EXPECT_FALSE(c.bank_name.has_value());
  // A second account reusing the number "0123" is refused.
  EXPECT_ANY_THROW(crear_cuenta({.nombre = "Otra", .numero = "0123"}));
}

TEST(Accounts, DeleteTakesEverythingOfTheAccountOnly) {
  test::TempDatabase db;
  registrar(FIRMA);
  const auto cuenta = reconciliation_service::crear_cuenta("Operativa", "", "1");
  const auto otra = reconciliation_service::crear_cuenta("Otra", "", "2");
  // This load stores one upload with two movements. With `mov` that makes three movements on the
  // account.
  reconciliation_service::cargar_estado_cuenta(cuenta.id, "Fecha,Importe\n01/03/2024,10\n02/03/2024,20\n",
                                               "a.csv", std::string("generic_csv"));
  const auto mov = guardar_movimiento(cuenta.id, "30.0");
  const auto queda = guardar_movimiento(otra.id, "30.0");
  const auto doc = guardar_cfdi("UNO", "30");
  conciliar(mov.id, doc.id);
  // The same CFDI is matched to a movement of each account, so deleting one account must keep the
  // other's match.
  conciliar(queda.id, doc.id);

  // `dependientes` counts what a deletion would remove, and `eliminar_cuenta` reports the same
  // counts after removing it.
  const auto d = dependientes(cuenta.id);
  EXPECT_EQ(d.movimientos, 3);
  EXPECT_EQ(d.cargas, 1);
  EXPECT_EQ(d.conciliaciones, 1);
  const auto hecho = eliminar_cuenta(cuenta.id);
  EXPECT_EQ(hecho.movimientos, 3);
  EXPECT_EQ(hecho.conciliaciones, 1);

  auto s = db::get_session();
  // Afterwards only the other account remains, with its movement and match. The CFDI is kept, and
  // deleting the account again fails.
  EXPECT_EQ(store::count<models::BankAccount>(s.db()), 1);
  EXPECT_EQ(store::count<models::BankUpload>(s.db()), 0);
  EXPECT_EQ(store::count<models::BankMovement>(s.db()), 1);
  EXPECT_EQ(store::count<models::ReconciliationMatch>(s.db()), 1);
  EXPECT_EQ(store::count<models::CfdiDocument>(s.db()), 1);
  EXPECT_EQ(test::failure_of([&] { eliminar_cuenta(cuenta.id); }),
            "ValueError: Cuenta bancaria no encontrada.");
}

}  // namespace
}  // namespace orvanta::conciliacion_manual
