#include "app/ui/conciliation_view.h"

#include <gtest/gtest.h>

#include <QSignalSpy>

#include "app/core/custody/rfc_service.h"
#include "tests/support/test_support.h"
#include "tests/ui/ui_support.h"

namespace orvanta::conciliation_view {
namespace {

TEST(ConciliationTexts, LinesAndLabels) {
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
  a.account_number = std::nullopt;
  EXPECT_EQ(texto_cuenta(a), "Nómina ()");

  reconciliation_service::UploadResult r;
  r.parsed_count = 12;
  r.error_count = 3;
  EXPECT_EQ(texto_resultado_carga(r), "✅ 12 movimientos cargados (3 errores)");
  r.duplicate = true;
  EXPECT_EQ(texto_resultado_carga(r), "⚠️ Archivo ya cargado. Usa force para re-subir.");
  EXPECT_EQ(texto_cargando("marzo.csv"), "Cargando marzo.csv...");
  EXPECT_EQ(common::texto_error("sin disco"), "❌ Error: sin disco");
  EXPECT_EQ(texto_resultado_matching(1, 2, 3), "✅ 1 conciliados · 2 ambiguos · 3 sin match");
  EXPECT_STREQ(TEXTO_MATCHING, "Ejecutando matching automático...");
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
  EXPECT_EQ(saldo_inicial(""), 0.0);
  EXPECT_EQ(saldo_inicial("1500.456"), 1500.456);
  for (const char* bad : {"abc", "1,500", "inf", "nan", "12x"}) {
    EXPECT_EQ(test::failure_of([&] { saldo_inicial(bad); }),
              std::string("ValueError: no es un número: «") + bad + "»")
        << bad;
  }
  EXPECT_EQ(texto_saldo_invalido("no es un número: «abc»"), "Saldo inválido: no es un número: «abc»");
  EXPECT_EQ(texto_error_cuenta("UNIQUE constraint failed: bank_accounts.account_number", "0123"),
            "Ya existe una cuenta con el número «0123».");
}

// The view-model driven as the QML view drives it, without drawing anything.
class ConciliationJobs : public ::testing::Test {
 protected:
  void SetUp() override {
    app_ = test::make_ui_app(db_.dir() / "runtime");
    ventana_ = std::make_unique<main_window::MainWindowModel>(std::nullopt);
    vm_.setVentana(ventana_.get());
  }

  void wait_for_job(QSignalSpy& repaints) {
    ASSERT_TRUE(test::wait_until([&] { return !vm_.progresoVisible() && repaints.count() > 0; }));
  }

  std::string write(const std::string& name, const std::string& content) {
    test::write_file(db_.dir() / name, content);
    return (db_.dir() / name).string();
  }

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
  EXPECT_EQ(vm_.cuentas()[0].toMap()["texto"].toString().toStdString(), "Nómina (2)");
  EXPECT_EQ(vm_.cuentaId().toStdString(), nomina.id);
  EXPECT_EQ(vm_.indiceCuenta(), 0);

  std::string csv = "Fecha,Concepto,Importe\n";
  for (int i = 1; i <= 12; ++i)
    csv += std::to_string(i) + "/03/2024,Movimiento " + std::to_string(i) + ",10\n";
  csv += "x,a,1\n32/03/2024,b,2\n01/03/2024,c,\n";
  const std::string path = write("marzo.csv", csv);
  QSignalSpy repaints(ventana_.get(), &main_window::MainWindowModel::reconstruir);
  vm_.cargar_archivo(path);
  wait_for_job(repaints);
  EXPECT_EQ(vm_.mensaje().toStdString(), "✅ 12 movimientos cargados (3 errores)");
  repaints.clear();
  vm_.cargar_archivo(path);
  wait_for_job(repaints);
  EXPECT_EQ(vm_.mensaje().toStdString(), "⚠️ Archivo ya cargado. Usa force para re-subir.");

  // The view is rebuilt after a load; a fresh one shows the first account's movements.
  ConciliationViewModel fresh;
  fresh.setVentana(ventana_.get());
  fresh.componentComplete();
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
    if (std::string(rfc) == "AAA010101AAA") rfc_service::toggle_activo(r.id, false);
  }
  const auto cuenta = reconciliation_service::crear_cuenta("A", "", "1");
  reconciliation_service::cargar_estado_cuenta(cuenta.id, "Fecha,Importe\n01/03/2024,10\n", "a.csv",
                                               std::string("generic_csv"));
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
  QObject::connect(&dialog, &NuevaCuentaModel::guardada, &vm_, &ConciliationViewModel::cargarCuentas);

  dialog.guardar("Operativa", "Banco", "0123", "abc");
  EXPECT_EQ(dialog.error().toStdString(), "Saldo inválido: no es un número: «abc»");
  EXPECT_EQ(closed.count(), 0);

  dialog.guardar("Operativa", "Banco", "0123", "1500.456");
  EXPECT_EQ(dialog.error().toStdString(), "");
  EXPECT_EQ(closed.count(), 1);
  ASSERT_EQ(vm_.cuentas().size(), 1);
  EXPECT_EQ(vm_.indiceCuenta(), 0);
  EXPECT_EQ(reconciliation_service::listar_cuentas()[0].opening_balance, "1500.46");

  dialog.guardar("Otra", "", "0123", "");
  EXPECT_EQ(dialog.error().toStdString(), "Ya existe una cuenta con el número «0123».");
  EXPECT_EQ(closed.count(), 1);
  dialog.abrir();
  EXPECT_EQ(dialog.error().toStdString(), "");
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
  EXPECT_EQ(test::text_of(test::item_named(view(), "celda_descripcion")), "Pago de nómina quincenal a emp");
  EXPECT_EQ(test::text_of(test::item_named(view(), "celda_tipo")), "Cargo");
  EXPECT_EQ(test::item_named(view(), "selectorCuenta")->property("displayText").toString().toStdString(),
            "Nómina (0123)");
  EXPECT_FALSE(test::shown(test::item_named(view(), "progreso")));
}

}  // namespace
}  // namespace orvanta::conciliation_view
