/*
 * Tests the reconciliation view-model and its helpers in three layers: pure text and number
 * formatting, the view-model driven directly against a temporary database, and the real window.
 * Loads and matching run as background jobs. A test therefore waits until the progress bar is
 * hidden and the main window has emitted reconstruir, then reads the message line or builds a
 * fresh view, the way the repaint would. The selected period outlives a view, so it is reset to
 * all months before the cases that depend on it.
 */
#include "app/ui/conciliation_view.h"

#include <gtest/gtest.h>

#include <QDate>
#include <QSignalSpy>

#include "app/core/custody/rfc_service.h"
#include "app/core/data/db.h"
#include "app/core/data/store.h"
#include "app/ui/conciliacion_detalle.h"
#include "tests/support/test_support.h"
#include "tests/ui/ui_support.h"

namespace orvanta::conciliation_view {
namespace {

TEST(ConciliationTexts, LinesAndLabels) {
  // Known statuses get a Spanish label and their colour; an unknown one keeps its own text as the
  // label, in grey "#757575".
  const std::tuple<const char*, const char*, const char*> estados[] = {
      {"reconciled", "#2e7d32", "Conciliado"},
      {"partially_reconciled", "#f9a825", "Parcial"},
      {"unreconciled", "#c62828", "No conciliado"},
      {"en revisión", "#757575", "en revisión"},
  };
  for (const auto& [s, color, label] : estados) {
    EXPECT_EQ(estado(s).color, color);
    EXPECT_EQ(estado(s).etiqueta, label);
  }
  models::BankAccount a;
  a.name = "Nómina";
  a.account_number = "0123";
  EXPECT_EQ(texto_cuenta(a), "Nómina (0123)");
  // Without a number the name stands alone.
  a.account_number = std::nullopt;
  EXPECT_EQ(texto_cuenta(a), "Nómina");
  a.account_number = "";
  EXPECT_EQ(texto_cuenta(a), "Nómina");

  reconciliation_service::UploadResult r;
  r.parsed_count = 12;
  r.error_count = 3;
  EXPECT_EQ(texto_resultado_carga(r), "✅ 12 movimientos cargados (3 errores)");
  // The duplicate flag decides the line on its own; the parsed and error counts are then ignored.
  r.duplicate = true;
  EXPECT_EQ(texto_resultado_carga(r), "⚠️ Archivo ya cargado. Usa force para re-subir.");
  EXPECT_EQ(texto_cargando("marzo.csv"), "Cargando marzo.csv...");
  EXPECT_EQ(common::texto_error("sin disco"), "❌ Error: sin disco");
  EXPECT_EQ(texto_resultado_matching(1, 2, 3), "✅ 1 conciliados · 2 ambiguos · 3 sin match");
  EXPECT_STREQ(TEXTO_MATCHING, "Ejecutando matching automático...");
}

TEST(ConciliationTexts, StatusWithAmbiguity) {
  const std::tuple<const char*, bool, const char*, const char*> casos[] = {
      {"unreconciled", true, "Ambiguo", "#1565c0"},
      {"unreconciled", false, "No conciliado", "#c62828"},
      // Only a movement with nothing matched is ambiguous.
      {"partially_reconciled", true, "Parcial", "#f9a825"},
      {"reconciled", true, "Conciliado", "#2e7d32"},
  };
  for (const auto& [s, ambiguo, label, color] : casos) {
    EXPECT_EQ(estado(s, ambiguo).etiqueta, label) << s << ambiguo;
    EXPECT_EQ(estado(s, ambiguo).color, color) << s << ambiguo;
  }
}

TEST(ConciliationTexts, AmountsAndTotals) {
  // Amounts show two decimals with comma thousands separators. 999.999 rounds up to "1,000.00",
  // and -0.001 rounds to zero and loses its minus sign.
  const std::pair<double, const char*> montos[] = {
      {0.0, "0.00"},
      {100.0, "100.00"},
      {1000.0, "1,000.00"},
      {999.999, "1,000.00"},
      {1250000.5, "1,250,000.50"},
      {-15.25, "-15.25"},
      {-1234567.891, "-1,234,567.89"},
      {-0.001, "0.00"},
      {123456.785, "123,456.79"},
  };
  for (const auto& [monto, texto] : montos) EXPECT_EQ(formato_monto(monto), texto) << monto;

  conciliacion_manual::Totales t;
  // The fields are printed as given, and here they are consistent: the 115.25 pending is the 15.25
  // debit plus the 100.00 of credits left after the 1,250,000.50 reconciled.
  t.movimientos = 3;
  t.cargos = 1;
  t.monto_cargos = 15.25;
  t.abonos = 2;
  t.monto_abonos = 1250100.5;
  t.conciliados = 1;
  t.monto_conciliado = 1250000.5;
  t.pendientes = 2;
  t.monto_pendiente = 115.25;
  EXPECT_EQ(texto_totales(t), "3 movimientos · Cargos: 1 por $15.25 · Abonos: 2 por $1,250,100.50");
  EXPECT_EQ(texto_conciliacion(t), "Conciliados: 1 por $1,250,000.50 · Pendientes: 2 por $115.25");
  // With a count of 1 the noun is singular ("1 movimiento").
  t.movimientos = 1;
  EXPECT_EQ(texto_totales(t).substr(0, 13), "1 movimiento ");
  // Default Totales prints zeros throughout.
  EXPECT_EQ(texto_totales({}), "0 movimientos · Cargos: 0 por $0.00 · Abonos: 0 por $0.00");

  EXPECT_EQ(texto_eliminar_cuenta({12, 2, 5}, "Nómina"),
            "Se eliminarán 12 movimientos, 2 cargas de estados de cuenta y 5 conciliaciones de la cuenta "
            "Nómina.");
  // Every noun follows its own count, so all three turn singular at 1.
  EXPECT_EQ(texto_eliminar_cuenta({1, 1, 1}, "Caja"),
            "Se eliminarán 1 movimiento, 1 carga de estado de cuenta y 1 conciliación de la cuenta Caja.");
  // The arguments are, in order: RFCs done, RFCs in total, reconciled, ambiguous and unmatched.
  EXPECT_EQ(texto_matching_detenido(1, 3, 4, 5, 6),
            "⚠️ Matching detenido tras 1 de 3 RFC: 4 conciliados · 5 ambiguos · 6 sin match; las "
            "conciliaciones hechas se conservan.");
  EXPECT_EQ(conciliacion_detalle::texto_tipo("auto"), "Automática");
  EXPECT_EQ(conciliacion_detalle::texto_tipo("manual"), "Manual");
  EXPECT_EQ(conciliacion_detalle::texto_score(0.9449), "0.94");
  // A missing score shows as a dash.
  EXPECT_EQ(conciliacion_detalle::texto_score(std::nullopt), "—");
}

TEST(ConciliationTexts, MovementRows) {
  models::BankMovement m;
  m.id = "m1";
  m.date = "2024-03-10";
  m.description = "Transferencia SPEI recibida de Ñandú Comercial SA de CV";
  m.amount = "1500.5";
  m.type = "credit";
  m.reconciliation_status = "unreconciled";
  auto f = fila_movimiento(m);
  EXPECT_EQ(f.descripcion, "Transferencia SPEI recibida de");  // 30 characters
  EXPECT_EQ(f.tipo, "Abono");
  // The amount is passed through as stored, not formatted.
  EXPECT_EQ(f.monto, "1500.5");
  EXPECT_EQ(f.referencia, "");
  EXPECT_EQ(f.estado.etiqueta, "No conciliado");
  m.type = "debit";
  m.description = "Comisión por manejo de cuenta ñ";  // the 31st character is cut, not a byte
  f = fila_movimiento(m);
  EXPECT_EQ(f.tipo, "Cargo");
  EXPECT_EQ(f.descripcion, "Comisión por manejo de cuenta ");
  m.description = std::nullopt;
  EXPECT_EQ(fila_movimiento(m).descripcion, "");
}

TEST(ConciliationTexts, OpeningBalanceField) {
  // Empty or blank input means a zero balance rather than an error.
  EXPECT_EQ(saldo_inicial(""), 0.0);
  EXPECT_EQ(saldo_inicial("  "), 0.0);
  const std::pair<const char*, double> buenos[] = {
      {"1500.456", 1500.456}, {"1,250,000.50", 1250000.50}, {"1,500", 1500.0}, {" -1,234.5 ", -1234.5},
      {"999", 999.0},         {"12,345,678", 12345678.0},
  };
  for (const auto& [texto, valor] : buenos) EXPECT_EQ(saldo_inicial(texto), valor) << texto;
  // Commas only between groups of three digits: anything else could be a decimal comma misread.
  for (const char* bad : {"abc", "inf", "nan", "12x", "1,50", ",500", "1234,567", "1,500,00", "1.500,00",
                          "1,,500", "-", "1,500.0,0", "1,5a0", "1,500,"}) {
    // Each rejection fails with a ValueError whose message quotes the input between « ».
    EXPECT_EQ(test::failure_of([&] { saldo_inicial(bad); }),
              std::string("ValueError: no es un número: «") + bad + "»")
        << bad;
  }
  EXPECT_EQ(texto_saldo_invalido("no es un número: «abc»"), "Saldo inválido: no es un número: «abc»");
  // The database's unique-constraint failure on the account number becomes a message that names
  // the number.
  EXPECT_EQ(texto_error_cuenta("UNIQUE constraint failed: bank_accounts.account_number", "0123"),
            "Ya existe una cuenta con el número «0123».");
}

// The view-model driven as the QML view drives it, without drawing anything.
class ConciliationJobs : public ::testing::Test {
 protected:
  void SetUp() override {
    app_ = test::make_ui_app(db_.dir() / "runtime");
    // The period outlives a view; each case starts on "Todo".
    ConciliationViewModel().setPeriodo(0, QDate::currentDate().year());
    ventana_ = std::make_unique<main_window::MainWindowModel>(std::nullopt);
    // vm_ reports to this window, so its reconstruir signal and aviso are what the tests watch.
    vm_.setVentana(ventana_.get());
  }

  void wait_for_job(QSignalSpy& repaints) {
    // Both conditions are needed: the job's result counts only once progress is hidden and the
    // window has been asked to repaint.
    ASSERT_TRUE(test::wait_until([&] { return !vm_.progresoVisible() && repaints.count() > 0; }));
  }

  std::string write(const std::string& name, const std::string& content) {
    test::write_file(db_.dir() / name, content);
    return (db_.dir() / name).string();
  }

  // Values of one field for every row, in table order.
  std::vector<std::string> column(const char* field) {
    std::vector<std::string> out;
    for (int i = 0; i < vm_.tabla()->filas(); ++i)
      out.push_back(vm_.tabla()->valor(i, field).toString().toStdString());
    return out;
  }

  test::TempDatabase db_;
  std::shared_ptr<QGuiApplication> app_;
  std::unique_ptr<main_window::MainWindowModel> ventana_;
  ConciliationViewModel vm_;
};

TEST_F(ConciliationJobs, WithoutAccountsTheLoadFails) {
  vm_.componentComplete();
  EXPECT_TRUE(vm_.cuentas().isEmpty());
  // With no account, the index is -1 and the table is empty. A load still starts as a job and ends
  // in an error, which is also set as the window's notice.
  EXPECT_EQ(vm_.indiceCuenta(), -1);
  EXPECT_EQ(vm_.tabla()->filas(), 0);
  QSignalSpy repaints(ventana_.get(), &main_window::MainWindowModel::reconstruir);
  vm_.cargar_archivo(write("a.csv", "Fecha,Importe\n01/03/2024,1\n"));
  EXPECT_EQ(vm_.mensaje().toStdString(), "Cargando a.csv...");
  EXPECT_TRUE(vm_.progresoVisible());
  wait_for_job(repaints);
  EXPECT_EQ(vm_.mensaje().toStdString(), "❌ Error: Cuenta bancaria no encontrada.");
  EXPECT_EQ(ventana_->aviso(), vm_.mensaje());
}

TEST_F(ConciliationJobs, AccountsLoadsAndTheTable) {
  const auto operativa = reconciliation_service::crear_cuenta("Operativa", "", "1");
  const auto nomina = reconciliation_service::crear_cuenta("Nómina", "", "2");
  vm_.componentComplete();
  ASSERT_EQ(vm_.cuentas().size(), 2);
  // Nómina is listed first even though it was created second, and it is the account selected on
  // start.
  EXPECT_EQ(vm_.cuentas()[0].toMap()["texto"].toString().toStdString(), "Nómina (2)");
  EXPECT_EQ(vm_.cuentaId().toStdString(), nomina.id);
  EXPECT_EQ(vm_.indiceCuenta(), 0);

  std::string csv = "Fecha,Concepto,Importe\n";
  for (int i = 1; i <= 12; ++i)
    csv += std::to_string(i) + "/03/2024,Movimiento " + std::to_string(i) + ",10\n";
  // Three bad rows follow the 12 good ones: the date "x", the impossible day 32, and an empty
  // amount. That gives "12 movimientos cargados (3 errores)".
  csv += "x,a,1\n32/03/2024,b,2\n01/03/2024,c,\n";
  const std::string path = write("marzo.csv", csv);
  QSignalSpy repaints(ventana_.get(), &main_window::MainWindowModel::reconstruir);
  vm_.cargar_archivo(path);
  wait_for_job(repaints);
  EXPECT_EQ(vm_.mensaje().toStdString(), "✅ 12 movimientos cargados (3 errores)");
  // Clearing the spy makes the next wait depend on the second job's repaint, not the first one's.
  repaints.clear();
  vm_.cargar_archivo(path);
  wait_for_job(repaints);
  EXPECT_EQ(vm_.mensaje().toStdString(), "⚠️ Archivo ya cargado. Usa force para re-subir.");

  // The view is rebuilt after a load; a fresh one shows the first account's movements.
  ConciliationViewModel fresh;
  fresh.setVentana(ventana_.get());
  fresh.componentComplete();
  // The load went into the selected Nómina, so its 12 rows show; switching to Operativa shows
  // none.
  EXPECT_EQ(fresh.tabla()->filas(), 12);
  EXPECT_EQ(fresh.tabla()->valor(0, "tipo").toString().toStdString(), "Abono");
  EXPECT_EQ(fresh.tabla()->valor(0, "estado").toString().toStdString(), "No conciliado");
  EXPECT_EQ(fresh.tabla()->valor(0, "estadoColor").toString().toStdString(), "#c62828");
  fresh.seleccionarCuenta(QString::fromStdString(operativa.id));
  EXPECT_EQ(fresh.indiceCuenta(), 1);
  EXPECT_EQ(fresh.tabla()->filas(), 0);
}

TEST_F(ConciliationJobs, MatchingAddsUpEveryActiveRfc) {
  vm_.componentComplete();
  QSignalSpy repaints(ventana_.get(), &main_window::MainWindowModel::reconstruir);
  vm_.autoMatch();
  EXPECT_EQ(vm_.mensaje().toStdString(), "Ejecutando matching automático...");
  wait_for_job(repaints);
  EXPECT_EQ(vm_.mensaje().toStdString(), "✅ 0 conciliados · 0 ambiguos · 0 sin match");

  for (const char* rfc : {"EKU9003173C9", "URE180429TM6", "AAA010101AAA"}) {
    rfc_service::RfcInput in;
    in.rfc = rfc;
    const auto r = rfc_service::crear_rfc(in);
    // The third RFC is deactivated, so matching skips it.
    if (std::string(rfc) == "AAA010101AAA") rfc_service::toggle_activo(r.id, false);
  }
  const auto cuenta = reconciliation_service::crear_cuenta("A", "", "1");
  reconciliation_service::cargar_estado_cuenta(cuenta.id, "Fecha,Importe\n01/03/2024,10\n", "a.csv",
                                               std::string("generic_csv"));
  // The single movement is tried once for each of the two active RFCs, which gives 2 unmatched.
  EXPECT_EQ(auto_match(), "✅ 0 conciliados · 0 ambiguos · 2 sin match");
}

// The tuning the view hands on is checked before the first RFC's run: out of range, the job ends with
// the matcher's message and nothing is matched, as the command line refuses it.
TEST_F(ConciliationJobs, MatchingRefusesATuningOutOfRange) {
  rfc_service::RfcInput in;
  in.rfc = "EKU9003173C9";
  rfc_service::crear_rfc(in);
  const auto cuenta = reconciliation_service::crear_cuenta("A", "", "1");
  reconciliation_service::cargar_estado_cuenta(cuenta.id, "Fecha,Importe\n01/03/2024,0.00\n", "a.csv",
                                               std::string("generic_csv"));
  // The fields are amount tolerance, day tolerance and confidence threshold, in that order. Each
  // case puts one of them out of range.
  const std::pair<AjustesMatching, const char*> cases[] = {
      {{std::nullopt, std::nullopt, -1.0},
       "❌ Error: El umbral de confianza debe estar entre 0 y 1, no -1.0."},
      {{std::nullopt, -5, std::nullopt}, "❌ Error: La tolerancia en días debe estar entre 0 y 366, no -5."},
      {{2.0, std::nullopt, std::nullopt},
       "❌ Error: La tolerancia de monto debe estar entre 0 y 1 (una fracción del monto), no 2.0."},
  };
  for (const auto& [ajustes, linea] : cases) EXPECT_EQ(auto_match(ajustes), linea);
  EXPECT_EQ(reconciliation_service::listar_movimientos(cuenta.id, true).size(), 1u);
  // Within range, the same call runs.
  EXPECT_EQ(auto_match({0.5, 0, 1.0}), "✅ 0 conciliados · 0 ambiguos · 1 sin match");
}

TEST_F(ConciliationJobs, TheNewAccountDialog) {
  vm_.componentComplete();
  NuevaCuentaModel dialog;
  dialog.setVentana(ventana_.get());
  QSignalSpy closed(&dialog, &NuevaCuentaModel::cerrar);
  QSignalSpy saved(&dialog, &NuevaCuentaModel::guardada);
  // Through guardada the view reloads its accounts after a save.
  QObject::connect(&dialog, &NuevaCuentaModel::guardada, &vm_, &ConciliationViewModel::cargarCuentas);

  dialog.guardar("Operativa", "Banco", "0123", "abc");
  EXPECT_EQ(dialog.error().toStdString(), "Saldo inválido: no es un número: «abc»");
  // A refused save leaves the dialog open with the reason.
  EXPECT_EQ(closed.count(), 0);

  dialog.guardar("Operativa", "Banco", "0123", "1500.456");
  EXPECT_EQ(dialog.error().toStdString(), "");
  EXPECT_EQ(closed.count(), 1);
  ASSERT_EQ(vm_.cuentas().size(), 1);
  EXPECT_EQ(vm_.indiceCuenta(), 0);
  // The balance is stored rounded to cents: 1500.456 becomes "1500.46".
  EXPECT_EQ(reconciliation_service::listar_cuentas()[0].opening_balance, "1500.46");

  dialog.guardar("Otra", "", "0123", "");
  EXPECT_EQ(dialog.error().toStdString(), "Ya existe una cuenta con el número «0123».");
  EXPECT_EQ(closed.count(), 1);
  // Reopening the dialog clears the last error.
  dialog.abrir();
  EXPECT_EQ(dialog.error().toStdString(), "");
}

// The dialog's checks, and a saved account becoming the selected one with its plain name.
TEST_F(ConciliationJobs, TheNewAccountDialogChecksAndSelects) {
  reconciliation_service::crear_cuenta("Aaa primera", "", "9");
  vm_.componentComplete();
  NuevaCuentaModel dialog;
  dialog.setVentana(ventana_.get());
  // cuentaCreada also selects the new account, unlike the earlier test's cargarCuentas.
  QObject::connect(&dialog, &NuevaCuentaModel::guardada, &vm_, &ConciliationViewModel::cuentaCreada);
  QSignalSpy closed(&dialog, &NuevaCuentaModel::cerrar);

  struct Rechazo {
    QString nombre, clabe, moneda, saldo, fecha;
    const char* error;
  };
  const Rechazo rechazos[] = {
      {"", "", "MXN", "0", "", "Escribe el nombre de la cuenta."},
      {"   ", "", "MXN", "0", "", "Escribe el nombre de la cuenta."},
      {"Nómina", "1234", "MXN", "0", "", "La CLABE debe tener 18 dígitos."},
      {"Nómina", "002180700123456789", "MXN", "0", "",
       "La CLABE no es válida: su dígito verificador debería ser 8."},
      {"Nómina", "", "MXN", "1.250.000,50", "", "Saldo inválido: no es un número: «1.250.000,50»"},
      {"Nómina", "", "MXN", "0", "31/01/2024",
       "La fecha del saldo inicial debe ser una fecha del calendario como 2024-01-31."},
  };
  for (const auto& r : rechazos) {
    dialog.guardar(r.nombre, "", "", r.saldo, r.clabe, r.moneda, r.fecha);
    EXPECT_EQ(dialog.error().toStdString(), r.error);
  }
  EXPECT_EQ(closed.count(), 0);
  EXPECT_EQ(reconciliation_service::listar_cuentas().size(), 1u);
  // The balance field shows what it will store; what cannot be read stays as typed.
  EXPECT_EQ(dialog.formatearMonto("1250000.5").toStdString(), "1,250,000.50");
  EXPECT_EQ(dialog.formatearMonto(" 1,500 ").toStdString(), "1,500.00");
  EXPECT_EQ(dialog.formatearMonto("12x").toStdString(), "12x");

  dialog.guardar("Nómina", "Banco", "", "1,250,000.50", "002180700123456788", "USD", "2024-01-31");
  EXPECT_EQ(dialog.error().toStdString(), "");
  EXPECT_EQ(closed.count(), 1);
  ASSERT_EQ(vm_.cuentas().size(), 2);
  EXPECT_EQ(vm_.indiceCuenta(), 1);
  EXPECT_EQ(vm_.cuentas()[1].toMap()["texto"].toString().toStdString(), "Nómina");
  const auto guardada = reconciliation_service::listar_cuentas()[1];
  EXPECT_EQ(vm_.cuentaId().toStdString(), guardada.id);
  // The stored balance drops the commas and the trailing zero: "1,250,000.50" becomes "1250000.5".
  EXPECT_EQ(guardada.opening_balance, "1250000.5");
  // A blank number is stored as absent, which is why the numberless "Caja" below does not collide
  // with this account.
  EXPECT_FALSE(guardada.account_number.has_value());
  // A second account without number is no collision.
  dialog.guardar("Caja", "", "", "", "", "MXN", "");
  EXPECT_EQ(dialog.error().toStdString(), "");
  EXPECT_EQ(reconciliation_service::listar_cuentas().size(), 3u);
}

TEST_F(ConciliationJobs, DeletingAnAccountSaysWhatGoesWithIt) {
  const auto a = reconciliation_service::crear_cuenta("Aaa", "", "1");
  const auto b = reconciliation_service::crear_cuenta("Bbb", "", "2");
  reconciliation_service::cargar_estado_cuenta(a.id, "Fecha,Importe\n01/03/2024,10\n02/03/2024,20\n", "a.csv",
                                               std::string("generic_csv"));
  vm_.componentComplete();
  ASSERT_EQ(vm_.cuentaId().toStdString(), a.id);
  // The counts come from the selected account Aaa: two movements from one load and no
  // reconciliations.
  EXPECT_EQ(vm_.textoEliminarCuenta().toStdString(),
            "Se eliminarán 2 movimientos, 1 carga de estado de cuenta y 0 conciliaciones de la cuenta Aaa.");
  vm_.eliminarCuenta();
  EXPECT_EQ(vm_.mensaje().toStdString(), "✅ Cuenta Aaa eliminada.");
  ASSERT_EQ(vm_.cuentas().size(), 1);
  // After a delete, the remaining account becomes selected. Deleting that one too leaves index -1
  // and an empty confirmation text.
  EXPECT_EQ(vm_.cuentaId().toStdString(), b.id);
  EXPECT_TRUE(reconciliation_service::listar_movimientos().empty());
  vm_.eliminarCuenta();
  EXPECT_EQ(vm_.indiceCuenta(), -1);
  EXPECT_EQ(vm_.textoEliminarCuenta().toStdString(), "");
}

// The period filters the table and the totals, and a view built later starts on it.
TEST_F(ConciliationJobs, ThePeriodFiltersAndIsRemembered) {
  const auto cuenta = reconciliation_service::crear_cuenta("A", "", "1");
  reconciliation_service::cargar_estado_cuenta(
      cuenta.id, "Fecha,Importe,Tipo\n28/02/2024,1000,Abono\n01/03/2024,2500.5,Cargo\n31/03/2024,10,Abono\n",
      "a.csv", std::string("generic_csv"));
  vm_.componentComplete();
  EXPECT_EQ(vm_.tabla()->filas(), 3);
  EXPECT_EQ(vm_.textoTotales().toStdString(),
            "3 movimientos · Cargos: 1 por $2,500.50 · Abonos: 2 por $1,010.00");
  // Choosing March 2024 leaves the two March rows, and the totals follow the filter. The pending
  // 2,510.50 is 2,500.50 plus 10.00.
  vm_.setPeriodo(3, 2024);
  EXPECT_EQ(column("fecha"), (std::vector<std::string>{"2024-03-01", "2024-03-31"}));
  EXPECT_EQ(vm_.textoTotales().toStdString(),
            "2 movimientos · Cargos: 1 por $2,500.50 · Abonos: 1 por $10.00");
  EXPECT_EQ(vm_.textoConciliacion().toStdString(), "Conciliados: 0 por $0.00 · Pendientes: 2 por $2,510.50");

  ConciliationViewModel fresh;
  // This view has no window set, yet it starts on March 2024, because the period outlives the
  // view.
  fresh.componentComplete();
  EXPECT_EQ(fresh.mes(), 3);
  EXPECT_EQ(fresh.anio(), 2024);
  EXPECT_EQ(fresh.tabla()->filas(), 2);
  fresh.setPeriodo(13, 2024);  // out of range: nothing changes
  EXPECT_EQ(fresh.mes(), 3);
  // Month 0 brings back all rows.
  fresh.setPeriodo(0, 2024);
  EXPECT_EQ(fresh.tabla()->filas(), 3);
}

// Matching reports after each RFC and, cancelled, stops before the next one saying what it kept.
TEST_F(ConciliationJobs, MatchingReportsAndStopsBetweenRfcs) {
  for (const char* rfc : {"EKU9003173C9", "URE180429TM6", "AAA010101AAA"}) {
    rfc_service::RfcInput in;
    in.rfc = rfc;
    rfc_service::crear_rfc(in);
  }
  const auto cuenta = reconciliation_service::crear_cuenta("A", "", "1");
  reconciliation_service::cargar_estado_cuenta(cuenta.id, "Fecha,Importe\n01/03/2024,10\n", "a.csv",
                                               std::string("generic_csv"));
  std::vector<std::pair<std::int64_t, std::int64_t>> avances;
  bool parar = false;
  // The report after the first RFC sets the stop flag, so the check before the second RFC ends the
  // run. Only the first RFC's one unmatched movement is counted.
  const AvanceMatching avance{[&](std::int64_t h, std::int64_t t) {
                                avances.emplace_back(h, t);
                                parar = h == 1;
                              },
                              [&] { return parar; }};
  EXPECT_EQ(auto_match({}, avance),
            "⚠️ Matching detenido tras 1 de 3 RFC: 0 conciliados · 0 ambiguos · 1 sin match; las "
            "conciliaciones "
            "hechas se conservan.");
  EXPECT_EQ(avances, (std::vector<std::pair<std::int64_t, std::int64_t>>{{1, 3}}));
  avances.clear();
  parar = false;
  // Without a stop check, all three RFCs run, giving three reports and one unmatched per RFC.
  EXPECT_EQ(auto_match({}, {[&](std::int64_t h, std::int64_t t) { avances.emplace_back(h, t); }, {}}),
            "✅ 0 conciliados · 0 ambiguos · 3 sin match");
  EXPECT_EQ(avances.size(), 3u);
}

class ConciliationWindow : public test::WindowTest {};

// The view in the real window: the first account selected, its movements with their status chips.
TEST_F(ConciliationWindow, ShowsTheSelectedAccountsMovements) {
  const auto cuenta = reconciliation_service::crear_cuenta("Nómina", "Banco", "0123");
  reconciliation_service::crear_cuenta("Operativa", "", "4567");
  reconciliation_service::cargar_estado_cuenta(
      cuenta.id, "Fecha,Concepto,Importe,Tipo\n01/03/2024,Pago de nómina quincenal a empleados,1500,Cargo\n",
      "a.csv", std::string("generic_csv"));
  open();
  go(4);
  ASSERT_EQ(view_name(), "vista_conciliacion");
  ASSERT_TRUE(test::wait_until([&] { return test::item_named(view(), "celdaEstado") != nullptr; }));
  EXPECT_EQ(test::text_of(test::item_named(view(), "celdaEstado")), "No conciliado");
  // The description is cut to 30 characters in the cell, as fila_movimiento does.
  EXPECT_EQ(test::text_of(test::item_named(view(), "celda_descripcion")), "Pago de nómina quincenal a emp");
  EXPECT_EQ(test::text_of(test::item_named(view(), "celda_tipo")), "Cargo");
  EXPECT_EQ(test::item_named(view(), "selectorCuenta")->property("displayText").toString().toStdString(),
            "Nómina (0123)");
  EXPECT_FALSE(test::shown(test::item_named(view(), "progreso")));
}

// The main task as a user does it: an ambiguous movement opened from the table, matched by hand to the
// matcher's first candidate (the totals follow), then the match undone.
TEST_F(ConciliationWindow, MatchesAMovementByHandAndUndoesIt) {
  // This case has no ConciliationJobs fixture, so the period is reset here to keep the March 2024
  // movement visible.
  ConciliationViewModel().setPeriodo(0, QDate::currentDate().year());
  rfc_service::RfcInput in;
  in.rfc = "EKU9003173C9";
  rfc_service::crear_rfc(in);
  const auto cuenta = reconciliation_service::crear_cuenta("Operativa", "", "0123");
  reconciliation_service::cargar_estado_cuenta(cuenta.id,
                                               "Fecha,Concepto,Importe,Tipo\n10/03/2024,Cobro,1500,Abono\n",
                                               "a.csv", std::string("generic_csv"));
  // An invoice from the active RFC with the movement's total, issued two days after it. It is the
  // candidate that makes the movement show as "Ambiguo".
  models::CfdiDocument doc;
  doc.uuid_cfdi = "A1B2C3D4-0000-4000-8000-000000000001";
  doc.rfc_emisor = "EKU9003173C9";
  doc.rfc_receptor = "URE180429TM6";
  doc.total = "1500.00";
  doc.fecha_emision = "2024-03-12T09:00:00";
  doc.tipo_comprobante = "I";
  db::with_write_retry([&](db::Session& s) { store::insert(s.db(), doc); });

  open();
  go(4);
  ASSERT_EQ(view_name(), "vista_conciliacion");
  ASSERT_TRUE(test::wait_until([&] { return test::item_named(view(), "celdaEstado") != nullptr; }));
  const auto estado_tabla = [&] { return test::text_of(test::item_named(view(), "celdaEstado")); };
  const auto conciliacion = [&] { return test::text_of(test::item_named(view(), "textoConciliacion")); };
  EXPECT_EQ(estado_tabla(), "Ambiguo");
  EXPECT_EQ(test::text_of(test::item_named(view(), "textoTotales")),
            "1 movimiento · Cargos: 0 por $0.00 · Abonos: 1 por $1,500.00");
  EXPECT_EQ(conciliacion(), "Conciliados: 0 por $0.00 · Pendientes: 1 por $1,500.00");

  test::click(window(), test::item_named(view(), "celda_descripcion"));
  QObject* dialogo = test::find_named(view(), "dialogoMovimiento");
  ASSERT_NE(dialogo, nullptr);
  // The content item is read only once the dialog has opened.
  ASSERT_TRUE(test::wait_until([&] { return dialogo->property("opened").toBool(); }));
  QQuickItem* contenido = dialogo->property("contentItem").value<QQuickItem*>();
  const auto en_dialogo = [&](const char* nombre) { return test::item_named(contenido, nombre); };
  EXPECT_EQ(test::text_of(en_dialogo("estadoMovimiento")), "Ambiguo");
  EXPECT_EQ(
      test::text_of(en_dialogo("candidato_0")),
      "A1B2C3D4-0000-4000-8000-000000000001 · EKU9003173C9 · 2024-03-12 · Total $1,500.00 · Puntuación 0.68");

  // Matching to the first candidate updates the totals, the table status and the stored status.
  // The candidate then leaves the list and appears as a manual reconciliation.
  test::click(window(), en_dialogo("conciliar_0"));
  ASSERT_TRUE(test::wait_until([&] {
    return conciliacion() == "Conciliados: 1 por $1,500.00 · Pendientes: 0 por $0.00";
  })) << conciliacion();
  EXPECT_EQ(estado_tabla(), "Conciliado");
  EXPECT_EQ(test::text_of(en_dialogo("mensajeMovimiento")),
            "✅ Conciliado con A1B2C3D4-0000-4000-8000-000000000001: $1,500.00 (Conciliado)");
  EXPECT_EQ(test::text_of(en_dialogo("conciliacion_0")),
            "A1B2C3D4-0000-4000-8000-000000000001 · EKU9003173C9 · Total $1,500.00 · Conciliado $1,500.00 · "
            "Manual");
  EXPECT_FALSE(test::shown(en_dialogo("candidato_0")));
  const auto guardado = reconciliation_service::listar_movimientos(cuenta.id);
  ASSERT_EQ(guardado.size(), 1u);
  EXPECT_EQ(guardado[0].reconciliation_status, "reconciled");

  // Undoing restores the pending totals, the "Ambiguo" table status and the stored "unreconciled".
  test::click(window(), en_dialogo("deshacer_0"));
  ASSERT_TRUE(test::wait_until([&] {
    return conciliacion() == "Conciliados: 0 por $0.00 · Pendientes: 1 por $1,500.00";
  })) << conciliacion();
  EXPECT_EQ(estado_tabla(), "Ambiguo");
  EXPECT_EQ(test::text_of(en_dialogo("mensajeMovimiento")), "✅ Conciliación deshecha (No conciliado)");
  EXPECT_EQ(reconciliation_service::listar_movimientos(cuenta.id)[0].reconciliation_status, "unreconciled");
}

}  // namespace
}  // namespace orvanta::conciliation_view
