#include "app/ui/reports_view.h"

#include <SQLiteCpp/Database.h>
#include <gtest/gtest.h>

#include <QSignalSpy>
#include <filesystem>

#include "tests/support/golden.h"
#include "tests/support/report_fixture.h"
#include "tests/support/test_support.h"
#include "tests/support/xlsx_dump.h"
#include "tests/ui/ui_support.h"

namespace orvanta::reports_view {
namespace {

TEST(ReportsTexts, OptionsNamesAndLines) {
  EXPECT_EQ(opciones_mes(), (std::vector<int>{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}));
  EXPECT_EQ(opciones_anio(2025), (std::vector<int>{2020, 2021, 2022, 2023, 2024, 2025}));
  EXPECT_EQ(nombre_fiscal(2024, 3), "reporte_fiscal_2024_03.xlsx");
  EXPECT_EQ(nombre_diot(2024, 3), "diot_2024_03.xlsx");
  EXPECT_EQ(nombre_diot(2024, 12), "diot_2024_12.xlsx");
  EXPECT_EQ(common::texto_error("sin disco"), "❌ Error: sin disco");

  fiscal_service::IsrResult isr;
  isr.total_isr = 1234.5;
  fiscal_service::IvaResult iva;
  fiscal_service::RetencionesResult ret;
  ret.total_isr = 100;
  ret.total_iva = 66.67;
  diot_service::DiotReport diot;
  diot.total_operaciones = 7;
  EXPECT_EQ(texto_generado(isr, iva, ret, diot),
            "✅ ISR: 1234.5 · IVA neto: 0.0 · Retenciones: 166.67 · DIOT: 7 ops");
}

TEST(ReportsPeriod, StartsAtTheCurrentMonthAndOffersSixYears) {
  ReportsViewModel enero(QDate(2025, 1, 10), nullptr);
  EXPECT_EQ(enero.mes(), 1);
  EXPECT_EQ(enero.anio(), 2025);
  EXPECT_EQ(enero.anios(), (QVariantList{"2020", "2021", "2022", "2023", "2024", "2025"}));
  EXPECT_EQ(enero.meses().size(), 12);
  EXPECT_EQ(enero.meses().front().toString(), "1");
  EXPECT_TRUE(enero.mensaje().isEmpty());
  EXPECT_FALSE(enero.progresoVisible());
}

// The view-model driven as the QML view drives it, without drawing anything.
class ReportsJobs : public ::testing::Test {
 protected:
  void SetUp() override {
    app_ = test::make_ui_app(db_.dir() / "runtime");
    ventana_ = std::make_unique<main_window::MainWindowModel>(std::nullopt);
    vm_.setVentana(ventana_.get());
    vm_.setMes(3);
    vm_.setAnio(2024);
    test::sembrar_mes_de_muestra(db_.dir() / "xml");
  }
  void esperar() {
    ASSERT_TRUE(test::wait_until([&] { return !vm_.progresoVisible(); }));
  }

  test::TempDatabase db_;
  std::shared_ptr<QGuiApplication> app_;
  std::unique_ptr<main_window::MainWindowModel> ventana_;
  ReportsViewModel vm_{QDate(2024, 5, 1), nullptr};
};

TEST_F(ReportsJobs, GenerateShowsTheHeadlineFigures) {
  vm_.generar();
  EXPECT_EQ(vm_.mensaje().toStdString(), TEXTO_GENERANDO);
  EXPECT_TRUE(vm_.progresoVisible());
  esperar();
  EXPECT_EQ(vm_.mensaje().toStdString(), "✅ ISR: 333.3 · IVA neto: 0.0 · Retenciones: 2216.67 · DIOT: 4 ops");
}

// Documents whose XML file is gone are named as a warning under the result: those the reports took
// from their stored summary, once each, and those the DIOT left out.
TEST_F(ReportsJobs, DocumentsWhoseXmlCannotBeReadAreAWarning) {
  vm_.generar();
  esperar();
  // The sample month holds an invoice whose file was never there and one whose file is damaged.
  EXPECT_EQ(vm_.aviso().toStdString(),
            "⚠️ No se pudo leer el XML de 2 CFDI; se usó el resumen guardado en la importación: " +
                test::numbered_uuid(0xCE) + ", " + test::numbered_uuid(0x131) +
                "\n⚠️ DIOT: No se pudo leer el XML de 1 CFDI; quedaron fuera del reporte: " +
                test::numbered_uuid(0xCE));
  std::vector<std::string> uuids;
  for (const auto& entrada : std::filesystem::directory_iterator(db_.dir() / "xml")) {
    uuids.push_back(entrada.path().stem().string());
    std::filesystem::remove(entrada.path());
  }
  ASSERT_FALSE(uuids.empty());
  vm_.generar();
  esperar();
  const std::string aviso = vm_.aviso().toStdString();
  EXPECT_TRUE(aviso.starts_with("⚠️ No se pudo leer el XML de ")) << aviso;
  EXPECT_FALSE(aviso.starts_with("⚠️ No se pudo leer el XML de 2 CFDI")) << aviso;
  EXPECT_NE(aviso.find("se usó el resumen guardado en la importación"), std::string::npos) << aviso;
  EXPECT_NE(aviso.find("\n⚠️ DIOT: No se pudo leer el XML de "), std::string::npos) << aviso;
  EXPECT_NE(aviso.find("quedaron fuera del reporte"), std::string::npos) << aviso;
  // The headline keeps its form.
  EXPECT_TRUE(vm_.mensaje().toStdString().starts_with("✅ ISR: ")) << vm_.mensaje().toStdString();
}

TEST_F(ReportsJobs, DatabaseFailureIsShownAndTheBarHidden) {
  {
    auto s = db::get_session(db::Intent::Write);
    s.db().exec("DROP TABLE pagos_relaciones");
    s.commit();
  }
  vm_.generar();
  esperar();
  EXPECT_EQ(vm_.mensaje().toStdString().rfind("❌ Error: ", 0), 0u) << vm_.mensaje().toStdString();
  EXPECT_NE(vm_.mensaje().toStdString().find("pagos_relaciones"), std::string::npos);
  EXPECT_FALSE(vm_.progresoVisible());
}

TEST_F(ReportsJobs, ExportProposesTheNameAndCancellingWritesNothing) {
  QSignalSpy pedidos(&vm_, &ReportsViewModel::pedirArchivo);
  vm_.exportarDiot();
  EXPECT_EQ(vm_.mensaje().toStdString(), TEXTO_EXPORTANDO_DIOT);
  esperar();
  ASSERT_EQ(pedidos.count(), 1);
  EXPECT_EQ(pedidos[0][0].toString().toStdString(), "diot_2024_03.xlsx");
  EXPECT_EQ(pedidos[0][1].toString().toStdString(), "xlsx");
  // The line reads exported as soon as the dialog opens, and stays so when it is cancelled.
  EXPECT_EQ(vm_.mensaje().toStdString(), TEXTO_DIOT_EXPORTADO);
  EXPECT_TRUE(vm_.guardadoPendiente());
  vm_.cancelarGuardado();
  EXPECT_FALSE(vm_.guardadoPendiente());
  EXPECT_EQ(vm_.mensaje().toStdString(), TEXTO_DIOT_EXPORTADO);
  vm_.guardarEn(QUrl::fromLocalFile(QString::fromStdString((db_.dir() / "tarde.xlsx").string())));
  EXPECT_FALSE(std::filesystem::exists(db_.dir() / "tarde.xlsx"));
}

TEST_F(ReportsJobs, ChosenFileGetsTheWorkbookAndAFailedWriteIsShown) {
  QSignalSpy pedidos(&vm_, &ReportsViewModel::pedirArchivo);
  vm_.exportarFiscal();
  EXPECT_EQ(vm_.mensaje().toStdString(), TEXTO_EXPORTANDO_FISCAL);
  esperar();
  ASSERT_EQ(pedidos.count(), 1);
  EXPECT_EQ(pedidos[0][0].toString().toStdString(), "reporte_fiscal_2024_03.xlsx");
  EXPECT_EQ(vm_.mensaje().toStdString(), TEXTO_FISCAL_EXPORTADO);
  const auto destino = db_.dir() / "reporte.xlsx";
  test::write_file(destino, "anterior");
  vm_.guardarEn(QUrl::fromLocalFile(QString::fromStdString(destino.string())));
  EXPECT_TRUE(
      test::matches_golden("reports/fiscal_2024_03.xlsx.txt", test::volcar_xlsx(test::read_file(destino))));

  vm_.exportarFiscal();
  esperar();
  vm_.guardarEn(
      QUrl::fromLocalFile(QString::fromStdString((db_.dir() / "no" / "existe" / "r.xlsx").string())));
  EXPECT_EQ(vm_.mensaje().toStdString().rfind("❌ Error: No se pudo guardar el archivo ", 0), 0u)
      << vm_.mensaje().toStdString();
}

}  // namespace
}  // namespace orvanta::reports_view
