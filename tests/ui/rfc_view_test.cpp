/*
 * Tests the RFC view in two layers: first the view-models (table, new-RFC dialog, e.firma upload
 * dialog) driven directly against a temporary database, with a MainWindowModel whose reconstruir
 * signal is counted, then the QML view drawn off screen in a real window, where clicks and typed
 * keys drive the same flows. Fixtures register RFCs through rfc_service, insert placeholder
 * e.firma rows and break tables with raw SQLite to force failures. Uploads run as jobs on the
 * window model, so tests wait for them and pump the event loop before checking messages, notices,
 * rows and rebuild counts. Captured log output checks which failures are logged and that no
 * password leaks.
 */
#include "app/ui/rfc_view.h"

#include <SQLiteCpp/Database.h>
#include <gtest/gtest.h>
#include <spdlog/sinks/ostream_sink.h>

#include <QCoreApplication>
#include <QQuickItem>
#include <QQuickWindow>
#include <QSignalSpy>
#include <sstream>

#include "app/core/base/log.h"
#include "app/core/base/security.h"
#include "app/core/custody/fiel_service.h"
#include "app/core/custody/rfc_service.h"
#include "app/core/data/db.h"
#include "app/core/data/store.h"
#include "app/core/download/download_scheduler.h"
#include "tests/support/test_fiel.h"
#include "tests/support/test_support.h"
#include "tests/ui/ui_support.h"

namespace orvanta::rfc_view {
namespace {

using test::wait_until;

// Expected text when the key cannot be opened with the given password; it appears with "Error: "
// in front inside the dialog and with "❌ Error: " in front when it reaches the window notice.
constexpr const char* kPasswordMsg =
    "SAT private key password is incorrect. If your .key has a non-empty password, pass it in the request.";

QString qs(const std::string& s) { return QString::fromStdString(s); }
std::string str(const QString& s) { return s.toStdString(); }

// Copies the string's bytes into SecretBytes, the form subir_con_clave takes, so tests can pass a
// password without a QML text field.
security::SecretBytes secret(const std::string& s) { return security::SecretBytes(s.begin(), s.end()); }

// Registers an RFC through rfc_service and returns the id the service assigned. Tests address rows
// by that id, not by the RFC text, which the service may normalize (lower case in, upper case
// stored).
std::string registrar(const std::string& rfc, const std::string& tipo = "ambos",
                      std::optional<std::string> razon = std::nullopt) {
  rfc_service::RfcInput in;
  in.rfc = rfc;
  in.tipo = tipo;
  in.razon_social = std::move(razon);
  return rfc_service::crear_rfc(in).id;
}

// A stored e.firma row as far as the table cares: its presence.
void fiel_de_mentira(const std::string& rfc_id) {
  // Only the row's existence matters to the tests that use this: they check table flags, counts
  // and cascading deletes, and none of them reads the certificate or key back.
  models::Fiel f;
  f.rfc_id = rfc_id;
  f.cert_b64 = "AA==";
  f.encrypted_key = models::Bytes(96, 0);
  // Committed in its own session so view-models that open another session see the row.
  auto s = db::get_session();
  store::insert(s.db(), f);
  s.commit();
}

// Runs a scalar query and returns its first column as an int; used to prove that nothing was
// stored on an error or that dependent rows went with a deleted RFC.
int count(const char* sql) {
  auto s = db::get_session();
  return s.db().execAndGet(sql).getInt();
}

// Turns a path into a local-file URL, the form the file choosers hand to the dialog.
QUrl url_of(const std::filesystem::path& p) { return QUrl::fromLocalFile(qs(p.string())); }

// Types text into the focused item as the keyboard would, one character at a time.
void type_keys(QWindow* window, const QString& text) {
  // The key code is the same for every character; the character typed comes from the text argument
  // of each event.
  for (QChar c : text) QTest::sendKeyEvent(QTest::Click, window, Qt::Key_A, QString(c), Qt::NoModifier);
}

// The view-models on their own: a window model to report to, no window drawn. Every refrescar the
// view-models ask for is counted.
class ViewModels : public ::testing::Test {
 protected:
  // The app must exist before the window model; every reconstruir it emits bumps rebuilds_, so a
  // test can assert exactly how many rebuilds an action requested.
  void SetUp() override {
    app_ = test::make_ui_app(dir_ / "runtime");
    ventana_ = std::make_unique<main_window::MainWindowModel>(std::nullopt);
    QObject::connect(ventana_.get(), &main_window::MainWindowModel::reconstruir, [this] { ++rebuilds_; });
  }
  // Waits for background jobs before destroying the window model, because jobs deliver their
  // outcome to it; the app goes last.
  void TearDown() override {
    ventana_->jobs().wait_for_done();
    ventana_.reset();
    app_.reset();
  }

  // Lets queued work reach the UI thread (the refrescar posts, a job's outcome).
  void settle() {
    // Several passes, since handling one posted event can post another (a job's outcome that then
    // asks for a rebuild).
    for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
  }
  // Runs the upload job to its end and delivers its outcome.
  void finish(FielDialogModel& d) {
    // Polls for up to 120 s until the upload has ended, then settles so the outcome posted back to
    // the UI thread is applied before the test checks it.
    ASSERT_TRUE(wait_until([&] { return !d.subiendo(); }, 120000));
    settle();
  }

  // Temporary database the data layer works on; tests also open its file directly to drop tables.
  test::TempDatabase db_;
  // Holds certificate and key files written by the tests.
  test::TempDir files_;
  // Runtime directory handed to the UI app.
  test::TempDir dir_;
  std::shared_ptr<QGuiApplication> app_;
  std::unique_ptr<main_window::MainWindowModel> ventana_;
  // Reset by tests before each case so counts refer to that case alone.
  int rebuilds_ = 0;
};

// Rows come sorted by the RFC's bytes: '&' (0x26) before 'A' (0x41) before 'Z' (0x5A), and 'Ñ',
// whose UTF-8 form starts with 0xC3, after all of them.
TEST_F(ViewModels, TableListsEveryRfcInBinaryOrderWithItsEfirmaAndSwitch) {
  const std::string nin = registrar("ÑAA010101AA1", "emisor", "Ñandú SA");
  const std::string amp = registrar("&AB010101AB1", "receptor");
  const std::string abc = registrar("ABC010101AB1");
  const std::string zzz = registrar("ZZZ010101ZZ1");
  // Turned off but still expected in the table.
  rfc_service::toggle_activo(zzz, false);
  fiel_de_mentira(abc);

  RfcViewModel vm;
  // Called as QML would after creating the object; it performs the first load.
  vm.componentComplete();
  ASSERT_FALSE(vm.fallo());
  struct Expected {
    std::string id, rfc, razon, tipo;
    bool con_fiel, activo;
  };
  // An RFC registered without razón social shows an empty string; the FIEL text, icon and colour
  // all follow from con_fiel.
  const Expected expected[] = {
      {amp, "&AB010101AB1", "", "receptor", false, true},
      {abc, "ABC010101AB1", "", "ambos", true, true},
      {zzz, "ZZZ010101ZZ1", "", "ambos", false, false},  // switched off, still listed
      {nin, "ÑAA010101AA1", "Ñandú SA", "emisor", false, true},
  };
  ASSERT_EQ(vm.tabla()->filas(), 4);
  for (int i = 0; i < 4; ++i) {
    const auto& e = expected[i];
    QVariantMap row = vm.tabla()->fila(i);
    EXPECT_EQ(str(row["id"].toString()), e.id) << i;
    EXPECT_EQ(str(row["rfc"].toString()), e.rfc) << i;
    EXPECT_EQ(str(row["razonSocial"].toString()), e.razon) << i;
    EXPECT_EQ(str(row["tipo"].toString()), e.tipo) << i;
    EXPECT_EQ(row["conFiel"].toBool(), e.con_fiel) << i;
    EXPECT_EQ(row["activo"].toBool(), e.activo) << i;
    EXPECT_EQ(str(row["fielTexto"].toString()), e.con_fiel ? "Con FIEL" : "Sin FIEL") << i;
    EXPECT_EQ(str(row["fielIcono"].toString()), e.con_fiel ? "verified_user" : "warning") << i;
    EXPECT_EQ(str(row["fielColor"].toString()), e.con_fiel ? "#2e7d32" : "#f9a825") << i;
  }
}

// Dropping the fiel table makes the table's query fail; a reload must then raise fallo and clear
// the rows instead of keeping the ones it had.
TEST_F(ViewModels, TableThatCannotBeReadLeavesTheViewEmpty) {
  registrar("AAA010101AAA");
  RfcViewModel vm;
  vm.componentComplete();
  ASSERT_EQ(vm.tabla()->filas(), 1);
  {
    // A separate connection, closed at the end of the block before cargar runs.
    SQLite::Database raw(db_.file().string(), SQLite::OPEN_READWRITE);
    raw.exec("DROP TABLE fiel");
  }
  vm.cargar();
  EXPECT_TRUE(vm.fallo());
  EXPECT_EQ(vm.tabla()->filas(), 0);
}

// Cases run in order on one dialog, so the duplicate case fails only because the first case
// already stored AAA010101AA1; the invalid-format message repeats the input exactly as typed,
// blanks included, while a saved RFC is trimmed and upper-cased.
TEST_F(ViewModels, NewRfcDialogMessagesAndWhatItStores) {
  struct Case {
    const char* name;
    std::string rfc, razon, tipo;
    std::string error;       // empty: saved
    std::string stored_rfc;  // when saved
  };
  const Case cases[] = {
      {"lower case with blanks is saved in normal form", "  aaa010101aa1 ", "", "ambos", "", "AAA010101AA1"},
      {"invalid shows the text as typed", " abc12 ", "", "ambos", "Formato de RFC inválido:  abc12 ", ""},
      {"empty is invalid", "", "Empresa", "emisor", "Formato de RFC inválido: ", ""},
      {"duplicate in another case shows the normal form", "aaa010101aa1", "", "emisor",
       "El RFC AAA010101AA1 ya está registrado.", ""},
      {"invalid RFC wins over an invalid tipo", "X", "", "otro", "Formato de RFC inválido: X", ""},
      {"tipo outside the three", "BBB010101BB1", "", "otro", "Tipo debe ser: emisor, receptor o ambos.", ""},
      {"razón social trimmed, tipo kept", "ccc010101cc1", "  Comercial del Norte SA  ", "receptor", "",
       "CCC010101CC1"},
  };
  NuevoRfcModel vm;
  vm.setVentana(ventana_.get());
  QSignalSpy closed(&vm, &NuevoRfcModel::cerrar);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Reopening clears the previous case's error.
    vm.abrir();
    EXPECT_EQ(str(vm.error()), "");
    closed.clear();
    rebuilds_ = 0;
    // Row count taken before saving so a refused case can be shown to insert nothing.
    int before = count("SELECT COUNT(*) FROM rfcs");
    vm.guardar(qs(c.rfc), qs(c.razon), qs(c.tipo));
    settle();
    EXPECT_EQ(str(vm.error()), c.error);
    if (c.error.empty()) {
      EXPECT_EQ(closed.count(), 1);
      EXPECT_EQ(rebuilds_, 1);
      auto row = rfc_service::buscar_por_rfc(c.stored_rfc);
      ASSERT_TRUE(row.has_value());
      EXPECT_EQ(row->rfc, c.stored_rfc);
      EXPECT_EQ(row->tipo, c.tipo);
      // The dialog offers no regimen field, so a new RFC is stored with none.
      EXPECT_TRUE(row->regimenes().empty());
      if (c.razon.empty()) {
        EXPECT_FALSE(row->razon_social.has_value()) << "an empty field stores no razón social";
      } else {
        EXPECT_EQ(row->razon_social, "Comercial del Norte SA");
      }
    } else {
      EXPECT_EQ(closed.count(), 0) << "the dialog stays open";
      EXPECT_EQ(rebuilds_, 0);
      EXPECT_EQ(count("SELECT COUNT(*) FROM rfcs"), before);
    }
  }
  // None of these cases is a failure for the window: value errors stay in the dialog.
  EXPECT_EQ(str(ventana_->aviso()), "") << "value errors stay in the dialog";
}

// entrada_nuevo_rfc passes the input through untouched: lower case kept, an empty razón social
// kept as an empty string and regimenes left unset; as the previous test shows, the empty string
// ends up stored as no razón social and the RFC upper-cased.
TEST_F(ViewModels, NewRfcDialogOffersTheThreeTiposStartingOnAmbos) {
  EXPECT_EQ(NuevoRfcModel::tipos(), (QStringList{"ambos", "emisor", "receptor"}));
  EXPECT_EQ(str(NuevoRfcModel::tipoInicial()), "ambos");
  rfc_service::RfcInput in = entrada_nuevo_rfc("aaa010101aaa", "", "emisor");
  EXPECT_EQ(in.rfc, "aaa010101aaa");
  EXPECT_EQ(in.razon_social, std::optional<std::string>(""));
  EXPECT_EQ(in.tipo, "emisor");
  EXPECT_FALSE(in.regimenes.has_value());
}

// Turns failures that are not about the typed values into window notices and log lines, leaving
// the dialog's error empty.
TEST_F(ViewModels, FailuresThatAreNotValueErrorsGoToTheWindow) {
  const std::string id = registrar("AAA010101AAA");
  {
    SQLite::Database raw(db_.file().string(), SQLite::OPEN_READWRITE);
    // With foreign keys off the drop is not checked against tables that reference rfcs.
    raw.exec("PRAGMA foreign_keys=OFF");
    raw.exec("DROP TABLE rfcs");
  }
  std::ostringstream captured;
  // Log output is captured so the failures can be shown to be logged.
  log::set_sink_for_tests(std::make_shared<spdlog::sinks::ostream_sink_mt>(captured));

  NuevoRfcModel dialog;
  dialog.setVentana(ventana_.get());
  QSignalSpy closed(&dialog, &NuevoRfcModel::cerrar);
  dialog.guardar("BBB010101BBB", "", "ambos");
  EXPECT_EQ(str(dialog.error()), "") << "only value errors are shown in the dialog";
  EXPECT_EQ(closed.count(), 0);
  // The notice carries the database's own message after "❌ Error: ".
  EXPECT_EQ(str(ventana_->aviso()), "❌ Error: no such table: rfcs");

  ventana_->cerrarAviso();
  RfcViewModel table;
  table.setVentana(ventana_.get());
  // The switch fails on the same missing table and reports the same way.
  table.cambiarActivo(qs(id), false);
  EXPECT_EQ(str(ventana_->aviso()), "❌ Error: no such table: rfcs");
  // Sink removed before reading the stream, so nothing more is written to it while it is checked.
  log::set_sink_for_tests(nullptr);
  EXPECT_NE(captured.str().find("No se pudo registrar el RFC."), std::string::npos) << captured.str();
  EXPECT_NE(captured.str().find("No se pudo cambiar el estado del RFC."), std::string::npos)
      << captured.str();
}

// Each action writes to the database at once and asks for exactly one rebuild; the view-model's
// own table is not refreshed by the action, so the test calls cargar to see the new state.
TEST_F(ViewModels, SwitchAndDeleteStoreAtOnceThenRebuild) {
  const std::string id = registrar("AAA010101AAA");
  const std::string other = registrar("BBB010101BBB");
  fiel_de_mentira(id);
  // A document is added and then given this RFC as owner, so deletion can be shown to keep it.
  test::add_doc({.uuid = test::numbered_uuid(1)});
  {
    auto s = db::get_session();
    s.db().exec("UPDATE cfdi_documents SET rfc_owner_id = '" + id + "'");
    s.commit();
  }
  RfcViewModel vm;
  vm.setVentana(ventana_.get());

  vm.cambiarActivo(qs(id), false);
  settle();
  EXPECT_EQ(rebuilds_, 1);
  EXPECT_FALSE(rfc_service::obtener_rfc(id)->is_active);
  vm.cargar();
  ASSERT_EQ(vm.tabla()->filas(), 2) << "an inactive RFC stays in the table";
  EXPECT_FALSE(vm.tabla()->fila(0)["activo"].toBool());
  vm.cambiarActivo(qs(id), true);
  settle();
  EXPECT_EQ(rebuilds_, 2);
  EXPECT_TRUE(rfc_service::obtener_rfc(id)->is_active);

  // eliminar deletes without asking; the question is the separate pedirEliminar path.
  vm.eliminar(qs(id));
  settle();
  EXPECT_EQ(rebuilds_, 3);
  EXPECT_FALSE(rfc_service::obtener_rfc(id).has_value());
  // Deleting the RFC removes its e.firma row and clears the owner of its documents instead of
  // deleting them.
  EXPECT_EQ(count("SELECT COUNT(*) FROM fiel"), 0) << "the e.firma goes with its RFC";
  EXPECT_EQ(count("SELECT COUNT(*) FROM cfdi_documents WHERE rfc_owner_id IS NULL"), 1)
      << "documents stay, without owner";
  vm.cargar();
  ASSERT_EQ(vm.tabla()->filas(), 1);
  EXPECT_EQ(str(vm.tabla()->fila(0)["id"].toString()), other);
  EXPECT_EQ(str(ventana_->aviso()), "");
}

// The question names what is deleted, then what is kept. Deleted items take "Se eliminará" for one
// and "Se eliminarán" for several, joined with commas and "y"; kept CFDI follow a semicolon, or
// start their own sentence when nothing is deleted. With con_fiel, 2 accounts and 5 CFDI: "Se
// eliminarán su e.firma y sus 2 cuentas bancarias…; sus 5 CFDI se conservan…". Scheduled downloads
// add a separate sentence, singular for 1 and plural for 3.
TEST(DeleteQuestion, NamesOnlyWhatGoesAndWhatStays) {
  using rfc_consultas::EfectosEliminacion;
  struct Case {
    EfectosEliminacion e;
    std::int64_t programadas;
    std::string texto;
  };
  const std::string rfc = "AAA010101AAA";
  const Case cases[] = {
      {{.rfc = rfc}, 0, "¿Eliminar el RFC AAA010101AAA?"},
      {{.rfc = rfc, .con_fiel = true}, 0, "¿Eliminar el RFC AAA010101AAA? Se eliminará su e.firma."},
      {{.rfc = rfc, .cfdi = 1}, 0, "¿Eliminar el RFC AAA010101AAA? Su CFDI se conserva sin RFC asignado."},
      {{.rfc = rfc, .con_fiel = true, .cuentas_bancarias = 2, .cfdi = 5},
       0,
       "¿Eliminar el RFC AAA010101AAA? Se eliminarán su e.firma y sus 2 cuentas bancarias con sus "
       "movimientos; sus 5 CFDI se conservan sin RFC asignado."},
      {{.rfc = rfc, .con_fiel = true, .coeficientes = 12, .cuentas_bancarias = 1},
       0,
       "¿Eliminar el RFC AAA010101AAA? Se eliminarán su e.firma, sus 12 coeficientes de utilidad y su cuenta "
       "bancaria con sus movimientos."},
      {{.rfc = rfc, .coeficientes = 1},
       0,
       "¿Eliminar el RFC AAA010101AAA? Se eliminará su coeficiente de utilidad."},
      {{.rfc = rfc, .con_fiel = true},
       1,
       "¿Eliminar el RFC AAA010101AAA? Se eliminará su e.firma. Su descarga automática se conserva y fallará "
       "hasta que la elimines en Descargas."},
      {{.rfc = rfc},
       3,
       "¿Eliminar el RFC AAA010101AAA? Sus 3 descargas automáticas se conservan y fallarán hasta que las "
       "elimines en Descargas."},
  };
  // programadas is passed apart from the effects.
  for (const auto& c : cases) EXPECT_EQ(texto_confirmar_eliminacion(c.e, c.programadas), c.texto);
}

// The question counts from the database, scheduled downloads included; nothing is deleted until it is
// answered, and "Cancelar" forgets the RFC asked about.
TEST_F(ViewModels, DeletingAsksWithTheCountsAndWaitsForTheAnswer) {
  // Sets up one e.firma and one daily scheduled download, so the question shows the singular
  // e.firma and download sentences.
  const std::string id = registrar("AAA010101AAA");
  fiel_de_mentira(id);
  {
    // Scheduling checks the certificate's dates.
    auto s = db::get_session();
    s.db().exec(
        "UPDATE fiel SET valid_from = '2000-01-01T00:00:00+00:00', valid_to = '2999-01-01T00:00:00+00:00'");
    s.commit();
  }
  // Gives the RFC one scheduled download, the "1" case of the question text.
  download_scheduler::crear_config(id, "emitidos", "diaria");
  RfcViewModel vm;
  vm.setVentana(ventana_.get());
  // Counts each time the view asks the QML side to show the question.
  QSignalSpy preguntas(&vm, &RfcViewModel::confirmar);

  // Asking counts from the database and raises the question; the RFC must still exist and no
  // rebuild happen until it is answered.
  vm.pedirEliminar(qs(id));
  ASSERT_EQ(preguntas.count(), 1);
  EXPECT_EQ(str(vm.textoConfirmacion()),
            "¿Eliminar el RFC AAA010101AAA? Se eliminará su e.firma. Su descarga automática se conserva y "
            "fallará hasta que la elimines en Descargas.");
  settle();
  EXPECT_TRUE(rfc_service::obtener_rfc(id).has_value());
  EXPECT_EQ(rebuilds_, 0);

  // Cancelling forgets the pending id, so the following confirmation deletes nothing.
  vm.cancelarEliminar();
  vm.confirmarEliminar();  // nothing is pending any more
  settle();
  EXPECT_TRUE(rfc_service::obtener_rfc(id).has_value());

  vm.pedirEliminar(qs(id));
  vm.confirmarEliminar();
  settle();
  EXPECT_FALSE(rfc_service::obtener_rfc(id).has_value());
  EXPECT_EQ(rebuilds_, 1);
  // The scheduled download outlives its RFC, as the question warned.
  EXPECT_EQ(download_scheduler::listar_configs().size(), 1u) << "scheduled downloads are not touched";

  // Asking about an RFC that is gone says so and redraws the table instead of asking.
  vm.pedirEliminar(qs(id));
  settle();
  EXPECT_EQ(preguntas.count(), 2);
  EXPECT_EQ(str(ventana_->aviso()), "❌ Error: RFC no encontrado.");
  EXPECT_EQ(rebuilds_, 2);
}

// Both actions on an unknown id report "RFC no encontrado." to the window and ask for one rebuild,
// so the screen shows what the database holds.
TEST_F(ViewModels, SwitchingOrDeletingAnRfcThatVanishedReportsItAndShowsTheTruth) {
  RfcViewModel vm;
  vm.setVentana(ventana_.get());
  struct Case {
    const char* name;
    std::function<void()> act;
  };
  const Case cases[] = {
      {"switch", [&] { vm.cambiarActivo("no-existe", true); }},
      {"delete", [&] { vm.eliminar("no-existe"); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ventana_->cerrarAviso();
    rebuilds_ = 0;
    c.act();
    settle();
    EXPECT_EQ(str(ventana_->aviso()), "❌ Error: RFC no encontrado.");
    EXPECT_EQ(rebuilds_, 1) << "the moved switch or the stale row is redrawn from the database";
  }
}

// Every case lacks at least one of the two files; the upload must not start and the prompt must
// not be styled as an error.
TEST_F(ViewModels, EfirmaDialogNeedsBothFilesAndCallsNothingWithoutThem) {
  const std::string id = registrar("AAA010101AAA");
  auto cer = files_ / "a.cer";
  auto key = files_ / "a.key";
  // The content is never read, since no upload starts.
  test::write_file(cer, "x");
  test::write_file(key, "x");
  struct Case {
    const char* name;
    bool with_cer, with_key;
  };
  const Case cases[] = {
      {"nothing chosen", false, false}, {"only the .cer", true, false}, {"only the .key", false, true}};
  FielDialogModel d;
  d.setVentana(ventana_.get());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    d.abrir(qs(id), "AAA010101AAA");
    if (c.with_cer) d.elegirCer(url_of(cer));
    if (c.with_key) d.elegirKey(url_of(key));
    d.subir_con_clave(secret("12345678a"));
    EXPECT_FALSE(d.subiendo()) << "no upload starts";
    EXPECT_EQ(str(d.mensaje()), "Selecciona ambos archivos (.cer y .key)");
    EXPECT_FALSE(d.mensajeEsError());
  }
  settle();
  // Nothing stored and no rebuild across all three cases.
  EXPECT_EQ(count("SELECT COUNT(*) FROM fiel"), 0);
  EXPECT_EQ(rebuilds_, 0);
}

// Choosers keep the full local path, spaces and non-ASCII letters included; an empty URL or one
// that is not a local file leaves the previous choice in place.
TEST_F(ViewModels, EfirmaDialogChoosersKeepTheFullPathAndIgnoreAClosedChooser) {
  FielDialogModel d;
  d.setVentana(ventana_.get());
  QSignalSpy changed(&d, &FielDialogModel::cambiado);
  d.abrir("id-1", "AAA010101AAA");
  EXPECT_EQ(str(d.rfcId()), "id-1");
  EXPECT_EQ(str(d.rfc()), "AAA010101AAA");
  auto cer = files_ / "carpeta con espacios" / "Firma Ñ.cer";
  d.elegirCer(url_of(cer));
  d.elegirKey(url_of(files_ / "firma.key"));
  EXPECT_EQ(str(d.rutaCer()), cer.string());
  EXPECT_EQ(str(d.rutaKey()), (files_ / "firma.key").string());

  d.elegirCer(QUrl());                                 // the chooser was closed without a choice
  d.elegirKey(QUrl("https://example.invalid/x.key"));  // not a file of this computer
  EXPECT_EQ(str(d.rutaCer()), cer.string());
  EXPECT_EQ(str(d.rutaKey()), (files_ / "firma.key").string());

  // Opening again (for another RFC) starts empty.
  d.abrir("id-2", "BBB010101BBB");
  EXPECT_EQ(str(d.rfcId()), "id-2");
  EXPECT_EQ(str(d.rutaCer()), "");
  EXPECT_EQ(str(d.rutaKey()), "");
  EXPECT_EQ(str(d.mensaje()), "");
  // Reopening clears the fields and signals cambiado so the bound fields redraw.
  EXPECT_GT(changed.count(), 0);
}

TEST_F(ViewModels, EfirmaUploadSucceedsClosesTheDialogAndNamesTheCertificatesRfc) {
  // Registered in lower case; the notice and stored certificate RFC use the upper-case form.
  const std::string id = registrar("aaa010101aaa");
  auto f = test::make_test_fiel("AAA010101AAA");
  auto [cer, key] = f.write(files_.path());

  FielDialogModel d;
  d.setVentana(ventana_.get());
  QSignalSpy closed(&d, &FielDialogModel::cerrar);
  d.abrir(qs(id), "AAA010101AAA");
  d.elegirCer(url_of(cer));
  d.elegirKey(url_of(key));
  // The password as the dialog hands it over: read from the field object's text.
  QObject field;
  field.setProperty("text", qs(f.password));
  // subir reads the password from the given object's "text" property, as the QML field would
  // provide it.
  d.subir(&field);
  EXPECT_TRUE(d.subiendo());
  EXPECT_EQ(str(d.mensaje()), "Verificando y guardando la FIEL...");
  // Ignored because subiendo is still true; the equal created_at and updated_at below show the row
  // was written once.
  d.subir(&field);  // a second press while the first upload runs does nothing
  finish(d);

  EXPECT_EQ(closed.count(), 1);
  EXPECT_EQ(str(ventana_->aviso()), "FIEL guardada para AAA010101AAA");
  EXPECT_EQ(rebuilds_, 1);
  EXPECT_EQ(str(d.mensaje()), "");
  auto row = fiel_service::obtener_fiel(id);
  ASSERT_TRUE(row.has_value());
  EXPECT_EQ(row->rfc_cert, "AAA010101AAA");
  EXPECT_EQ(row->created_at, row->updated_at) << "stored once, not replaced by a second press";

  RfcViewModel table;
  table.componentComplete();
  ASSERT_EQ(table.tabla()->filas(), 1);
  // A fresh table view now shows the row as having an e.firma.
  EXPECT_EQ(str(table.tabla()->fila(0)["fielTexto"].toString()), "Con FIEL");
}

// Every refusal leaves the dialog open with its files, stores nothing and rebuilds nothing. Order
// matters in the cases: a wrong password for a removed RFC still gets the password message, while
// the right password gets the RFC-not-found message, so the key is checked before the RFC is
// looked up.
TEST_F(ViewModels, EfirmaUploadErrorsStayInTheDialogWithItsInput) {
  const std::string id = registrar("AAA010101AAA");
  auto good = test::make_test_fiel("AAA010101AAA");
  auto [cer, key] = good.write(files_.path(), "buena");
  auto [other_cer, other_key] = test::make_test_fiel("BBB010101BBB").write(files_.path(), "otra");
  auto [mm_cer, mm_key] = test::make_mismatched_test_fiel("AAA010101AAA").write(files_.path(), "cruzada");
  auto missing = files_ / "no-existe.key";

  struct Case {
    const char* name;
    std::string rfc_id;
    std::filesystem::path cer, key;
    std::string password;
    std::string message;
  };
  const Case cases[] = {
      {"wrong password", id, cer, key, "equivocada", std::string("Error: ") + kPasswordMsg},
      {"no password for an encrypted key", id, cer, key, "", std::string("Error: ") + kPasswordMsg},
      {"a certificate where the key goes", id, cer, cer, good.password,
       "Error: Could not read private key: unrecognized format or corrupt data."},
      {"certificate and key of different people", id, mm_cer, mm_key, good.password,
       "Error: Certificate and private key do not belong to the same pair."},
      {"e.firma of another RFC", id, other_cer, other_key, good.password,
       "Error: El RFC del certificado (BBB010101BBB) no coincide con el RFC seleccionado (AAA010101AAA)."},
      {"wrong password for an RFC that was removed", "ya-no-existe", cer, key, "equivocada",
       std::string("Error: ") + kPasswordMsg},
      {"RFC removed meanwhile", "ya-no-existe", cer, key, good.password,
       "Error: RFC no encontrado. Registra el RFC antes de subir la FIEL."},
  };
  FielDialogModel d;
  d.setVentana(ventana_.get());
  QSignalSpy closed(&d, &FielDialogModel::cerrar);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The shown RFC stays AAA010101AAA while the id changes, so the cross-RFC check uses the
    // certificate against the RFC behind the id.
    d.abrir(qs(c.rfc_id), "AAA010101AAA");
    d.elegirCer(url_of(c.cer));
    d.elegirKey(url_of(c.key));
    rebuilds_ = 0;
    d.subir_con_clave(secret(c.password));
    finish(d);
    EXPECT_EQ(str(d.mensaje()), c.message);
    EXPECT_TRUE(d.mensajeEsError());
    EXPECT_EQ(str(d.rutaCer()), c.cer.string()) << "the dialog keeps its input";
    EXPECT_EQ(str(d.rutaKey()), c.key.string());
    EXPECT_EQ(closed.count(), 0);
    EXPECT_EQ(rebuilds_, 0);
    EXPECT_EQ(count("SELECT COUNT(*) FROM fiel"), 0);
  }
  // An unreadable file: the message names it.
  d.abrir(qs(id), "AAA010101AAA");
  d.elegirCer(url_of(cer));
  d.elegirKey(url_of(missing));
  d.subir_con_clave(secret(good.password));
  finish(d);
  // A prefix check: rfind from position 0 only matches at the start, and the message goes on after
  // the path.
  EXPECT_EQ(str(d.mensaje()).rfind("Error: No se pudo leer el archivo " + missing.string(), 0), 0u)
      << str(d.mensaje());
  EXPECT_EQ(str(ventana_->aviso()), "") << "errors are shown in the dialog, not as notices";
}

// When the dialog is destroyed mid-upload, the outcome still reaches the window: a refusal as a
// notice with "❌ Error: " in front, a success as the usual notice plus one rebuild.
TEST_F(ViewModels, AnUploadThatEndsAfterItsDialogIsGoneStillReachesTheUser) {
  const std::string id = registrar("AAA010101AAA");
  auto f = test::make_test_fiel("AAA010101AAA");
  auto [cer, key] = f.write(files_.path());
  struct Case {
    const char* name;
    std::string password;
    std::string notice;
    int rebuilds;
  };
  const Case cases[] = {
      {"refused", "equivocada", std::string("❌ Error: ") + kPasswordMsg, 0},
      {"stored", f.password, "FIEL guardada para AAA010101AAA", 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ventana_->cerrarAviso();
    rebuilds_ = 0;
    auto d = std::make_unique<FielDialogModel>();
    d->setVentana(ventana_.get());
    d->abrir(qs(id), "AAA010101AAA");
    d->elegirCer(url_of(cer));
    d->elegirKey(url_of(key));
    d->subir_con_clave(secret(c.password));
    d.reset();  // the view was rebuilt by another view's job, dialog and all
    // The dialog is gone, so the test waits on the window's job list instead of the dialog's
    // subiendo.
    ASSERT_TRUE(ventana_->jobs().wait_for_done(120000));
    settle();
    EXPECT_EQ(str(ventana_->aviso()), c.notice);
    EXPECT_EQ(rebuilds_, c.rebuilds);
  }
}

// Runs a refused and then an accepted upload with passwords that share the word "Secreta", then
// searches the log and every shown text for that word.
TEST_F(ViewModels, ThePasswordReachesNoLogNoticeOrMessage) {
  const std::string id = registrar("AAA010101AAA");
  test::TestFielOptions o;
  o.password = "Contraseña-Muy-Secreta-42";
  auto f = test::make_test_fiel("AAA010101AAA", o);
  auto [cer, key] = f.write(files_.path());
  std::ostringstream captured;
  log::set_sink_for_tests(std::make_shared<spdlog::sinks::ostream_sink_mt>(captured));

  FielDialogModel d;
  d.setVentana(ventana_.get());
  std::string seen;
  for (const std::string& pw : {std::string("Equivocada-Secreta-17"), f.password}) {
    d.abrir(qs(id), "AAA010101AAA");
    d.elegirCer(url_of(cer));
    d.elegirKey(url_of(key));
    d.subir_con_clave(secret(pw));
    finish(d);
    seen += str(d.mensaje()) + "\n" + str(ventana_->aviso()) + "\n";
  }
  log::set_sink_for_tests(nullptr);
  ASSERT_NE(seen.find("FIEL guardada para AAA010101AAA"), std::string::npos) << seen;
  // Proves the refusal was logged, so the absence check below looks at real log output.
  ASSERT_NE(captured.str().find("No se guardó la FIEL"), std::string::npos) << captured.str();
  for (const std::string& text : {captured.str(), seen}) {
    EXPECT_EQ(text.find("Secreta"), std::string::npos) << text;
    // No PEM armour of a decoded private key may appear either.
    EXPECT_EQ(text.find("PRIVATE KEY"), std::string::npos) << text;
  }
  // What went to the database is the sealed key only.
  auto row = fiel_service::obtener_fiel(id);
  ASSERT_TRUE(row.has_value());
  std::string blob(row->encrypted_key.begin(), row->encrypted_key.end());
  // The stored blob must not contain the key in PEM form.
  EXPECT_EQ(blob.find("PRIVATE KEY"), std::string::npos);
}

// --- the view in the real window, drawn off screen ---

class InTheWindow : public test::WindowTest {
 protected:
  // Opens the window, moves to the RFC view and checks it is the one shown.
  void open_on_rfc() {
    open();
    go(1);
    ASSERT_EQ(view_name(), "vista_rfc");
  }
  // The table's rows are delegates its list creates when it lays itself out, on the polish after a
  // rebuild or a model change: look for them once that has happened.
  QQuickItem* row(int i) {
    // Waits for the pending polish so the list has created its row delegates before they are
    // looked up.
    QQuickTest::qWaitForPolish(window());
    return test::item_named(view(), QString("fila_%1").arg(i));
  }
  // Text of a named cell inside row i.
  std::string cell(int i, const char* name) { return test::text_of(test::item_named(row(i), name)); }
  // Clicks and waits for the rebuild the click leads to.
  void click_and_rebuild(QQuickItem* item) {
    ASSERT_NE(item, nullptr);
    int builds = win_->model().construcciones();
    test::click(window(), item);
    ASSERT_TRUE(wait_until([&] { return win_->model().construcciones() > builds; }, 120000));
    // A dialog that closed as the view was rebuilt dims the window until its fade ends.
    QQuickItem* overlay = nullptr;
    for (QQuickItem* c : window()->contentItem()->childItems())
      if (QByteArray(c->metaObject()->className()) == "QQuickOverlay") overlay = c;
    ASSERT_NE(overlay, nullptr);
    ASSERT_TRUE(wait_until([&] { return !overlay->isVisible(); }));
  }
  QObject* dialog(const char* name) { return test::find_named(view(), name); }
  // Looks in the dialog's content first and then its footer, where its buttons sit.
  QQuickItem* in_dialog(QObject* d, const char* name) {
    QQuickItem* found = test::item_named(d->property("contentItem").value<QQuickItem*>(), name);
    return found ? found : test::item_named(d->property("footer").value<QQuickItem*>(), name);
  }
  // Focuses the field and empties it so the typed text replaces any earlier input.
  void type_into(QQuickItem* field, const QString& text) {
    field->forceActiveFocus();
    field->setProperty("text", QString());
    type_keys(window(), text);
  }

  test::TempDir files_;
};

TEST_F(InTheWindow, NewRfcDialogRefusesAnInvalidRfcThenSavesInUpperCase) {
  open_on_rfc();
  EXPECT_EQ(test::text_of(test::item_named(view(), "tituloSeccion")), "RFC registrados");
  // The empty-state item is shown while no RFC exists.
  EXPECT_TRUE(test::shown(test::item_named(view(), "sinRfcs")));

  test::click(window(), test::item_named(view(), "botonNuevoRfc"));
  QObject* d = dialog("dialogoNuevoRfc");
  ASSERT_NE(d, nullptr);
  ASSERT_TRUE(wait_until([&] { return d->property("opened").toBool(); }));
  EXPECT_EQ(d->property("title").toString().toStdString(), "Nuevo RFC");
  EXPECT_TRUE(d->property("modal").toBool());
  QQuickItem* rfc = in_dialog(d, "campoRfc");
  ASSERT_NE(rfc, nullptr);
  EXPECT_TRUE(rfc->hasActiveFocus()) << "the RFC field has the focus on opening";
  EXPECT_EQ(rfc->width(), 200);
  EXPECT_EQ(in_dialog(d, "campoRazonSocial")->width(), 300);
  EXPECT_EQ(in_dialog(d, "campoTipo")->width(), 150);
  EXPECT_EQ(test::text_of(in_dialog(d, "campoTipo")), "");  // a ComboBox has no text; its choice:
  EXPECT_EQ(in_dialog(d, "campoTipo")->property("currentText").toString().toStdString(), "ambos");

  // Typed into the RFC field, which has focus on opening.
  type_keys(window(), "abc 123");
  test::click(window(), in_dialog(d, "botonGuardarRfc"));
  // One pass suffices: a value error is set without a job.
  QCoreApplication::processEvents();
  EXPECT_EQ(test::text_of(in_dialog(d, "errorNuevoRfc")), "Formato de RFC inválido: abc 123");
  EXPECT_TRUE(d->property("visible").toBool()) << "the dialog stays open";
  EXPECT_EQ(test::text_of(rfc), "abc 123") << "with its input";

  // Replaces the refused text; saving then upper-cases the RFC.
  type_into(rfc, "xaxx010101000");
  type_into(in_dialog(d, "campoRazonSocial"), "Público en general");
  click_and_rebuild(in_dialog(d, "botonGuardarRfc"));
  ASSERT_NE(row(0), nullptr);
  EXPECT_EQ(cell(0, "celdaRfc"), "XAXX010101000");
  EXPECT_EQ(cell(0, "celdaRazonSocial"), "Público en general");
  EXPECT_EQ(cell(0, "celdaTipo"), "ambos");
  EXPECT_EQ(cell(0, "celdaFiel"), "Sin FIEL");
  EXPECT_FALSE(test::shown(test::item_named(view(), "sinRfcs")));
  // Looked up again after the rebuild instead of reusing d.
  QObject* fresh = dialog("dialogoNuevoRfc");
  EXPECT_FALSE(fresh->property("visible").toBool());

  // Opened again, the dialog starts empty.
  test::click(window(), test::item_named(view(), "botonNuevoRfc"));
  ASSERT_TRUE(wait_until([&] { return fresh->property("opened").toBool(); }));
  EXPECT_EQ(test::text_of(in_dialog(fresh, "campoRfc")), "");
  EXPECT_EQ(test::text_of(in_dialog(fresh, "errorNuevoRfc")), "");
}

// Drives the whole upload in the window: masking, both choosers, a missing-file prompt, a refused
// password and a stored e.firma.
TEST_F(InTheWindow, EfirmaDialogMasksThePasswordUploadsAndTheRowShowsIt) {
  registrar("AAA010101AAA");
  auto f = test::make_test_fiel("AAA010101AAA");
  auto [cer, key] = f.write(files_.path());
  open_on_rfc();
  ASSERT_EQ(cell(0, "celdaFiel"), "Sin FIEL");
  QQuickItem* upload = test::item_named(row(0), "botonSubirFiel");
  EXPECT_EQ(upload->property("ayuda").toString().toStdString(), "Subir FIEL");
  EXPECT_EQ(test::item_named(row(0), "botonEliminar")->property("ayuda").toString().toStdString(),
            "Eliminar");

  test::click(window(), upload);
  QObject* d = dialog("dialogoFiel");
  ASSERT_NE(d, nullptr);
  ASSERT_TRUE(wait_until([&] { return d->property("opened").toBool(); }));
  EXPECT_EQ(d->property("title").toString().toStdString(), "Subir FIEL / CSD");
  EXPECT_TRUE(d->property("modal").toBool());
  EXPECT_EQ(test::text_of(in_dialog(d, "rfcFiel")), "RFC: AAA010101AAA");

  // The password is masked until the reveal control is used, and masked again after.
  QQuickItem* password = in_dialog(d, "campoContrasena");
  ASSERT_NE(password, nullptr);
  EXPECT_EQ(password->property("echoMode").toInt(), 2);  // TextInput.Password
  QQuickItem* reveal = test::item_named(password, "botonRevelar");
  test::click(window(), reveal);
  EXPECT_EQ(password->property("echoMode").toInt(), 0);  // TextInput.Normal
  test::click(window(), reveal);
  EXPECT_EQ(password->property("echoMode").toInt(), 2);

  // Each chooser offers its own kind of file; closing one without a choice changes nothing.
  struct Chooser {
    const char* button;
    const char* dialog;
    const char* filter;
  };
  for (const Chooser& c : {Chooser{"botonSeleccionarCer", "selectorCer", "*.cer"},
                           Chooser{"botonSeleccionarKey", "selectorKey", "*.key"}}) {
    SCOPED_TRACE(c.dialog);
    // Qt 6.4's own file dialog leaks the icons of its folder bar: nothing allocated while it is open
    // is reported.
    [[maybe_unused]] test::IgnoreLeaks qt_file_dialog;
    // Each chooser is checked for its filter and single-file mode, opened from its button, then
    // closed without a choice.
    QObject* chooser = test::find_named(d, c.dialog);
    ASSERT_NE(chooser, nullptr);
    EXPECT_TRUE(chooser->property("nameFilters").toStringList().join(" ").contains(c.filter));
    EXPECT_EQ(chooser->property("fileMode").toInt(), 0);  // FileDialog.OpenFile
    test::click(window(), in_dialog(d, c.button));
    ASSERT_TRUE(wait_until([&] { return chooser->property("visible").toBool(); }));
    // Rejected as closing the chooser without picking would.
    QMetaObject::invokeMethod(chooser, "reject");
    ASSERT_TRUE(wait_until([&] { return !chooser->property("visible").toBool(); }));
  }
  EXPECT_EQ(test::text_of(in_dialog(d, "campoCer")), "");
  EXPECT_EQ(test::text_of(in_dialog(d, "campoKey")), "");

  // No file chosen yet, so the prompt for both files appears without any job.
  test::click(window(), in_dialog(d, "botonSubir"));
  QCoreApplication::processEvents();
  EXPECT_EQ(test::text_of(in_dialog(d, "mensajeFiel")), "Selecciona ambos archivos (.cer y .key)");

  // The user picks the two files (what the choosers hand to the dialog) and types the password.
  QObject* vm = test::find_named(d, "modeloFiel");
  // Calls the view-model as the choosers do when the user accepts a file.
  QMetaObject::invokeMethod(vm, "elegirCer", Q_ARG(QUrl, url_of(cer)));
  QMetaObject::invokeMethod(vm, "elegirKey", Q_ARG(QUrl, url_of(key)));
  QCoreApplication::processEvents();
  EXPECT_EQ(test::text_of(in_dialog(d, "campoCer")), cer.string());
  EXPECT_EQ(test::text_of(in_dialog(d, "campoKey")), key.string());

  // A wrong password first: the error in red, the dialog open with its files.
  type_into(password, "otra-cosa");
  test::click(window(), in_dialog(d, "botonSubir"));
  // Waits for the upload job to end before reading the message.
  ASSERT_TRUE(wait_until([&] { return !vm->property("subiendo").toBool(); }, 120000));
  QCoreApplication::processEvents();
  QQuickItem* message = in_dialog(d, "mensajeFiel");
  EXPECT_EQ(test::text_of(message), std::string("Error: ") + kPasswordMsg);
  // The error colour set when mensajeEsError is true.
  EXPECT_EQ(message->property("color").value<QColor>(), QColor("#c62828"));
  EXPECT_TRUE(d->property("visible").toBool());
  EXPECT_EQ(test::text_of(in_dialog(d, "campoCer")), cer.string());

  type_into(password, qs(f.password));
  // The right password stores the e.firma, closes the dialog and rebuilds the view.
  click_and_rebuild(in_dialog(d, "botonSubir"));
  EXPECT_EQ(test::text_of(test::item_named(window(), "textoAviso")), "FIEL guardada para AAA010101AAA");
  EXPECT_EQ(cell(0, "celdaFiel"), "Con FIEL");
  EXPECT_EQ(test::item_named(row(0), "iconoFiel")->property("name").toString().toStdString(),
            "verified_user");
  // Looked up by RFC because this test never kept the id.
  EXPECT_TRUE(fiel_service::obtener_fiel(rfc_service::buscar_por_rfc("AAA010101AAA")->id).has_value());
}

// Cancelling empties the password field and restores masking even after it was revealed.
TEST_F(InTheWindow, AClosedDialogDropsThePassword) {
  registrar("AAA010101AAA");
  open_on_rfc();
  test::click(window(), test::item_named(row(0), "botonSubirFiel"));
  QObject* d = dialog("dialogoFiel");
  ASSERT_TRUE(wait_until([&] { return d->property("opened").toBool(); }));
  QQuickItem* password = in_dialog(d, "campoContrasena");
  type_into(password, "secreto");
  test::click(window(), test::item_named(password, "botonRevelar"));
  test::click(window(), in_dialog(d, "botonCancelarFiel"));
  ASSERT_TRUE(wait_until([&] { return !d->property("visible").toBool(); }));
  EXPECT_EQ(test::text_of(password), "");
  EXPECT_EQ(password->property("echoMode").toInt(), 2) << "masked again for the next opening";
}

// The first row is AAA010101AAA because rows are ordered by RFC.
TEST_F(InTheWindow, SwitchingOffKeepsTheRowAndDeletingAsksFirst) {
  const std::string a = registrar("AAA010101AAA");
  registrar("BBB010101BBB");
  open_on_rfc();
  QQuickItem* sw = test::item_named(row(0), "switchActivo");
  ASSERT_TRUE(sw->property("checked").toBool());
  // Clicking the switch stores the change and rebuilds; the row stays with its switch off.
  click_and_rebuild(sw);
  EXPECT_FALSE(rfc_service::obtener_rfc(a)->is_active);
  EXPECT_EQ(cell(0, "celdaRfc"), "AAA010101AAA") << "an RFC switched off stays listed";
  EXPECT_FALSE(test::item_named(row(0), "switchActivo")->property("checked").toBool());

  // Deleting asks first, naming what goes with the RFC; "Cancelar" keeps it.
  fiel_de_mentira(a);
  test::add_doc({.uuid = test::numbered_uuid(1)});
  {
    auto s = db::get_session();
    s.db().exec("UPDATE cfdi_documents SET rfc_owner_id = '" + a + "'");
    s.commit();
  }
  // Found before clicking, since the question dialog exists in the view before it opens.
  QObject* d = dialog("dialogoEliminarRfc");
  ASSERT_NE(d, nullptr);
  test::click(window(), test::item_named(row(0), "botonEliminar"));
  ASSERT_TRUE(wait_until([&] { return d->property("opened").toBool(); }));
  EXPECT_EQ(test::text_of(in_dialog(d, "textoEliminarRfc")),
            "¿Eliminar el RFC AAA010101AAA? Se eliminará su e.firma; su CFDI se conserva sin RFC asignado.");
  test::click(window(), in_dialog(d, "botonCancelarEliminarRfc"));
  ASSERT_TRUE(wait_until([&] { return !d->property("visible").toBool(); }));
  EXPECT_TRUE(rfc_service::obtener_rfc(a).has_value());
  EXPECT_EQ(cell(0, "celdaRfc"), "AAA010101AAA");

  // "Eliminar" removes it.
  test::click(window(), test::item_named(row(0), "botonEliminar"));
  ASSERT_TRUE(wait_until([&] { return d->property("opened").toBool(); }));
  // Accepting deletes and rebuilds; only BBB010101BBB is left, so there is no second row.
  click_and_rebuild(in_dialog(d, "botonAceptarEliminarRfc"));
  EXPECT_FALSE(rfc_service::obtener_rfc(a).has_value());
  EXPECT_EQ(cell(0, "celdaRfc"), "BBB010101BBB");
  EXPECT_EQ(row(1), nullptr);
}

}  // namespace
}  // namespace orvanta::rfc_view
