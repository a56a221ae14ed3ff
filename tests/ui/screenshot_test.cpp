// Loads the whole window on a real X display (run under xvfb-run), visits every destination and saves
// one picture of each under the build folder. Fails on any QML warning or error.
#include <gtest/gtest.h>

#include <QDir>
#include <QImage>
#include <QPointer>
#include <QQuickItem>
#include <QQuickWindow>

#include "app/core/custody/rfc_service.h"
#include "tests/support/cfdi_builder.h"
#include "tests/support/test_fiel.h"
#include "tests/support/test_support.h"
#include "tests/ui/ui_support.h"

namespace orvanta {
namespace {

// The vector is a function-local static because the handler is a plain function pointer with no
// captures. It gathers messages for the whole test, and each one is turned into a failure at the
// end.
std::vector<std::string>& messages() {
  static std::vector<std::string> m;
  return m;
}

// Installed as the Qt message handler while the window lives. It drops debug and info messages and
// records anything more severe as "category: message".
void collect(QtMsgType type, const QMessageLogContext& context, const QString& message) {
  if (type == QtDebugMsg || type == QtInfoMsg) return;
  // context.category may be null. In that case the recorded line starts with ": ".
  std::string category = context.category ? context.category : "";
  // Platform plugin notices about the virtual display are not the window's own.
  if (category.rfind("qt.qpa.", 0) == 0) return;
  // Nothing fails here. Failures are raised only after the handler has been removed, at the end of
  // the test.
  messages().push_back(category + ": " + message.toStdString());
}

// Fills the temporary database before the window is built, so the first build already shows these
// rows. It adds three RFCs, three batches (the last with no name and zero counts), eight documents
// with one semaforo each, and one document with no total and no fecha.
void seed() {
  using test::add_doc;
  using test::at;
  using test::numbered_uuid;
  test::add_rfc("XAXX010101000", true);
  test::add_rfc("EKU9003173C9", true);
  test::add_rfc("ABC010101AB1", false);
  auto completed = test::add_batch("Importación manual (6 XML)", "completed", at(1), 6, 6, 0);
  auto partial = test::add_batch("Importación manual (3 XML)", "partial", at(2), 3, 2, 1);
  test::add_batch(std::nullopt, "completed", at(3), 0, 0, 0);
  // semaforos and totales are parallel arrays read at n - 1, with n running from 1 to 8.
  const char* semaforos[] = {"verde", "verde", "verde", "amarillo", "rojo", "gris", "pendiente", "pendiente"};
  const char* totales[] = {"1160.00", "23200.50", "580.00",  "12500.00",
                           "999.99",  "0.01",     "4640.00", "116.00"};
  int n = 0;
  for (const char* s : semaforos) {
    ++n;
    // Worked values: n = 1 gives fecha "2024-02-11", and n = 8 gives "2024-09-18". Odd n makes
    // EKU9003173C9 the emisor, and even n makes it the receptor. Rows 1–6 go to the completed
    // batch and rows 7–8 to the partial one. Only the two "pendiente" rows get status "pending".
    add_doc({.uuid = numbered_uuid(n * 7919),
             .semaforo = s,
             .status = std::string(s) == "pendiente" ? "pending" : "validated",
             .created_at = at(10 + n),
             .total = totales[n - 1],
             .fecha = "2024-0" + std::to_string(1 + n % 9) + "-1" + std::to_string(n % 10),
             .batch_id = n <= 6 ? completed.id : partial.id,
             .emisor = n % 2 ? "EKU9003173C9" : "XAXX010101000",
             .receptor = n % 2 ? "XAXX010101000" : "EKU9003173C9"});
  }
  // Only uuid, created_at and batch_id are set, so the view must draw a document whose total and
  // fecha are empty.
  add_doc({.uuid = numbered_uuid(424242),
           .created_at = at(40),
           .total = std::nullopt,
           .fecha = std::nullopt,
           .batch_id = completed.id});
}

// On the RFC view: an e.firma uploaded through its dialog (the notice stays for the view's picture),
// then pictures of both dialogs showing a refused input.
void rfc_pictures(main_window::MainWindow& win, const QDir& out, const std::filesystem::path& dir) {
  QQuickWindow* w = win.window();
  // view is re-read on every call because an upload rebuilds the page and replaces the item held
  // by vistaActual.
  auto view = [&] { return test::item_named(w, "vistaActual")->property("item").value<QQuickItem*>(); };
  // The predicate never holds, so this is a fixed 800 ms wait.
  auto settle = [] { test::wait_until([] { return false; }, 800); };
  auto f = test::make_test_fiel("EKU9003173C9");
  auto [cer, key] = f.write(dir, "eku");
  for (const char* rfc : {"EKU9003173C9", "XAXX010101000"}) {
    auto row = rfc_service::buscar_por_rfc(rfc);
    // An ASSERT inside this void helper returns from the helper only. The calling test goes on to
    // its next statements.
    ASSERT_TRUE(row.has_value());
    rfc_service::RfcInput in;
    in.rfc = rfc;
    in.tipo = rfc == std::string("EKU9003173C9") ? "emisor" : "receptor";
    in.razon_social =
        rfc == std::string("EKU9003173C9") ? "ESCUELA KEMPER URGATE SA DE CV" : "PÚBLICO EN GENERAL";
    rfc_service::actualizar_rfc(row->id, in);
  }
  // refrescar makes the window reread the edited RFC rows before any dialog is opened.
  win.model().refrescar();
  settle();

  auto upload = [&](int row, const std::string& password) {
    test::click(w, test::item_named(test::item_named(view(), QString("fila_%1").arg(row)), "botonSubirFiel"));
    QObject* dialog = test::find_named(view(), "dialogoFiel");
    ASSERT_TRUE(test::wait_until([&] { return dialog->property("opened").toBool(); }));
    // A successful upload rebuilds the view, which takes the dialog and its model away.
    QPointer<QObject> vm = test::find_named(dialog, "modeloFiel");
    QMetaObject::invokeMethod(vm, "elegirCer",
                              Q_ARG(QUrl, QUrl::fromLocalFile(QString::fromStdString(cer.string()))));
    QMetaObject::invokeMethod(vm, "elegirKey",
                              Q_ARG(QUrl, QUrl::fromLocalFile(QString::fromStdString(key.string()))));
    QQuickItem* content = dialog->property("contentItem").value<QQuickItem*>();
    test::item_named(content, "campoContrasena")->setProperty("text", QString::fromStdString(password));
    // The text is put into the field first, then the field itself is handed to subir.
    QMetaObject::invokeMethod(vm, "subir", Q_ARG(QObject*, test::item_named(content, "campoContrasena")));
    ASSERT_TRUE(test::wait_until([&] { return !vm || !vm->property("subiendo").toBool(); }, 120000));
    settle();
  };
  // Rows in RFC order: ABC010101AB1, EKU9003173C9, XAXX010101000.
  int builds = win.model().construcciones();
  // Row 1 is EKU9003173C9, the RFC the e.firma was made for, so this upload succeeds and the page
  // is rebuilt.
  upload(1, f.password);
  // A successful upload shows up as a rise in construcciones, the model's count of page builds.
  ASSERT_TRUE(test::wait_until([&] { return win.model().construcciones() > builds; }));
  settle();

  // The same e.firma offered for another RFC.
  upload(2, f.password);
  // The dialog stays open on its refusal, so the window picture shows it.
  ASSERT_TRUE(w->grabWindow().save(out.filePath("1b_dialogo_fiel.png")));
  // The dialog is found again from the current view rather than reused from the lambda.
  QMetaObject::invokeMethod(test::find_named(view(), "dialogoFiel"), "close");
  settle();

  test::click(w, test::item_named(view(), "botonNuevoRfc"));
  QObject* nuevo = test::find_named(view(), "dialogoNuevoRfc");
  ASSERT_TRUE(test::wait_until([&] { return nuevo->property("opened").toBool(); }));
  QQuickItem* content = nuevo->property("contentItem").value<QQuickItem*>();
  // An incomplete RFC with a name filled in, so guardar leaves the dialog open on a refused input.
  test::item_named(content, "campoRfc")->setProperty("text", "EKU90031");
  test::item_named(content, "campoRazonSocial")->setProperty("text", "Otra empresa");
  QMetaObject::invokeMethod(nuevo, "guardar");
  settle();
  ASSERT_TRUE(w->grabWindow().save(out.filePath("1c_dialogo_nuevo_rfc.png")));
  QMetaObject::invokeMethod(nuevo, "close");
  settle();
}

TEST(WindowScreenshots, EveryDestination) {
  test::TempDatabase db;
  seed();
  // The handler is installed before the app and window exist, so warnings raised while QML loads
  // are caught too.
  qInstallMessageHandler(collect);
  // offscreen is false, so this needs a real X display, such as the one xvfb-run provides.
  auto app = test::make_ui_app(db.dir() / "runtime", /*offscreen=*/false);
  // An available update makes the window offer the download used at the end of the test.
  main_window::UpdateInfo info;
  info.update_available = true;
  info.latest_version = "1.0.1.0";
  main_window::MainWindow win(info);
  // Grabbing before the window is exposed would give no usable image.
  ASSERT_TRUE(test::wait_until([&] { return win.window()->isExposed(); }));

  QDir out(QStringLiteral(ORVANTA_SCREENSHOT_DIR));
  // mkpath(".") creates the output folder, including any missing parents.
  ASSERT_TRUE(out.mkpath("."));
  for (size_t i = 0; i < main_window::DESTINOS.size(); ++i) {
    // Each destination button is found by its objectName destino_i. The selected index is then
    // checked so a missed click fails here.
    test::click(win.window(), test::item_named(win.window(), QString("destino_%1").arg(i)));
    ASSERT_EQ(win.model().indiceSeleccionado(), static_cast<int>(i));
    // The RFC view takes its extra pictures first. Its own page picture then shows the notice left
    // by the upload.
    if (main_window::DESTINOS[i].vista == std::string("rfc_view")) rfc_pictures(win, out, db.dir());
    if (main_window::DESTINOS[i].vista == std::string("import_view")) {
      // A real import, as the picker hands it over, so the picture shows its outcome.
      QList<QUrl> files;
      // Two invoices, with uuids numbered 901 and 902, are written as files and passed as file
      // URLs, the way the picker hands them over.
      for (int n = 1; n <= 2; ++n) {
        test::CfdiFields invoice;
        invoice.uuid = test::numbered_uuid(900 + n);
        auto path = db.dir() / ("nueva" + std::to_string(n) + ".xml");
        test::write_file(path, test::cfdi_xml(invoice));
        files.push_back(QUrl::fromLocalFile(QString::fromStdString(path.string())));
      }
      int builds = win.model().construcciones();
      QObject* vm = test::find_named(win.window(), "modeloImportar");
      ASSERT_NE(vm, nullptr);
      QMetaObject::invokeMethod(vm, "importar", Q_ARG(QList<QUrl>, files));
      ASSERT_TRUE(test::wait_until([&] { return win.model().construcciones() > builds; }));
    }
    // Let animations (ripples, progress bars) settle before the picture.
    test::wait_until([] { return false; }, 600);
    QImage shot = win.window()->grabWindow();
    ASSERT_FALSE(shot.isNull());
    // This is an EXPECT rather than an ASSERT, so a wrong width is reported but the picture is
    // still saved.
    EXPECT_EQ(shot.width(), 1200);
    // For example, "0_<vista>.png": the index prefix keeps the pictures in destination order.
    QString name = QString("%1_%2.png").arg(i).arg(QString::fromUtf8(main_window::DESTINOS[i].vista));
    ASSERT_TRUE(shot.save(out.filePath(name))) << name.toStdString();
  }

  // The update dialog over the dashboard, after a download that could not start.
  win.model().cerrarAviso();
  test::click(win.window(), test::item_named(win.window(), "destino_0"));
  test::click(win.window(), test::item_named(win.window(), "botonDescargarActualizacion"));
  // descargando turns false once the download attempt has ended. The dialog is expected to open
  // afterwards.
  ASSERT_TRUE(test::wait_until([&] { return !win.model().descargando(); }));
  QObject* dialog = test::find_named(win.window(), "dialogoActualizacion");
  ASSERT_NE(dialog, nullptr);
  ASSERT_TRUE(test::wait_until([&] { return dialog->property("opened").toBool(); }));
  test::wait_until([] { return false; }, 1000);
  ASSERT_TRUE(win.window()->grabWindow().save(out.filePath("6_dialogo_actualizacion.png")));

  // The handler is removed before reporting. Each recorded message becomes its own failure.
  qInstallMessageHandler(nullptr);
  for (const auto& m : messages()) ADD_FAILURE() << m;
}

}  // namespace
}  // namespace orvanta
