/*
 * Tests the reports view-model from three sides: its pure text helpers (option lists, file names,
 * amounts, the IVA table and warnings), the view-model driven directly against a temporary
 * database seeded with a sample month, and the real window drawn off screen with its tables read
 * cell by cell. Generation and export run in the background, so each job test waits until the
 * progress bar is hidden before reading the result. The chosen month, year and RFC are remembered
 * between view-model instances, so each fixture calls olvidar_seleccion on teardown to keep one
 * test's choice from reaching the next.
 */
#include "app/ui/reports_view.h"

#include <SQLiteCpp/Database.h>
#include <gtest/gtest.h>

#include <QQuickItem>
#include <QSignalSpy>
#include <algorithm>
#include <filesystem>

#include "app/core/custody/rfc_service.h"
#include "tests/support/golden.h"
#include "tests/support/report_fixture.h"
#include "tests/support/test_support.h"
#include "tests/support/xlsx_dump.h"
#include "tests/ui/ui_support.h"

namespace orvanta::reports_view {
namespace {

TEST(ReportsTexts, OptionsNamesAndLines) {
  // Months are always the twelve numbers 1 to 12, in order.
  EXPECT_EQ(opciones_mes(), (std::vector<int>{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}));
  // The years offered are the given year and the five before it, so 2025 yields 2020 to 2025.
  EXPECT_EQ(opciones_anio(2025), (std::vector<int>{2020, 2021, 2022, 2023, 2024, 2025}));
  // The month is padded to two digits, so March gives "03" while December stays "12".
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
  // Retenciones is the sum of the ISR and IVA withheld, 100 + 66.67 = 166.67; the default
  // IvaResult shows a net IVA of 0.0, and figures here carry one decimal place at least.
  EXPECT_EQ(texto_generado(isr, iva, ret, diot),
            "✅ ISR: 1234.5 · IVA neto: 0.0 · Retenciones: 166.67 · DIOT: 7 ops");
}

// The lines of a finished export and the names it proposes: what the user reads about the file.
TEST(ReportsTexts, SavedCancelledAndProposedNames) {
  // Each case pairs a text produced by a helper with the text the user must read.
  struct Case {
    std::string texto;
    std::string esperado;
  };
  // In file names the RFC is placed between the prefix and the period, non-ASCII letters and "&"
  // are kept, and path separators become underscores, so "../A/B" gives ".._A_B". An empty or
  // absent business name leaves only the RFC in the option, and an absent RFC gives the plain
  // name.
  const Case cases[] = {
      {texto_guardado(Libro::fiscal, "/home/ana/marzo/reporte_fiscal_2024_03.xlsx"),
       "✅ Excel fiscal guardado en /home/ana/marzo/reporte_fiscal_2024_03.xlsx"},
      {texto_guardado(Libro::diot, "/tmp/año 2024/diot.xlsx"),
       "✅ Excel DIOT guardado en /tmp/año 2024/diot.xlsx"},
      {TEXTO_GUARDADO_CANCELADO, "Guardado cancelado: no se guardó ningún archivo."},
      {texto_rfc_ausente("FIR010101AA1", false),
       "El RFC FIR010101AA1 ya no está registrado; se muestran todos los RFC."},
      {texto_rfc_ausente("FIR010101AA1", true),
       "El RFC FIR010101AA1 está desactivado; se muestran todos los RFC."},
      {texto_opcion_rfc("FIR010101AA1", "Firma SC"), "FIR010101AA1 · Firma SC"},
      {texto_opcion_rfc("FIR010101AA1", std::nullopt), "FIR010101AA1"},
      {texto_opcion_rfc("FIR010101AA1", ""), "FIR010101AA1"},
      {nombre_fiscal(2024, 3, "FIR010101AA1"), "reporte_fiscal_FIR010101AA1_2024_03.xlsx"},
      {nombre_diot(2024, 11, "ÑAN&010101AA1"), "diot_ÑAN&010101AA1_2024_11.xlsx"},
      {nombre_diot(2024, 3, "../A/B"), "diot_.._A_B_2024_03.xlsx"},
      {nombre_fiscal(2024, 3, std::nullopt), "reporte_fiscal_2024_03.xlsx"},
  };
  // Every case is checked, even after one fails.
  for (const auto& c : cases) EXPECT_EQ(c.texto, c.esperado);
}

// Amounts as an accountant reads them, and the IVA balance never a bare zero that hides a credit.
TEST(ReportsTexts, AmountsAndTheIvaBalance) {
  // 2.675 is stored as a double slightly below 2.675, so a plain two-decimal format would give
  // "2.67"; the expected "2.68", "1,000.00" for 999.995 and "0.00" for -0.001 fix the rounding and
  // forbid a "-0.00".
  const std::pair<double, const char*> importes[] = {
      {35219.99, "35,219.99"},
      {83322.74000000001, "83,322.74"},
      {1234567.5, "1,234,567.50"},
      {999.995, "1,000.00"},
      {0.0, "0.00"},
      {-0.001, "0.00"},
      {-1234.5, "-1,234.50"},
      {100, "100.00"},
      {2.675, "2.68"},
  };
  // The streamed value names the failing amount.
  for (const auto& [v, texto] : importes) EXPECT_EQ(texto_importe(v), texto) << v;
  fiscal_service::IvaResult iva;
  // With nothing owed either way, the balance still reads "a cargo".
  EXPECT_EQ(texto_saldo_iva(iva), "0.00 a cargo");
  iva.saldo_favor = 35219.99;
  // A credit is shown with its amount and "a favor".
  EXPECT_EQ(texto_saldo_iva(iva), "35,219.99 a favor");
  iva.saldo_favor = 0.0;
  iva.neto_pagar = 1600.0;
  // Once the credit is zero, the amount to pay is what is shown.
  EXPECT_EQ(texto_saldo_iva(iva), "1,600.00 a cargo");
}

// The IVA table puts each rate once, both sides on its row, in the breakdowns' order.
TEST(ReportsTexts, IvaTableJoinsBothSidesByRate) {
  fiscal_service::IvaResult iva;
  // "16%" and "16.00%" are different texts and stay separate rows: rates are joined by their
  // label, not by value.
  iva.trasladado.desglose = {{"16%", 1000, 160}, {"16.00%", 100, 16}};
  iva.acreditable.desglose = {{"8%", 1000, 80}, {"16%", 500, 80}};
  iva.trasladado.total = 176;
  iva.acreditable.total = 160;
  iva.retenido_mes_anterior = 106.67;
  // The expected order, 16%, 8%, 16.00%, follows neither breakdown alone; it matches taking the
  // two breakdowns' entries alternately by position, each rate at its first appearance. A side
  // lacking a rate shows 0.00, the PUE and PPD totals stay zero because they were not set, and the
  // prior month's withheld IVA has no trasladado cell.
  const FilasTabla esperadas = {
      {"IVA 16%", "160.00", "80.00"},
      {"IVA 8%", "0.00", "80.00"},
      {"IVA 16.00%", "16.00", "0.00"},
      {"Total PUE", "0.00", "0.00"},
      {"Total PPD", "0.00", "0.00"},
      {"Total", "176.00", "160.00"},
      {"IVA retenido del mes anterior", "", "106.67"},
  };
  EXPECT_EQ(filas_iva(iva), esperadas);
}

TEST(ReportsPeriod, StartsAtTheCurrentMonthAndOffersSixYears) {
  // Clearing first keeps a remembered selection from overriding the date given below.
  olvidar_seleccion();
  // The date passed in sets the starting month and year. The second argument is null, and the test
  // needs no window for these checks.
  ReportsViewModel enero(QDate(2025, 1, 10), nullptr);
  EXPECT_EQ(enero.mes(), 1);
  EXPECT_EQ(enero.anio(), 2025);
  // Years are exposed to QML as strings.
  EXPECT_EQ(enero.anios(), (QVariantList{"2020", "2021", "2022", "2023", "2024", "2025"}));
  EXPECT_EQ(enero.meses().size(), 12);
  EXPECT_EQ(enero.meses().front().toString(), "1");
  EXPECT_TRUE(enero.mensaje().isEmpty());
  EXPECT_FALSE(enero.progresoVisible());
}

// The view-model driven as the QML view drives it, without drawing anything.
class ReportsJobs : public ::testing::Test {
 protected:
  // Builds the UI app with its runtime folder inside the temporary database's folder and gives the
  // view-model a main window model. It selects March 2024, which differs from the May 2024 date
  // the view-model was built with, and writes the sample month's XML files.
  void SetUp() override {
    app_ = test::make_ui_app(db_.dir() / "runtime");
    ventana_ = std::make_unique<main_window::MainWindowModel>(std::nullopt);
    vm_.setVentana(ventana_.get());
    vm_.setMes(3);
    vm_.setAnio(2024);
    test::sembrar_mes_de_muestra(db_.dir() / "xml");
  }
  void TearDown() override { olvidar_seleccion(); }
  // Jobs finish asynchronously, and the hidden progress bar is the sign they are done; a timeout
  // fails the test here.
  void esperar() {
    ASSERT_TRUE(test::wait_until([&] { return !vm_.progresoVisible(); }));
  }

  test::TempDatabase db_;
  std::shared_ptr<QGuiApplication> app_;
  std::unique_ptr<main_window::MainWindowModel> ventana_;
  ReportsViewModel vm_{QDate(2024, 5, 1), nullptr};
};

TEST_F(ReportsJobs, GenerateShowsTheHeadlineFigures) {
  // Right after the call, the message already reads "generating" and the bar shows, before any
  // result exists.
  vm_.generar();
  EXPECT_EQ(vm_.mensaje().toStdString(), TEXTO_GENERANDO);
  EXPECT_TRUE(vm_.progresoVisible());
  esperar();
  EXPECT_EQ(vm_.mensaje().toStdString(), "✅ ISR: 333.3 · IVA neto: 0.0 · Retenciones: 2216.67 · DIOT: 4 ops");
}

// Every file read: no warning at all, not a "DIOT: " with nothing after it.
TEST(ReportsTexts, NoWarningWhenEveryFileWasRead) {
  const fiscal_service::XmlNoLeidos ninguno;
  const diot_service::DiotReport diot;
  // Readers with nothing unread, and no readers at all with a null DIOT report, both give an empty
  // warning.
  EXPECT_EQ(texto_aviso({&ninguno, &ninguno}, &diot), "");
  EXPECT_EQ(texto_aviso({}, nullptr), "");
}

// Documents whose XML file is gone are named as a warning under the result: those the reports took
// from their stored summary, once each, and those the DIOT left out.
TEST_F(ReportsJobs, DocumentsWhoseXmlCannotBeReadAreAWarning) {
  // The sample's unreadable invoice 0xCE appears in both lines: the reports used its stored
  // summary, while the DIOT left it out.
  vm_.generar();
  esperar();
  // The sample month holds an invoice whose file was never there and one whose file is damaged.
  EXPECT_EQ(vm_.aviso().toStdString(),
            "⚠️ No se pudo leer el XML de 2 CFDI; se usó el resumen guardado en la importación: " +
                test::numbered_uuid(0xCE) + ", " + test::numbered_uuid(0x131) +
                "\n⚠️ DIOT: No se pudo leer el XML de 1 CFDI; quedaron fuera del reporte: " +
                test::numbered_uuid(0xCE));
  // Deletes every XML file of the sample month, so the second run can no longer count exactly two
  // unreadable files.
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
  // Only the form of the warning is checked, and the count must have changed from 2.
  EXPECT_FALSE(aviso.starts_with("⚠️ No se pudo leer el XML de 2 CFDI")) << aviso;
  EXPECT_NE(aviso.find("se usó el resumen guardado en la importación"), std::string::npos) << aviso;
  EXPECT_NE(aviso.find("\n⚠️ DIOT: No se pudo leer el XML de "), std::string::npos) << aviso;
  EXPECT_NE(aviso.find("quedaron fuera del reporte"), std::string::npos) << aviso;
  // The headline keeps its form.
  EXPECT_TRUE(vm_.mensaje().toStdString().starts_with("✅ ISR: ")) << vm_.mensaje().toStdString();
}

TEST_F(ReportsJobs, DatabaseFailureIsShownAndTheBarHidden) {
  {
    // Dropping a table the reports read makes generation fail inside the job.
    auto s = db::get_session(db::Intent::Write);
    s.db().exec("DROP TABLE pagos_relaciones");
    s.commit();
  }
  vm_.generar();
  esperar();
  // rfind at position 0 checks that the message starts with the error prefix; the database error
  // text must name the missing table.
  EXPECT_EQ(vm_.mensaje().toStdString().rfind("❌ Error: ", 0), 0u) << vm_.mensaje().toStdString();
  EXPECT_NE(vm_.mensaje().toStdString().find("pagos_relaciones"), std::string::npos);
  EXPECT_FALSE(vm_.progresoVisible());
}

TEST_F(ReportsJobs, ExportProposesTheNameAndCancellingWritesNothing) {
  // The spy records each request the view-model makes for a destination file.
  QSignalSpy pedidos(&vm_, &ReportsViewModel::pedirArchivo);
  vm_.exportarDiot();
  EXPECT_EQ(vm_.mensaje().toStdString(), TEXTO_EXPORTANDO_DIOT);
  esperar();
  // One export emits exactly one request, carrying the proposed name and the extension.
  ASSERT_EQ(pedidos.count(), 1);
  EXPECT_EQ(pedidos[0][0].toString().toStdString(), "diot_2024_03.xlsx");
  EXPECT_EQ(pedidos[0][1].toString().toStdString(), "xlsx");
  // The line reads exported once the workbook is made; a cancelled dialog says nothing was saved.
  EXPECT_EQ(vm_.mensaje().toStdString(), TEXTO_DIOT_EXPORTADO);
  // The built workbook waits in memory for a destination until saved or cancelled.
  EXPECT_TRUE(vm_.guardadoPendiente());
  vm_.cancelarGuardado();
  EXPECT_FALSE(vm_.guardadoPendiente());
  EXPECT_EQ(vm_.mensaje().toStdString(), TEXTO_GUARDADO_CANCELADO);
  EXPECT_TRUE(vm_.carpetaGuardada().isEmpty());
  // A destination given after cancelling writes nothing, because the workbook is no longer
  // pending.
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
  // The destination already holds other content; saving must replace it with the workbook compared
  // against the golden dump.
  test::write_file(destino, "anterior");
  vm_.guardarEn(QUrl::fromLocalFile(QString::fromStdString(destino.string())));
  EXPECT_TRUE(
      test::matches_golden("reports/fiscal_2024_03.xlsx.txt", test::volcar_xlsx(test::read_file(destino))));
  EXPECT_EQ(vm_.mensaje().toStdString(), texto_guardado(Libro::fiscal, destino.string()));
  // After a successful save, the remembered folder is the destination's parent.
  EXPECT_EQ(vm_.carpetaGuardada(), QUrl::fromLocalFile(QString::fromStdString(db_.dir().string())));

  vm_.exportarFiscal();
  esperar();
  // A path under folders that do not exist makes the write fail, which shows an error and clears
  // the remembered folder.
  vm_.guardarEn(
      QUrl::fromLocalFile(QString::fromStdString((db_.dir() / "no" / "existe" / "r.xlsx").string())));
  EXPECT_EQ(vm_.mensaje().toStdString().rfind("❌ Error: No se pudo guardar el archivo ", 0), 0u)
      << vm_.mensaje().toStdString();
  EXPECT_TRUE(vm_.carpetaGuardada().isEmpty());
}

// One RFC chosen: its workbook's name carries it, and the progress counted the five steps.
TEST_F(ReportsJobs, OneRfcNamesItsWorkbooks) {
  // The RFC list is loaded before an RFC is chosen from it.
  vm_.cargarRfcs();
  vm_.setRfc(test::RFC_FIRMA);
  QSignalSpy pedidos(&vm_, &ReportsViewModel::pedirArchivo);
  // Keeps the largest total step count seen across both exports; an export with one RFC chosen
  // must count five steps.
  double mayor = 0;
  QObject::connect(&vm_, &ReportsViewModel::progresoChanged,
                   [&] { mayor = std::max(mayor, vm_.progresoTotal()); });
  vm_.exportarFiscal();
  esperar();
  vm_.exportarDiot();
  esperar();
  ASSERT_EQ(pedidos.count(), 2);
  EXPECT_EQ(pedidos[0][0].toString().toStdString(), "reporte_fiscal_FIR010101AA1_2024_03.xlsx");
  EXPECT_EQ(pedidos[1][0].toString().toStdString(), "diot_FIR010101AA1_2024_03.xlsx");
  EXPECT_EQ(mayor, 5.0);
  const auto destino = db_.dir() / "diot.xlsx";
  // Only the latest export, the DIOT one, is pending, so this is the workbook that gets saved.
  vm_.guardarEn(QUrl::fromLocalFile(QString::fromStdString(destino.string())));
  EXPECT_EQ(vm_.mensaje().toStdString(), "✅ Excel DIOT guardado en " + destino.string());
  // The first cell of the first sheet names the RFC and the month in words.
  EXPECT_EQ(test::leer_xlsx(test::read_file(destino)).front().celdas.front().valor,
            "Resumen DIOT · FIR010101AA1 · Marzo 2024");
}

// --- the view in the real window, drawn off screen ---

class ReportsWindow : public test::WindowTest {
 protected:
  void TearDown() override {
    // The remembered selection is cleared before the window itself is torn down.
    olvidar_seleccion();
    WindowTest::TearDown();
  }
  void abrir_reportes() {
    // go(3) must land on the reports view; the check by object name catches any other view.
    go(3);
    ASSERT_EQ(view_name(), "vista_reportes");
  }
  QObject* vm() { return test::find_named(view(), "modeloReportes"); }
  // Picks an option of a selector as a click on it would.
  void elegir(const char* selector, const QString& texto) {
    QQuickItem* combo = test::item_named(view(), selector);
    ASSERT_NE(combo, nullptr) << selector;
    int i = -1;
    // The option's index is found by its text, then set and announced through "activated" so the
    // view reacts as it would to a click. A missing option fails the test.
    QMetaObject::invokeMethod(combo, "find", Q_RETURN_ARG(int, i), Q_ARG(QString, texto));
    ASSERT_GE(i, 0) << selector << ": " << texto.toStdString();
    combo->setProperty("currentIndex", i);
    QMetaObject::invokeMethod(combo, "activated", Q_ARG(int, i));
  }
  std::string elegido(const char* selector) {
    return test::item_named(view(), selector)->property("currentText").toString().toStdString();
  }
  // A cell of a table's row, once the view has scrolled to the table (its rows exist only in sight).
  std::string celda(const char* tabla, const char* fila, const char* rol) {
    // A missing table returns a marker text, so the failed comparison shows what went wrong.
    QQuickItem* t = test::item_named(view(), tabla);
    if (!t) return "<sin tabla>";
    auto* desplazable = view()->property("contentItem").value<QQuickItem*>();
    auto* contenido = desplazable->property("contentItem").value<QQuickItem*>();
    // Scrolls the view until the table's top, mapped into the scrolled content's coordinates, is
    // at the top, so its rows get created before they are looked up.
    desplazable->setProperty("contentY", t->mapToItem(contenido, QPointF(0, 0)).y());
    QQuickTest::qWaitForPolish(window());
    return test::text_of(test::item_named(test::item_named(t, fila), rol));
  }
};

// The user closes March 2024 of one client: picks the month and the RFC, generates, reads each
// report's figures in its table; comes back later to the same choice, and to all RFCs once that
// client is gone.
TEST_F(ReportsWindow, OneRfcsMonthInTablesKeptBetweenVisits) {
  // The sample month is seeded before the window opens.
  test::sembrar_mes_de_muestra(db_.dir() / "xml");
  open();
  abrir_reportes();
  elegir("selectorMes", "3");
  elegir("selectorAnio", "2024");
  // The RFC option reads as the RFC and the business name joined by " · ".
  elegir("selectorRfc", "FIR010101AA1 · Razón social de FIR010101AA1");
  EXPECT_EQ(vm()->property("rfc").toString().toStdString(), test::RFC_FIRMA);
  test::click(window(), test::item_named(view(), "botonGenerar"));
  ASSERT_TRUE(test::wait_until([&] { return !vm()->property("progresoVisible").toBool(); }));
  EXPECT_EQ(test::text_of(test::item_named(view(), "resultado")),
            "✅ ISR: 214.1 · IVA neto: 0.0 · Retenciones: 2216.67 · DIOT: 4 ops");
  EXPECT_EQ(test::text_of(test::item_named(view(), "alcanceTablas")), "FIR010101AA1 · Marzo 2024");
  // The IVA balance line uses the same amount format and "a favor" or "a cargo" wording as
  // texto_saldo_iva.
  EXPECT_EQ(test::text_of(test::item_named(view(), "saldoIva")), "Saldo de IVA del mes: 2,602.67 a favor");
  struct Case {
    const char* tabla;
    const char* fila;
    const char* rol;
    const char* texto;
  };
  // Each case addresses one cell by the table, the row's object name and the cell's role.
  const Case cases[] = {
      {"tablaIsr", "isr_0", "celda_importe", "3,000.00"},
      {"tablaIsr", "isr_1", "celda_importe", "0.215"},
      {"tablaIsr", "isr_9", "celda_importe", "214.10"},
      {"tablaIva", "iva_0", "celda_concepto", "IVA 16%"},
      {"tablaIva", "iva_0", "celda_trasladado", "320.00"},
      {"tablaIva", "iva_0", "celda_acreditable", "2,816.00"},
      {"tablaIva", "iva_4", "celda_acreditable", "106.67"},
      {"tablaRetenciones", "retencion_0", "celda_rfc", "HON010101AB1"},
      {"tablaRetenciones", "retencion_0", "celda_isr", "1,100.00"},
      {"tablaRetenciones", "retencion_0", "celda_iva", "1,066.67"},
      {"tablaRetenciones", "retencion_2", "celda_isr", "1,150.00"},
      {"tablaNomina", "nomina_0", "celda_percepciones", "13,800.00"},
      {"tablaNomina", "nomina_0", "celda_isr", "1,550.00"},
      {"tablaNomina", "nomina_3", "celda_isr", "2,000.00"},
      {"tablaPrevision", "prevision_4", "celda_importe", "493.50"},
      {"tablaDiot", "diot_0", "celda_total", "9,533.33"},
      {"tablaDiot", "diot_3", "celda_tipo", "03"},
      {"tablaDiot", "diot_3", "celda_total", "2,030.00"},
  };
  for (const auto& c : cases) EXPECT_EQ(celda(c.tabla, c.fila, c.rol), c.texto) << c.tabla << " " << c.fila;

  // Leaving for another view and coming back keeps the month, the year and the RFC.
  go(0);
  abrir_reportes();
  EXPECT_EQ(elegido("selectorMes"), "3");
  EXPECT_EQ(elegido("selectorAnio"), "2024");
  EXPECT_EQ(elegido("selectorRfc"), "FIR010101AA1 · Razón social de FIR010101AA1");

  // Once the chosen RFC is deleted, the next visit falls back to all RFCs, explains why in the
  // result line and still keeps the month.
  rfc_service::eliminar_rfc(rfc_service::buscar_por_rfc(test::RFC_FIRMA)->id);
  go(0);
  abrir_reportes();
  EXPECT_EQ(elegido("selectorRfc"), TODOS_LOS_RFC);
  EXPECT_EQ(test::text_of(test::item_named(view(), "resultado")),
            "El RFC FIR010101AA1 ya no está registrado; se muestran todos los RFC.");
  EXPECT_EQ(elegido("selectorMes"), "3");
}

}  // namespace
}  // namespace orvanta::reports_view
