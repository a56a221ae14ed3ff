/*
 * Tests the import view from its pure text formatters up to the real QML window. The first tests
 * call the result, failure and batch-list helpers directly. ImportJobs drives an ImportViewModel
 * bound to a MainWindowModel, with imports and validations running as background jobs against a
 * fake SAT status service over TLS. ImportWindow opens the full window and hands it a folder as
 * the picker would. Each fixture owns a TempDatabase, so rows written by one test are gone in the
 * next.
 */
#include "app/ui/import_view.h"

#include <gtest/gtest.h>

#include <QSignalSpy>

#include "tests/support/cfdi_builder.h"
#include "tests/support/fake_sat_status.h"
#include "tests/support/test_support.h"
#include "tests/ui/ui_support.h"

namespace orvanta::import_view {
namespace {

using test::add_batch;
using test::add_doc;
using test::at;
using test::numbered_uuid;

// The summary line counts inserted, duplicate and failed files, and the other helpers wrap a
// message or a file count in fixed wording.
TEST(ImportTexts, ResultLinesAsTheUserReadsThem) {
  import_service::ImportResult r;
  r.insertados = 3;
  r.duplicados = 1;
  r.errores = 2;
  EXPECT_EQ(texto_resultado_importacion(r), "✅ 3 importados · 1 duplicados · 2 errores");
  EXPECT_EQ(common::texto_error("disco lleno"), "❌ Error: disco lleno");
  EXPECT_EQ(texto_importando(3), "Importando 3 XML...");
  EXPECT_EQ(nombre_importacion(3), "Importación manual (3 XML)");

  validation_service::ValidationStats s;
  s.validados = 5;
  // contar tallies one semáforo per call. validados is set on its own, so the line shows 5
  // although seven values were counted, and the two "pendiente" do not appear among V, A, R and G.
  for (const char* v : {"verde", "verde", "amarillo", "rojo", "gris", "pendiente", "pendiente"}) s.contar(v);
  EXPECT_EQ(texto_resultado_validacion(s), "✅ 5 validados · semáforos: V=2 A=1 R=1 G=1");
  EXPECT_EQ(texto_resultado_validacion(validation_service::ValidationStats{}),
            "✅ 0 validados · semáforos: V=0 A=0 R=0 G=0");
  EXPECT_EQ(texto_error_validacion("sin red"), "❌ Error validando: sin red");
  EXPECT_STREQ(TEXTO_VALIDANDO, "Validando contra el SAT...");
}

// A cancelled import reports files processed as inserted plus duplicates plus errors: 290 + 8 + 2
// = 300 of 1200. When it is not cancelled, total_archivos plays no part in the line.
TEST(ImportTexts, LinesOfJobsThatStoppedEarly) {
  import_service::ImportResult cancelada;
  cancelada.total_archivos = 1200;
  cancelada.insertados = 290;
  cancelada.duplicados = 8;
  cancelada.errores = 2;
  cancelada.cancelado = true;
  import_service::ImportResult entera = cancelada;
  entera.cancelado = false;

  validation_service::ValidationStats parada;
  parada.total = 500;
  parada.validados = 120;
  parada.errores = 3;
  parada.cancelado = true;
  validation_service::ValidationStats sin_sat = parada;
  sin_sat.cancelado = false;
  // With no cancellation but a connection message set, the failure line replaces the green
  // summary.
  sin_sat.sin_conexion = "Could not connect to server";

  struct Case {
    std::string got;
    std::string want;
  };
  const Case cases[] = {
      {linea_importacion(cancelada),
       "Importación cancelada: 300 de 1200 archivos procesados (290 importados)."},
      {linea_importacion(entera), "✅ 290 importados · 8 duplicados · 2 errores"},
      {linea_validacion(parada), "Validación cancelada: 120 de 500 documentos validados."},
      {linea_validacion(sin_sat), "❌ No se pudo contactar al SAT: Could not connect to server"},
      {linea_validacion(validation_service::ValidationStats{}), "✅ 0 validados · semáforos: V=0 A=0 R=0 G=0"},
      {TEXTO_CARPETA_VACIA, "La carpeta no contiene archivos XML."},
  };
  for (const auto& c : cases) EXPECT_EQ(c.got, c.want);
}

// Failed files are listed one per line up to MAX_FALLOS_LISTADOS, then "y N más" covers the rest
// of errores. With 25 errors and 20 kept details there are 20 lines plus "y 5 más". With 250
// errors the expected lines imply a cap of 200 (f0 to f199), then 250 − 200 = 50.
TEST(ImportTexts, EveryFailedFileIsListedOrCounted) {
  struct Case {
    std::int64_t errores;
    std::size_t detalles;
    std::vector<std::string> tail;  // the last lines listed
    std::size_t lines;
  };
  const Case cases[] = {
      {0, 0, {}, 0},
      {2, 2, {"f1.xml: ValueError: m"}, 2},
      // The import kept fewer entries than it counted: the rest is said as a number.
      {25, 20, {"f19.xml: ValueError: m", "y 5 más"}, 21},
      // More kept than the view lists.
      {250, 250, {"f199.xml: ValueError: m", "y 50 más"}, MAX_FALLOS_LISTADOS + 1},
  };
  for (const auto& c : cases) {
    import_service::ImportResult r;
    r.errores = c.errores;
    for (std::size_t i = 0; i < c.detalles; ++i)
      r.errores_detalle.push_back("f" + std::to_string(i) + ".xml: ValueError: m");
    const auto lines = lineas_fallos(r);
    ASSERT_EQ(lines.size(), c.lines) << c.errores;
    if (!lines.empty()) {
      // The list always starts with the first kept detail.
      EXPECT_EQ(lines.front(), "f0.xml: ValueError: m");
    }
    // The tail is matched against the end of the list, so only its last lines are checked.
    for (std::size_t i = 0; i < c.tail.size(); ++i)
      EXPECT_EQ(lines[lines.size() - c.tail.size() + i], c.tail[i]) << c.errores;
  }
}

// Each test gets a fresh database, so the batch lists start empty.
class Batches : public ::testing::Test {
 protected:
  test::TempDatabase db_;
};

// The button is enabled unless the batch is processing or nothing in it still waits for SAT. Error
// documents count as waiting. An empty completed batch, and a partial one whose documents are all
// validated, stay disabled.
TEST_F(Batches, EntryTextsAndTheValidateButtonPerStatus) {
  struct Case {
    std::optional<std::string> name;
    std::string status;
    std::vector<std::string> doc_statuses;
    bool enabled;
  };
  const Case cases[] = {
      {"Importación manual (2 XML)", "completed", {"pending", "validated"}, true},
      {"todo validado", "completed", {"validated", "validated"}, false},
      {"una consulta fallida", "completed", {"validated", "error"}, true},
      {"sin documentos", "completed", {}, false},
      {"importado con fallos", "partial", {"pending"}, true},
      {"validado con fallos", "partial", {"validated", "error"}, true},
      {"validado tras fallos", "partial", {"validated"}, false},
      {"en curso", "processing", {"pending"}, false},
      {"pendiente", "pending", {"pending"}, true},
      {"fallido", "failed", {"error"}, true},
  };
  // n keeps document UUIDs unique across cases. t gives each batch a later created_at than the one
  // before.
  int n = 0, t = 0;
  for (const auto& c : cases) {
    // Every batch stores 7/5/2 whatever documents it gets, so the expected detail shows that the
    // entry reads the batch counters, not a count of its documents.
    auto b = add_batch(c.name, c.status, at(++t), 7, 5, 2);
    for (const auto& st : c.doc_statuses)
      add_doc({.uuid = numbered_uuid(++n), .status = st, .batch_id = b.id});
    // Enablement is checked once through the pure function and again on the listed entry, which
    // must agree.
    EXPECT_EQ(validar_habilitado(b.status, !validation_service::lote_validado(b.id)), c.enabled)
        << c.status << " " << *c.name;
  }
  auto entries = lotes_recientes();
  ASSERT_EQ(entries.size(), std::size(cases));
  for (size_t i = 0; i < entries.size(); ++i) {
    // Because created_at rises with each case, the newest batch is the last case.
    const Case& c = cases[std::size(cases) - 1 - i];  // newest first
    EXPECT_EQ(entries[i].nombre, *c.name);
    EXPECT_EQ(entries[i].detalle, "7 docs · 5 ok · 2 err · " + c.status);
    EXPECT_EQ(entries[i].validar_habilitado, c.enabled) << c.status << " " << *c.name;
  }
}

// Both a missing name and an empty one fall back to "Lote " plus the first eight characters of the
// id.
TEST_F(Batches, UnnamedBatchesShowTheStartOfTheirId) {
  for (const std::optional<std::string>& name :
       {std::optional<std::string>(), std::optional<std::string>("")}) {
    auto b = add_batch(name, "completed");
    EXPECT_EQ(nombre_lote(b), "Lote " + b.id.substr(0, 8));
  }
}

// Twenty batches with rising timestamps leave the fifteen newest, lote 20 down to lote 20 − 15 + 1
// = 6.
TEST_F(Batches, OnlyTheFifteenNewestAreListed) {
  for (int i = 1; i <= 20; ++i) add_batch("lote " + std::to_string(i), "completed", at(i));
  auto entries = lotes_recientes();
  ASSERT_EQ(entries.size(), 15u);
  EXPECT_EQ(entries.front().nombre, "lote 20");
  EXPECT_EQ(entries.back().nombre, "lote 6");
}

// The view-model driven as the QML view drives it, without drawing anything.
class ImportJobs : public ::testing::Test {
 protected:
  // The window model is attached before componentComplete, the order QML follows: properties
  // first, then completion.
  void SetUp() override {
    app_ = test::make_ui_app(db_.dir() / "runtime");
    ventana_ = std::make_unique<main_window::MainWindowModel>(std::nullopt);
    vm_.setVentana(ventana_.get());
    vm_.componentComplete();
  }

  // Writes a valid CFDI numbered n into the test directory and returns its full path.
  std::string write_cfdi(const std::string& name, int n) {
    test::CfdiFields invoice;
    invoice.uuid = test::numbered_uuid(n);
    test::write_file(db_.dir() / name, test::cfdi_xml(invoice));
    return (db_.dir() / name).string();
  }

  // Waits for the job to finish and the window's repaint it asks for.
  void wait_for_job(QSignalSpy& repaints) {
    // Both conditions are needed. The bar hides when the job ends, but the window's rebuild is a
    // separate signal that may come later.
    ASSERT_TRUE(test::wait_until([&] { return !vm_.progresoVisible() && repaints.count() > 0; }));
  }

  test::TempDatabase db_;
  std::shared_ptr<QGuiApplication> app_;
  std::unique_ptr<main_window::MainWindowModel> ventana_;
  // vm_ holds a raw pointer to ventana_. Being declared later, it is destroyed first.
  ImportViewModel vm_;
};

// Two valid files and one broken one give 2 imported and 1 error. The batch is named after all 3
// paths and ends partial.
TEST_F(ImportJobs, ImportShowsProgressThenTheCountsAndRepaints) {
  std::vector<std::string> files = {write_cfdi("a.xml", 1), write_cfdi("b.xml", 2),
                                    (db_.dir() / "c.xml").string()};
  test::write_file(files[2], "<no es un cfdi");
  QSignalSpy repaints(ventana_.get(), &main_window::MainWindowModel::reconstruir);
  std::vector<std::string> avances;
  // Records the progress text only once a total is known, so the list holds the counts the user
  // saw.
  QObject::connect(&vm_, &ImportViewModel::progresoChanged, [&] {
    if (vm_.progresoTotal() > 0) avances.push_back(vm_.textoAvance().toStdString());
  });
  // The message and the visible, cancelable bar are set at once, before the job has run, which is
  // why they are read right after the call.
  vm_.importar_rutas(files);
  EXPECT_EQ(vm_.mensaje().toStdString(), "Importando 3 XML...");
  EXPECT_TRUE(vm_.progresoVisible());
  EXPECT_TRUE(vm_.cancelable());
  wait_for_job(repaints);
  // The bar counted the files up to the last one before it went.
  ASSERT_FALSE(avances.empty());
  EXPECT_EQ(avances.back(), "3/3");
  EXPECT_FALSE(vm_.progresoVisible());
  EXPECT_EQ(vm_.mensaje().toStdString(), "✅ 2 importados · 0 duplicados · 1 errores");
  // The same result text is pushed to the window's notice.
  EXPECT_EQ(ventana_->aviso(), vm_.mensaje());
  ASSERT_EQ(vm_.lotes().size(), 1);
  auto entry = vm_.lotes()[0].toMap();
  EXPECT_EQ(entry["nombre"].toString().toStdString(), "Importación manual (3 XML)");
  EXPECT_EQ(entry["detalle"].toString().toStdString(), "3 docs · 2 ok · 1 err · partial");
  EXPECT_TRUE(entry["validarHabilitado"].toBool());  // its two documents wait for SAT
  ASSERT_EQ(vm_.fallos().size(), 1);
  EXPECT_TRUE(vm_.fallos()[0].startsWith("c.xml: XmlSyntaxError: ")) << vm_.fallos()[0].toStdString();
}

// An empty choice and a non-local URL both return without a message, a job or a batch.
TEST_F(ImportJobs, PickerClosedWithoutChoiceDoesNothing) {
  QSignalSpy repaints(ventana_.get(), &main_window::MainWindowModel::reconstruir);
  vm_.importar({});
  vm_.importar({QUrl("https://example.invalid/remoto.xml")});  // not a local file
  // Lets any queued post run, so a late repaint or message would be caught.
  QCoreApplication::processEvents();
  EXPECT_TRUE(vm_.mensaje().isEmpty());
  EXPECT_FALSE(vm_.progresoVisible());
  EXPECT_EQ(repaints.count(), 0);
  EXPECT_TRUE(lotes_recientes().empty());
}

// The same batch is validated twice. First a plain-HTTP endpoint fails the whole run and leaves
// the button enabled. Then the fake service, trusted through the test CA, answers vigente for both
// documents.
TEST_F(ImportJobs, ValidationAgainstTheStatusServiceAndItsFailure) {
  test::TempDir certs;
  auto ca = test::make_test_ca(certs.path());
  test::FakeSatStatus sat(ca);
  sat.set_default(test::SatReply::vigente());
  vm_.importar_rutas({write_cfdi("a.xml", 1), write_cfdi("b.xml", 2)});
  QSignalSpy repaints(ventana_.get(), &main_window::MainWindowModel::reconstruir);
  wait_for_job(repaints);
  ASSERT_EQ(vm_.lotes().size(), 1);
  auto entry = vm_.lotes()[0].toMap();
  ASSERT_TRUE(entry["validarHabilitado"].toBool());
  // The batch id comes from the entry the view lists, as QML would pass it.
  QString batch = entry["id"].toString();

  // A service that is not HTTPS is refused before any query: the run fails as a whole.
  sat_validator::Options plain;
  plain.endpoint = "http://127.0.0.1:1/ConsultaCFDIService.svc";
  ventana_->set_consulta_sat(plain);
  // Clearing the spy makes wait_for_job wait for this run's repaint, not the import's.
  repaints.clear();
  vm_.validar(batch);
  EXPECT_EQ(vm_.mensaje().toStdString(), "Validando contra el SAT...");
  EXPECT_TRUE(vm_.progresoVisible());
  wait_for_job(repaints);
  // rfind at position 0 checks that the message starts with the error prefix.
  EXPECT_EQ(vm_.mensaje().toStdString().rfind("❌ Error validando: ", 0), 0u) << vm_.mensaje().toStdString();
  EXPECT_TRUE(vm_.lotes()[0].toMap()["validarHabilitado"].toBool());

  sat_validator::Options local;
  local.endpoint = sat.endpoint();
  local.ca_file = ca.ca_cert;
  ventana_->set_consulta_sat(local);
  repaints.clear();
  vm_.validar(batch);
  wait_for_job(repaints);
  EXPECT_EQ(vm_.mensaje().toStdString(), "✅ 2 validados · semáforos: V=2 A=0 R=0 G=0");
  // One query per document: two documents, two requests.
  EXPECT_EQ(sat.requests().size(), 2u);
  // Validation rewrote the batch counters and status to 2 ok and completed.
  EXPECT_EQ(vm_.lotes()[0].toMap()["detalle"].toString().toStdString(), "2 docs · 2 ok · 0 err · completed");
  EXPECT_FALSE(vm_.lotes()[0].toMap()["validarHabilitado"].toBool());  // nothing pending any more
}

// A TLS failure is reported as "No se pudo contactar al SAT". The batch ends partial with no ok or
// error documents, so it can be validated again.
TEST_F(ImportJobs, UnreachableSatIsSaidAtOnceAndTheBatchCanBeValidatedAgain) {
  vm_.importar_rutas({write_cfdi("a.xml", 1), write_cfdi("b.xml", 2)});
  QSignalSpy repaints(ventana_.get(), &main_window::MainWindowModel::reconstruir);
  wait_for_job(repaints);
  const QString batch = vm_.lotes()[0].toMap()["id"].toString();

  test::TempDir certs;
  auto ca = test::make_test_ca(certs.path());
  test::FakeSatStatus sat(ca);
  sat_validator::Options untrusted;  // the test's authority left out: no TLS exchange completes
  untrusted.endpoint = sat.endpoint();
  // Any pause between attempts returns at once, so the failure arrives without waiting.
  untrusted.pause = [](std::chrono::seconds) {};
  ventana_->set_consulta_sat(untrusted);
  repaints.clear();
  vm_.validar(batch);
  // A validation in progress can be cancelled.
  EXPECT_TRUE(vm_.cancelable());
  wait_for_job(repaints);
  EXPECT_TRUE(vm_.mensaje().startsWith("❌ No se pudo contactar al SAT: ")) << vm_.mensaje().toStdString();
  auto entry = vm_.lotes()[0].toMap();
  EXPECT_EQ(entry["detalle"].toString().toStdString(), "2 docs · 0 ok · 0 err · partial");
  EXPECT_TRUE(entry["validarHabilitado"].toBool());
}

// The real window: "Importar carpeta" as the folder picker hands the folder over.
class ImportWindow : public test::WindowTest {
 protected:
  // Finds the view model by the objectName the QML gives it, in whichever view is current.
  QObject* model() { return test::find_named(view(), "modeloImportar"); }
  void pick_folder(const std::filesystem::path& folder) {
    // Calls importarCarpeta with a local file URL, as the folder dialog delivers it.
    ASSERT_TRUE(QMetaObject::invokeMethod(model(), "importarCarpeta",
                                          Q_ARG(QUrl, QUrl::fromLocalFile(QString::fromStdString(folder)))));
  }
  std::string result() { return test::text_of(test::find_named(view(), "resultado")); }
};

// The folder holds two valid files, a broken one in a subfolder with an upper-case extension, and
// a text file. Three XML are found (subfolders and .XML count, .txt does not), and only the broken
// one is listed as fallo_0.
TEST_F(ImportWindow, AFolderIsImportedAsOneBatchAndItsBrokenFileIsListed) {
  const auto folder = db_.dir() / "facturas";
  for (int n : {1, 2}) {
    test::CfdiFields f;
    f.uuid = test::numbered_uuid(n);
    test::write_file(folder / ("f" + std::to_string(n) + ".xml"), test::cfdi_xml(f));
  }
  test::write_file(folder / "marzo" / "roto.XML", "<cfdi:Comprobante");
  test::write_file(folder / "leeme.txt", "no es XML");
  open();
  go(2);
  ASSERT_EQ(view_name(), "vista_importar");
  ASSERT_TRUE(test::item_named(view(), "botonImportarCarpeta"));
  // The job's end replaces the view, so the test waits on the build counter, then reads items from
  // the fresh view.
  const int builds = win_->model().construcciones();
  pick_folder(folder);
  // The job's end rebuilds the view; the fresh one shows the outcome and the failures.
  ASSERT_TRUE(test::wait_until([&] { return win_->model().construcciones() > builds; }));
  EXPECT_EQ(result(), "✅ 2 importados · 0 duplicados · 1 errores");
  QObject* fallo = test::find_named(view(), "fallo_0");
  ASSERT_TRUE(fallo);
  EXPECT_TRUE(test::text_of(fallo).starts_with("roto.XML: XmlSyntaxError: ")) << test::text_of(fallo);
  EXPECT_FALSE(test::find_named(view(), "fallo_1"));
  EXPECT_EQ(test::text_of(test::find_named(view(), "nombreLote")), "Importación manual (3 XML)");
}

// A folder with no XML produces only the message, without a job or a rebuild, so the test waits on
// the text itself.
TEST_F(ImportWindow, AFolderWithoutXmlSaysSoAndMakesNoBatch) {
  const auto folder = db_.dir() / "vacia";
  test::write_file(folder / "leeme.txt", "nada");
  open();
  go(2);
  pick_folder(folder);
  ASSERT_TRUE(test::wait_until([&] { return result() == "La carpeta no contiene archivos XML."; }))
      << result();
  // No batch is stored for a folder without XML.
  EXPECT_TRUE(lotes_recientes().empty());
}

}  // namespace
}  // namespace orvanta::import_view
