// The load dialog of the reconciliation view: the preview and the choice of columns, a choice that reads
// nothing kept in the dialog, the load into the selected account with the view staying on it, and
// "Cargar de nuevo" for a file loaded before.
#include "app/ui/carga_estado.h"

#include <gtest/gtest.h>

#include <QSignalSpy>

#include "app/core/bank/reconciliation_service.h"
#include "app/ui/conciliation_view.h"
#include "tests/support/test_support.h"
#include "tests/ui/ui_support.h"

namespace orvanta::carga_estado {
namespace {

namespace rs = reconciliation_service;

// A statement as a bank exports it: no amount column, a debit and a credit one.
const std::string ESTADO =
    "Fecha,Cargo,Abono\n"
    "02/01/2024,,\"1,250,000.50\"\n"
    "05/01/2024,500.00,\n"
    "25/01/2024,10.00,\n"
    "31/01/2024,,0.75\n";

TEST(CargaEstadoTexts, DropDownPositionsAndFormats) {
  const std::vector<std::string> headers = {"Fecha", "Cargo", "Abono"};
  const bank_parser::ColumnMapping m{
      {"date_column", "Fecha"}, {"credit_column", "Abono"}, {"amount_column", 3}};
  EXPECT_EQ(indice_de(m, "date_column", headers), 1);
  EXPECT_EQ(indice_de(m, "credit_column", headers), 3);
  EXPECT_EQ(indice_de(m, "debit_column", headers), 0);   // none chosen
  EXPECT_EQ(indice_de(m, "amount_column", headers), 0);  // not a column name
  EXPECT_EQ(indice_de(bank_parser::ColumnMapping{{"date_column", "Día"}}, "date_column", headers), 0);
  // A format found that the list lacks is offered first; one it has is not repeated.
  EXPECT_EQ(formatos_fecha("DD.MM.YYYY").front(), "DD.MM.YYYY");
  const auto f = formatos_fecha("MM/DD/YYYY");
  EXPECT_EQ(std::count(f.begin(), f.end(), "MM/DD/YYYY"), 1);
}

class CargaEstadoJobs : public ::testing::Test {
 protected:
  void SetUp() override {
    app_ = test::make_ui_app(db_.dir() / "runtime");
    ventana_ = std::make_unique<main_window::MainWindowModel>(std::nullopt);
  }

  std::string write(const std::string& name, const std::string& content) {
    test::write_file(db_.dir() / name, content);
    return (db_.dir() / name).string();
  }

  // A view as the repaint builds it.
  std::unique_ptr<conciliation_view::ConciliationViewModel> vista() {
    auto vm = std::make_unique<conciliation_view::ConciliationViewModel>();
    vm->setVentana(ventana_.get());
    vm->componentComplete();
    return vm;
  }

  void load(conciliation_view::ConciliationViewModel& vm, const std::function<void()>& start) {
    QSignalSpy repaints(ventana_.get(), &main_window::MainWindowModel::reconstruir);
    start();
    ASSERT_TRUE(test::wait_until([&] { return !vm.progresoVisible() && repaints.count() > 0; }));
  }

  test::TempDatabase db_;
  std::shared_ptr<QGuiApplication> app_;
  std::unique_ptr<main_window::MainWindowModel> ventana_;
};

// The dialog proposes what it found; a choice that reads no movement stays in the dialog with its
// reason and stores nothing; a good one is handed on.
TEST_F(CargaEstadoJobs, ThePreviewAndARefusedChoice) {
  const auto cuenta = rs::crear_cuenta("Operativa", "", "1");
  CargaEstadoModel dialog;
  QSignalSpy handed(&dialog, &CargaEstadoModel::cargar);
  dialog.abrir_ruta(write("enero.csv", ESTADO), cuenta.id);
  ASSERT_TRUE(dialog.listo());
  EXPECT_EQ(dialog.archivo().toStdString(), "enero.csv");
  EXPECT_EQ(dialog.encabezados(), (QStringList{"Fecha", "Cargo", "Abono"}));
  ASSERT_EQ(dialog.filas().size(), 4);
  EXPECT_EQ(dialog.filas()[0].toStringList()[2].toStdString(), "1,250,000.50");
  EXPECT_EQ(dialog.formatoFecha().toStdString(), "DD/MM/YYYY");
  std::map<std::string, int> indices;
  for (const auto& r : dialog.roles())
    indices[r.toMap()["clave"].toString().toStdString()] = r.toMap()["indice"].toInt();
  EXPECT_EQ(indices["date_column"], 1);
  EXPECT_EQ(indices["debit_column"], 2);
  EXPECT_EQ(indices["credit_column"], 3);
  EXPECT_EQ(indices["amount_column"], 0);

  dialog.elegir("date_column", 2);  // the debits taken for the dates
  EXPECT_FALSE(dialog.aceptar());
  EXPECT_EQ(dialog.error().toStdString(),
            "Con estas columnas ninguna fila se puede cargar (fila 1: Fecha inválida).");
  dialog.elegir("date_column", 0);
  EXPECT_FALSE(dialog.aceptar());
  EXPECT_EQ(dialog.error().toStdString(), "No se encontró la columna de fecha.");
  EXPECT_EQ(handed.count(), 0);
  EXPECT_TRUE(rs::listar_movimientos(cuenta.id).empty());

  dialog.elegir("date_column", 1);
  EXPECT_TRUE(dialog.aceptar());
  EXPECT_EQ(dialog.error().toStdString(), "");
  ASSERT_EQ(handed.count(), 1);
  const auto mapeo = json::parse(handed[0][1].toString().toStdString());
  EXPECT_EQ(mapeo["date_column"], "Fecha");
  EXPECT_EQ(mapeo["debit_column"], "Cargo");

  CargaEstadoModel unreadable;
  unreadable.abrir_ruta((db_.dir() / "no-existe.csv").string(), cuenta.id);
  EXPECT_FALSE(unreadable.listo());
  EXPECT_NE(unreadable.error().toStdString().find("No se pudo leer el archivo: "), std::string::npos);
  EXPECT_FALSE(unreadable.aceptar());
}

// The load goes into the selected account; the view that the repaint builds stays on it with the
// result line; the same file again offers "Cargar de nuevo", which replaces the earlier load.
TEST_F(CargaEstadoJobs, TheViewStaysOnTheLoadedAccountAndADuplicateLoadsAgain) {
  rs::crear_cuenta("Nómina", "", "1");
  const auto operativa = rs::crear_cuenta("Operativa", "", "2");
  const std::string path = write("enero.csv", ESTADO);
  CargaEstadoModel dialog;
  dialog.abrir_ruta(path, operativa.id);
  QSignalSpy handed(&dialog, &CargaEstadoModel::cargar);
  ASSERT_TRUE(dialog.aceptar());
  const QString mapeo = handed[0][1].toString();

  auto vm = vista();
  vm->seleccionarCuenta(QString::fromStdString(operativa.id));
  load(*vm, [&] { vm->cargarConColumnas(QString::fromStdString(path), mapeo); });
  EXPECT_EQ(vm->mensaje().toStdString(), "✅ 4 movimientos cargados (0 errores)");
  EXPECT_FALSE(vm->puedeCargarDeNuevo());

  auto after = vista();
  EXPECT_EQ(after->cuentaId().toStdString(), operativa.id);
  EXPECT_EQ(after->indiceCuenta(), 1);
  EXPECT_EQ(after->tabla()->filas(), 4);
  EXPECT_EQ(after->mensaje().toStdString(), "✅ 4 movimientos cargados (0 errores)");
  const auto first_ids = rs::listar_movimientos(operativa.id);

  // The next time, the choice is proposed from the account's last load.
  CargaEstadoModel next;
  next.abrir_ruta(path, operativa.id);
  EXPECT_EQ(next.origen().toStdString(), "Columnas recordadas de la última carga de esta cuenta.");

  load(*after, [&] { after->cargarConColumnas(QString::fromStdString(path), mapeo); });
  EXPECT_EQ(after->mensaje().toStdString(), "⚠️ Archivo ya cargado. Usa force para re-subir.");
  auto duplicate = vista();
  EXPECT_EQ(duplicate->cuentaId().toStdString(), operativa.id);
  EXPECT_EQ(duplicate->mensaje().toStdString(), "⚠️ Archivo ya cargado. Usa force para re-subir.");
  ASSERT_TRUE(duplicate->puedeCargarDeNuevo());
  EXPECT_NE(duplicate->textoConfirmacion().toStdString().find("sus movimientos y las conciliaciones"),
            std::string::npos);

  load(*duplicate, [&] { duplicate->cargarDeNuevo(); });
  EXPECT_EQ(duplicate->mensaje().toStdString(), "✅ 4 movimientos cargados (0 errores)");
  const auto now = rs::listar_movimientos(operativa.id);
  ASSERT_EQ(now.size(), 4u);
  EXPECT_NE(now[0].id, first_ids[0].id);
  // What a load leaves is taken once: a later repaint starts again from the first account.
  vista();
  EXPECT_EQ(vista()->indiceCuenta(), 0);
}

class CargaEstadoWindow : public test::WindowTest {};

// The user's path in the real window: the second of two accounts chosen, the file through the
// dialog, "Cargar", and the rebuilt view on that account with its movements.
TEST_F(CargaEstadoWindow, LoadsIntoTheSecondAccountThroughTheDialog) {
  rs::crear_cuenta("Nómina", "", "0123");
  const auto operativa = rs::crear_cuenta("Operativa", "", "4567");
  test::write_file(db_.dir() / "enero.csv", ESTADO);
  open();
  go(4);
  ASSERT_EQ(view_name(), "vista_conciliacion");
  auto* vm = test::find_named(view(), "modeloConciliacion");
  ASSERT_NE(vm, nullptr);
  QMetaObject::invokeMethod(vm, "seleccionarCuenta", Q_ARG(QString, QString::fromStdString(operativa.id)));
  auto* dialog = test::find_named(view(), "dialogoCargaEstado");
  ASSERT_NE(dialog, nullptr);
  const int builds = win_->model().construcciones();
  const QVariant archivo = QUrl::fromLocalFile(QString::fromStdString((db_.dir() / "enero.csv").string()));
  QMetaObject::invokeMethod(dialog, "abrir", Q_ARG(QVariant, archivo),
                            Q_ARG(QVariant, QString::fromStdString(operativa.id)));
  ASSERT_TRUE(test::wait_until([&] { return test::shown(test::item_named(window(), "filaPrevia_3")); }));
  EXPECT_EQ(
      test::item_named(window(), "columna_debit_column")->property("currentText").toString().toStdString(),
      "Cargo");
  test::click(window(), test::item_named(window(), "botonCargar"));
  ASSERT_TRUE(test::wait_until([&] { return win_->model().construcciones() > builds && view() != nullptr; }));
  auto cells = [&] {
    std::vector<QObject*> out;
    test::find_all_named(view(), "celdaEstado", out);
    return out.size();
  };
  ASSERT_TRUE(test::wait_until([&] { return cells() == 4; }));
  EXPECT_EQ(test::item_named(view(), "selectorCuenta")->property("displayText").toString().toStdString(),
            "Operativa (4567)");
  EXPECT_EQ(test::text_of(test::item_named(view(), "mensaje")), "✅ 4 movimientos cargados (0 errores)");
  EXPECT_FALSE(test::shown(test::item_named(view(), "botonCargarDeNuevo")));

  // The same file again: the duplicate line, then "Cargar de nuevo" and its confirmation replace it.
  const auto first = rs::listar_movimientos(operativa.id);
  int built = win_->model().construcciones();
  QMetaObject::invokeMethod(test::find_named(view(), "dialogoCargaEstado"), "abrir", Q_ARG(QVariant, archivo),
                            Q_ARG(QVariant, QString::fromStdString(operativa.id)));
  ASSERT_TRUE(test::wait_until([&] { return test::shown(test::item_named(window(), "botonCargar")); }));
  test::click(window(), test::item_named(window(), "botonCargar"));
  ASSERT_TRUE(test::wait_until([&] { return win_->model().construcciones() > built && view() != nullptr; }));
  ASSERT_TRUE(test::wait_until([&] { return test::shown(test::item_named(view(), "botonCargarDeNuevo")); }));
  EXPECT_EQ(test::text_of(test::item_named(view(), "mensaje")),
            "⚠️ Archivo ya cargado. Usa force para re-subir.");
  // Pressed as its signal: a pointer at a view rebuilt this instant can land before the layout has settled.
  QMetaObject::invokeMethod(test::item_named(view(), "botonCargarDeNuevo"), "clicked");
  ASSERT_TRUE(test::wait_until(
      [&] { return test::shown(test::item_named(window(), "botonAceptarConfirmarRecarga")); }));
  EXPECT_NE(
      test::text_of(test::item_named(window(), "textoConfirmarRecarga")).find("«enero.csv» ya se cargó"),
      std::string::npos);
  built = win_->model().construcciones();
  test::click(window(), test::item_named(window(), "botonAceptarConfirmarRecarga"));
  ASSERT_TRUE(test::wait_until([&] { return win_->model().construcciones() > built && view() != nullptr; }));
  ASSERT_TRUE(test::wait_until([&] { return cells() == 4; }));
  EXPECT_EQ(test::text_of(test::item_named(view(), "mensaje")), "✅ 4 movimientos cargados (0 errores)");
  EXPECT_NE(rs::listar_movimientos(operativa.id)[0].id, first[0].id);
}

}  // namespace
}  // namespace orvanta::carga_estado
