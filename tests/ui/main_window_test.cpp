/*
 * Tests the main window: pure text helpers for the update banner, installer download and
 * scheduled-download notices, then the real QML window over a temporary database. Window tests
 * open it through WindowTest and find items by objectName, covering dashboard counters, rail
 * navigation, the update dialog against a local server that holds its answer, rebuilds requested
 * from worker threads, a view that fails to build, and a full import and validation against a fake
 * SAT. A death test closes the window while a validation is still waiting, and the Jobs tests
 * check that jobs start at once and that posts are dropped once their pool is gone.
 */
#include "app/ui/main_window.h"

#include <SQLiteCpp/Database.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <spdlog/sinks/base_sink.h>

#include <QElapsedTimer>
#include <QFile>
#include <QQmlApplicationEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QSignalSpy>
#include <QTimer>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "app/core/base/errors.h"
#include "app/core/base/log.h"
#include "app/core/cfdi/import_service.h"
#include "app/core/custody/rfc_service.h"
#include "app/core/data/db.h"
#include "app/core/data/store.h"
#include "app/core/download/download_scheduler.h"
#include "app/ui/jobs.h"
#include "tests/support/cfdi_builder.h"
#include "tests/support/fake_sat_status.h"
#include "tests/support/local_server.h"
#include "tests/support/test_support.h"
#include "tests/ui/ui_support.h"

namespace orvanta::main_window {
namespace {

using test::click;
using test::item_named;
using test::text_of;
using test::wait_until;

// The banner text prefixes the version with "v", and a forced update adds the bracketed suffix.
TEST(BannerMessage, VersionSentenceWithTheForcedSuffix) {
  UpdateInfo info;
  info.update_available = true;
  info.latest_version = "1.0.1.0";
  EXPECT_EQ(mensaje_banner(info), "Hay una nueva versión disponible: v1.0.1.0");
  info.is_forced = true;
  EXPECT_EQ(mensaje_banner(info), "Hay una nueva versión disponible: v1.0.1.0 (actualización obligatoria)");

  // No info, or an UpdateInfo left at its defaults, shows no banner; one with update_available set
  // does.
  EXPECT_FALSE(muestra_banner(std::nullopt));
  UpdateInfo none;
  EXPECT_FALSE(muestra_banner(none));
  EXPECT_TRUE(muestra_banner(info));
}

// The success text keeps only the file name from the download path.
TEST(DownloadTexts, FileNameOnlyOrTheError) {
  EXPECT_EQ(texto_descarga_ok("/tmp/orvanta_updates/Setup-1.0.1.0.exe"),
            "Descargado: Setup-1.0.1.0.exe. Cierra la app e instala la nueva versión.");
  EXPECT_EQ(texto_descarga_error("El update no tiene URL de descarga."),
            "Error: El update no tiene URL de descarga.");
}

using Window = test::WindowTest;

TEST_F(Window, OpensOnTheDashboardWithoutBanner) {
  test::add_rfc("AAA010101AAA", true);
  test::add_rfc("ZZZ010101ZZZ", false);
  // Three documents, one verde, one rojo and one left pendiente by default, belong to one batch;
  // one of the two RFCs is active.
  auto batch = test::add_batch("Importación manual (3 XML)", "completed", test::at(1), 3, 3, 0);
  test::add_doc(
      {.uuid = test::numbered_uuid(1), .semaforo = "verde", .created_at = test::at(2), .batch_id = batch.id});
  test::add_doc(
      {.uuid = test::numbered_uuid(2), .semaforo = "rojo", .created_at = test::at(3), .batch_id = batch.id});
  test::add_doc({.uuid = test::numbered_uuid(3), .created_at = test::at(4), .batch_id = batch.id});
  open();

  EXPECT_EQ(window()->title().toStdString(), "Orvanta Desktop");
  EXPECT_EQ(window()->width(), 1200);
  EXPECT_EQ(window()->height(), 750);
  EXPECT_FALSE(test::shown(item_named(window(), "banner")));
  QQuickItem* rail = item_named(window(), "riel");
  // With no banner, the rail's top-left corner sits at the scene origin.
  EXPECT_EQ(rail->mapToScene(QPointF(0, 0)), QPointF(0, 0));  // no banner: the rail starts at the top
  EXPECT_GE(rail->width(), 70);
  EXPECT_EQ(rail->property("color").value<QColor>(), QColor(common::theme::SURFACE_CONTAINER));
  EXPECT_EQ(item_named(window(), "divisor")->width(), 1);

  EXPECT_EQ(win_->model().indiceSeleccionado(), 0);
  ASSERT_EQ(view_name(), "vista_dashboard");
  // kpi_0 counts the documents, 3 here.
  const char* values[] = {"3", "1", "1", "2"};
  for (int i = 0; i < 4; ++i) {
    QQuickItem* card = item_named(view(), QString("kpi_%1").arg(i));
    ASSERT_NE(card, nullptr) << i;
    EXPECT_EQ(text_of(item_named(card, "valor")), values[i]) << i;
  }
  // Percentages are truncated: 1 of 3 is 33.3, shown as 33%. In the import test 2 of 3 shows 66%.
  EXPECT_EQ(text_of(item_named(view(), "distribucion_verde")), "1 CFDI · 33%");
  EXPECT_EQ(text_of(item_named(view(), "distribucion_pendiente")), "1 CFDI · 33%");
  EXPECT_EQ(text_of(item_named(view(), "distribucion_gris")), "0 CFDI · 0%");
  QQuickItem* newest = item_named(view(), "reciente_0");
  ASSERT_NE(newest, nullptr);
  // Newest first by created_at, so row 0 is document 3 (at(4)), its UUID cut to 13 characters plus
  // an ellipsis. Only three rows exist, so reciente_3 is absent.
  EXPECT_EQ(text_of(item_named(newest, "celda_uuid")), test::numbered_uuid(3).substr(0, 13) + "…");
  EXPECT_EQ(item_named(view(), "reciente_3"), nullptr);
}

// Log lines kept for a test to read while the window's render thread may be writing them.
class KeptLines : public spdlog::sinks::base_sink<std::mutex> {
 public:
  // Returns a copy taken under the lock, so the caller reads it without racing the render thread.
  std::vector<std::string> lines() {
    std::lock_guard lock(kept_);
    return lines_;
  }

 protected:
  void sink_it_(const spdlog::details::log_msg& msg) override {
    std::lock_guard lock(kept_);
    // The payload is a view, not a terminated string, so it is copied by pointer and size.
    lines_.emplace_back(msg.payload.data(), msg.payload.size());
  }
  // The lines live in memory, so there is nothing to flush.
  void flush_() override {}

 private:
  // base_sink's own mutex guards only sink_it_; this one also covers lines(), which the test
  // thread calls.
  std::mutex kept_;
  std::vector<std::string> lines_;
};

// Start-up time as the user sees it: one DEBUG line when the first frame with the counters is shown,
// in milliseconds since the process started; none for later frames or views.
TEST_F(Window, LogsTheFirstFrameWithTheCountersOnce) {
  auto kept = std::make_shared<KeptLines>();
  log::configure("DEBUG");
  log::set_sink_for_tests(kept);
  // Keeps only the lines that carry the first-frame prefix.
  auto first_frame_lines = [&] {
    std::vector<std::string> out;
    for (const auto& l : kept->lines())
      if (l.rfind("Primer cuadro con los contadores del dashboard: ", 0) == 0) out.push_back(l);
    return out;
  };
  open();
  const bool logged = test::wait_until([&] { return !first_frame_lines().empty(); });
  // Visiting view 4 and coming back draws later frames and a second dashboard, which must not log
  // again.
  go(4);
  go(0);
  QQuickTest::qWaitForPolish(window());
  QCoreApplication::processEvents();
  // Logging is restored before any ASSERT, since a failing ASSERT returns at once and would leave
  // the sink and DEBUG level set for later tests.
  log::set_sink_for_tests(nullptr);
  log::configure("INFO");
  ASSERT_TRUE(logged);
  const auto lines = first_frame_lines();
  ASSERT_EQ(lines.size(), 1u);
  // "…: {ms} ms desde el inicio del proceso.": a plausible figure, this process being some time old.
  const std::string& l = lines[0];
  // The prefix holds the only ": ", so the number starts right after it. stol stops at the space,
  // so "…dashboard: 1234 ms desde…" gives 1234.
  const auto colon = l.find(": ");
  const long ms = std::stol(l.substr(colon + 2));
  EXPECT_GT(ms, 0) << l;
  // The upper bound is one day in milliseconds, 86,400,000.
  EXPECT_LT(ms, 24L * 3600 * 1000) << l;
  EXPECT_NE(l.find(" ms desde el inicio del proceso."), std::string::npos) << l;
}

// Ends back on index 0, so the dashboard is also reached from another view. Importar and the
// dashboard have no section title to check.
TEST_F(Window, EveryDestinationOfTheRailShowsItsView) {
  open();
  struct Stop {
    int index;
    const char* view;
    const char* title;
  };
  const Stop stops[] = {
      {1, "vista_rfc", "RFC registrados"},
      {2, "vista_importar", nullptr},
      {3, "vista_reportes", "Reportes Fiscales"},
      {4, "vista_conciliacion", "Conciliación Bancaria"},
      {5, "vista_descargas", "Descarga Masiva SAT"},
      {6, "vista_cotejo", "Cotejo SAT"},
      {0, "vista_dashboard", nullptr},
  };
  for (const auto& s : stops) {
    go(s.index);
    EXPECT_EQ(win_->model().indiceSeleccionado(), s.index);
    EXPECT_EQ(view_name(), s.view) << s.index;
    if (s.title) {
      EXPECT_EQ(text_of(item_named(view(), "tituloSeccion")), s.title);
    }
  }
}

// The rail as the user sees it: every destination in order with its label, the selected one drawn
// with the filled icon, the others with the outlined one.
TEST_F(Window, TheRailNamesEveryDestinationAndMarksTheSelectedOne) {
  open();
  const char* labels[] = {"Dashboard",    "RFC",       "Importar",  "Reportes",
                          "Conciliación", "Descargas", "Cotejo SAT"};
  const char* icons[] = {"dashboard",       "badge",          "upload_file", "assessment",
                         "account_balance", "cloud_download", "fact_check"};
  ASSERT_EQ(DESTINOS.size(), std::size(labels));
  // Index 0 is already selected on opening; 4, 2 and 6 are reached by navigation.
  for (int selected : {0, 4, 2, 6}) {
    if (selected != 0) go(selected);
    for (int i = 0; i < static_cast<int>(std::size(labels)); ++i) {
      QQuickItem* destino = item_named(window(), QString("destino_%1").arg(i));
      ASSERT_NE(destino, nullptr) << i;
      EXPECT_EQ(text_of(item_named(destino, "etiqueta")), labels[i]);
      const std::string icon = item_named(destino, "icono")->property("name").toString().toStdString();
      // Only the selected destination uses the plain icon name; each other one appends
      // "_outlined".
      EXPECT_EQ(icon, i == selected ? std::string(icons[i]) : std::string(icons[i]) + "_outlined")
          << "selected " << selected;
    }
  }
}

// Serves an installer, holding the answer until the test lets it go so the running state is visible.
class UpdateServer {
 public:
  // The handler blocks every request for the installer until release(), so the test can see the
  // dialog while the download is running.
  UpdateServer() : server_(test::LocalServer::http()) {
    server_->server().Get("/releases/Setup-1.0.1.0.exe",
                          [this](const httplib::Request&, httplib::Response& res) {
                            std::unique_lock lock(mutex_);
                            // The predicate covers spurious wake-ups and a release that happens
                            // before the request arrives.
                            released_cv_.wait(lock, [this] { return released_; });
                            res.set_content("instalador de prueba", "application/octet-stream");
                          });
    server_->start();
  }
  // Releasing on destruction lets a held request finish if the test leaves early.
  ~UpdateServer() { release(); }
  void release() {
    std::lock_guard lock(mutex_);
    released_ = true;
    released_cv_.notify_all();
  }
  std::string url() const { return server_->base_url() + "/releases/Setup-1.0.1.0.exe"; }

 private:
  std::unique_ptr<test::LocalServer> server_;
  std::mutex mutex_;
  std::condition_variable released_cv_;
  bool released_ = false;
};

TEST_F(Window, ForcedUpdateBannerDownloadsAndReportsInTheDialog) {
  struct Case {
    std::string checksum;
    std::string final_text;
  };
  // good is the digest the mismatch case reports as obtained (its first twelve characters appear
  // in that error text), so the served body passes with it.
  const std::string good = "662feeabc5da1a89940380b1d87127fdead764aa90f6f22e75c25a700be65e17";
  const Case cases[] = {
      {"00112233445566778899aabbccddeeff00112233445566778899aabbccddeeff",
       "Error: Checksum del update no coincide. Esperado 001122334455..., obtenido 662feeabc5da... El "
       "archivo pudo "
       "estar corrupto."},
      {good, "Descargado: Setup-1.0.1.0.exe. Cierra la app e instala la nueva versión."},
  };
  // Each case gets its own server and window. The mismatch message shows only the first twelve
  // characters of each digest.
  for (const auto& c : cases) {
    UpdateServer server;
    UpdateInfo info;
    info.update_available = true;
    info.latest_version = "1.0.1.0";
    info.is_forced = true;
    info.download_url = server.url();
    info.checksum_sha256 = c.checksum;
    open(info);

    QQuickItem* banner = item_named(window(), "banner");
    ASSERT_TRUE(test::shown(banner));
    EXPECT_EQ(text_of(item_named(banner, "mensajeBanner")),
              "Hay una nueva versión disponible: v1.0.1.0 (actualización obligatoria)");
    // The banner pushes the rail down by exactly its own height.
    EXPECT_EQ(item_named(window(), "riel")->mapToScene(QPointF(0, 0)).y(), banner->height());

    click(window(), item_named(banner, "botonDescargarActualizacion"));
    QObject* dialog = test::find_named(window(), "dialogoActualizacion");
    ASSERT_NE(dialog, nullptr);
    ASSERT_TRUE(wait_until([&] { return dialog->property("opened").toBool(); }));
    EXPECT_EQ(dialog->property("title").toString().toStdString(), "Actualización disponible");
    EXPECT_FALSE(dialog->property("modal").toBool());
    QQuickItem* content = dialog->property("contentItem").value<QQuickItem*>();
    // The server is still holding the answer, so the dialog must be in its downloading state with
    // the bar shown.
    EXPECT_EQ(text_of(item_named(content, "estadoDescarga")), "Descargando actualización...");
    EXPECT_TRUE(test::shown(item_named(content, "progresoDescarga")));

    server.release();
    ASSERT_TRUE(wait_until([&] { return !win_->model().descargando(); }));
    // Lets the bindings take the final state before the text is read.
    QCoreApplication::processEvents();
    EXPECT_EQ(text_of(item_named(content, "estadoDescarga")), c.final_text);
    EXPECT_FALSE(test::shown(item_named(content, "progresoDescarga")));
    EXPECT_TRUE(test::shown(banner));  // the banner stays; its button can be used again

    QQuickItem* footer = dialog->property("footer").value<QQuickItem*>();
    click(window(), item_named(footer, "botonCerrarActualizacion"));
    EXPECT_TRUE(wait_until([&] { return !dialog->property("visible").toBool(); }));
    // The window is closed before the case's server goes out of scope and the next case opens its
    // own.
    win_.reset();
  }
  // The installer is written under the test's own directory, in tmp/orvanta_updates.
  EXPECT_TRUE(std::filesystem::exists(db_.dir() / "tmp" / "orvanta_updates" / "Setup-1.0.1.0.exe"));
}

// Without is_forced the banner ends with the version.
TEST_F(Window, AnUpdateThatIsNotForcedEndsWithTheVersion) {
  UpdateInfo info;
  info.update_available = true;
  info.latest_version = "1.0.1.0";
  open(info);
  EXPECT_EQ(text_of(item_named(window(), "mensajeBanner")), "Hay una nueva versión disponible: v1.0.1.0");
}

// The callback taken while on Importar is called after moving to the dashboard. It rebuilds the
// view selected at the time of the call, so the new document raises kpi_0 from 0 to 1.
TEST_F(Window, RefrescarRebuildsTheDestinationSelectedAtTheTimeOfTheCall) {
  open();
  go(2);
  ASSERT_EQ(view_name(), "vista_importar");
  auto refrescar = win_->model().refrescar_callback();  // what the import view's jobs call
  go(0);
  QQuickItem* before = view();
  ASSERT_EQ(text_of(item_named(item_named(before, "kpi_0"), "valor")), "0");

  test::add_doc({.uuid = test::numbered_uuid(7)});
  int builds = win_->model().construcciones();
  // The thread ends before the rebuild happens; the work is posted to the GUI thread, so the test
  // then waits on the build counter.
  std::thread worker(refrescar);  // as a job finishing on a worker thread
  worker.join();
  ASSERT_TRUE(wait_until([&] { return win_->model().construcciones() > builds; }));
  EXPECT_EQ(view_name(), "vista_dashboard");
  EXPECT_EQ(text_of(item_named(item_named(view(), "kpi_0"), "valor")), "1");
  EXPECT_EQ(win_->model().indiceSeleccionado(), 0);
}

TEST_F(Window, AViewThatFailsToBuildLeavesTheContentEmptyAndTheRailWorking) {
  open();
  {
    // The raw connection is scoped, so it closes before the window reads the database again.
    SQLite::Database raw(db_.file().string(), SQLite::OPEN_READWRITE);
    raw.exec("DROP TABLE cfdi_documents");
  }
  go(1);
  go(0);
  EXPECT_EQ(view_name(), "vista_dashboard");
  // Leaving and returning forces a rebuild that fails without the table. The view keeps its name
  // but has no counters, and the rail still reaches Reportes.
  EXPECT_FALSE(test::shown(item_named(view(), "kpi_0")));
  go(3);
  EXPECT_EQ(text_of(item_named(view(), "tituloSeccion")), "Reportes Fiscales");
}

// A full run through the window: three files are imported and then validated against the fake SAT,
// with one document answered as cancelled. The result reaches the batch row, the notice and the
// dashboard.
TEST_F(Window, ImportAndValidateABatchFromTheWindow) {
  test::TempDir certs;
  auto ca = test::make_test_ca(certs.path());
  test::FakeSatStatus sat(ca);
  sat.set_default(test::SatReply::vigente());
  sat_validator::Options consulta;
  consulta.endpoint = sat.endpoint();
  consulta.ca_file = ca.ca_cert;
  open(std::nullopt, consulta);

  QList<QUrl> picked;
  for (int n = 1; n <= 3; ++n) {
    test::CfdiFields invoice;
    invoice.uuid = test::numbered_uuid(n);
    invoice.total = std::to_string(1000 * n) + ".00";
    auto path = db_.dir() / ("factura" + std::to_string(n) + ".xml");
    test::write_file(path, test::cfdi_xml(invoice));
    picked.push_back(QUrl::fromLocalFile(QString::fromStdString(path.string())));
  }

  go(2);
  ASSERT_EQ(view_name(), "vista_importar");
  // Before any import the table holds only its repeater.
  EXPECT_EQ(item_named(view(), "tablaLotes")->childItems().size(), 1);  // only the repeater: no batch yet
  {
    // Qt 6.4's own file dialog leaks the icons of its folder bar; nothing allocated while it is open
    // is reported, and it is open only for these lines.
    [[maybe_unused]] test::IgnoreLeaks qt_file_dialog;
    click(window(), item_named(view(), "botonImportar"));
    QObject* picker = test::find_named(window(), "selectorArchivos");
    ASSERT_NE(picker, nullptr);
    ASSERT_TRUE(wait_until([&] { return picker->property("visible").toBool(); }));
    EXPECT_EQ(picker->property("fileMode").toInt(), 1);  // FileDialog.OpenFiles: several at once
    EXPECT_EQ(picker->property("nameFilters").toStringList().join(";").toStdString(),
              "Archivos XML (*.xml *.XML)");
    // The user picks the three files: the dialog hands them to the view that opened it.
    QMetaObject::invokeMethod(picker, "reject");
    ASSERT_TRUE(wait_until([&] { return !picker->property("visible").toBool(); }));
  }
  QObject* vm = test::find_named(view(), "modeloImportar");
  int builds = win_->model().construcciones();
  // The chosen files go to the view model's importar, as the dialog would pass them.
  QMetaObject::invokeMethod(vm, "importar", Q_ARG(QList<QUrl>, picked));
  EXPECT_EQ(text_of(item_named(view(), "resultado")), "Importando 3 XML...");
  EXPECT_TRUE(test::shown(item_named(view(), "progreso")));

  // The end of the job rebuilds the view, so lote_0 is read from the new one.
  ASSERT_TRUE(wait_until([&] { return win_->model().construcciones() > builds; }));
  EXPECT_EQ(text_of(item_named(window(), "textoAviso")), "✅ 3 importados · 0 duplicados · 0 errores");
  QQuickItem* batch = item_named(view(), "lote_0");
  ASSERT_NE(batch, nullptr);
  EXPECT_EQ(text_of(item_named(batch, "nombreLote")), "Importación manual (3 XML)");
  EXPECT_EQ(text_of(item_named(batch, "detalleLote")), "3 docs · 3 ok · 0 err · completed");
  QQuickItem* validate = item_named(batch, "botonValidar");
  ASSERT_TRUE(validate->isEnabled());

  // One of the three turns out cancelled at SAT.
  {
    auto session = db::get_session();
    auto doc =
        store::select<models::CfdiDocument>(session.db(), "WHERE uuid_cfdi = ?", test::numbered_uuid(2));
    ASSERT_EQ(doc.size(), 1u);
    // The fake answers by the expresión stored at import, so only document 2 comes back cancelled.
    sat.answer(*doc[0].expresion_impresa, {test::SatReply::cancelado()});
  }
  builds = win_->model().construcciones();
  click(window(), validate);
  EXPECT_EQ(text_of(item_named(view(), "resultado")), "Validando contra el SAT...");
  ASSERT_TRUE(wait_until([&] { return win_->model().construcciones() > builds; }));
  // Two vigente and one cancelled give V=2 and R=1.
  EXPECT_EQ(text_of(item_named(window(), "textoAviso")), "✅ 3 validados · semáforos: V=2 A=0 R=1 G=0");
  batch = item_named(view(), "lote_0");
  // The detail keeps 3 ok after one cancellation: a cancelled answer is still a completed query.
  EXPECT_EQ(text_of(item_named(batch, "detalleLote")), "3 docs · 3 ok · 0 err · completed");
  EXPECT_FALSE(item_named(batch, "botonValidar")->isEnabled());
  // One query per document.
  EXPECT_EQ(sat.requests().size(), 3u);

  go(0);
  EXPECT_EQ(text_of(item_named(item_named(view(), "kpi_3"), "valor")), "3");
  // 2 of 3 is 66.7, truncated to 66%.
  EXPECT_EQ(text_of(item_named(view(), "distribucion_verde")), "2 CFDI · 66%");
  EXPECT_EQ(text_of(item_named(view(), "distribucion_rojo")), "1 CFDI · 33%");
}

TEST_F(Window, EveryDestinationLoadsAViewFileThatExists) {
  for (const auto& d : DESTINOS) {
    if (d.qml == nullptr) continue;
    // The resource path of the view's URL ("qrc:/…" without its scheme).
    QString path = QString::fromUtf8(RUTA_VISTAS).mid(3) + QString::fromUtf8(d.qml);
    EXPECT_TRUE(QFile::exists(path)) << d.vista << ": " << path.toStdString();
  }
  open();
  for (int i : {3, 1}) {
    go(i);
    const char* qml = DESTINOS[static_cast<size_t>(i)].qml;
    // A destination without its own file loads PlaceholderView.qml.
    EXPECT_EQ(win_->model().fuenteVista().toString().toStdString(),
              std::string(RUTA_VISTAS) + (qml ? qml : "PlaceholderView.qml"));
  }
}

// Twelve documents with the widest values must fit the 1200×750 window without horizontal
// scrolling, and only ten rows are shown.
TEST_F(Window, RecentDocumentsFitTheDashboardAtTheDefaultSize) {
  // The widest texts the columns can hold: full-length RFCs, a long total, a full date.
  for (int i = 1; i <= 12; ++i) {
    test::add_doc({.uuid = test::numbered_uuid(i),
                   .semaforo = "verde",
                   .created_at = test::at(i),
                   .total = "123456789.99",
                   .fecha = "2024-12-31T23:59:59",
                   .emisor = "ÑAAA010101AA1",
                   .receptor = "WWWW991231WW9"});
  }
  open();
  ASSERT_EQ(window()->width(), 1200);
  ASSERT_EQ(window()->height(), 750);
  ASSERT_EQ(view_name(), "vista_dashboard");
  QQuickTest::qWaitForPolish(window());
  QQuickItem* table = item_named(view(), "tablaRecientes");
  ASSERT_NE(table, nullptr);
  EXPECT_LE(table->property("anchoOcupado").toInt(), table->width());
  auto* rows = item_named(table, "filas");
  ASSERT_NE(rows, nullptr);
  EXPECT_LE(rows->property("contentWidth").toReal(), rows->width()) << "nothing scrolls sideways";
  // The last cell, the date, ends inside the table and shows whole.
  QQuickItem* row = item_named(table, "reciente_0");
  ASSERT_NE(row, nullptr);
  QQuickItem* fecha = item_named(row, "celda_fecha");
  ASSERT_NE(fecha, nullptr);
  // Only the date part of the timestamp is shown.
  EXPECT_EQ(text_of(fecha), "2024-12-31");
  EXPECT_LE(fecha->mapToItem(table, QPointF(fecha->width(), 0)).x(), table->width());
  EXPECT_FALSE(fecha->property("truncated").toBool());
  EXPECT_FALSE(item_named(row, "celda_total")->property("truncated").toBool());
  EXPECT_EQ(item_named(view(), "reciente_9") != nullptr, true);
  EXPECT_EQ(item_named(view(), "reciente_10"), nullptr);
}

// Closing the window while a validation waits on SAT: the program ends at once, taking the job with
// it. Run in a process of its own, which the close ends.
TEST(WindowClose, EndsTheProgramAtOnceWhileAValidationWaitsOnSat) {
  // The threadsafe style re-runs the test binary for the child, so the window and jobs live only
  // in that process.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // Setup failures exit with distinct codes 10 to 15, naming the step that failed. The expectation
  // needs exit code 0 and "cierre a tiempo" on stderr. Codes 20 and 21 are reached only if
  // end_process returns, which it must not while the held validation still runs.
  EXPECT_EXIT(
      {
        test::TempDatabase db;
        test::TempDir certs;
        auto ca = test::make_test_ca(certs.path());
        test::FakeSatStatus sat(ca);
        sat.set_default(test::SatReply::retenida());
        test::CfdiFields invoice;
        invoice.uuid = test::numbered_uuid(1);
        auto file = db.dir() / "factura.xml";
        test::write_file(file, test::cfdi_xml(invoice));
        auto imported = import_service::importar_xml({file.string()});
        if (!imported.batch_id) std::_Exit(10);
        std::string expresion;
        {
          auto session = db::get_session();
          auto doc = store::select<models::CfdiDocument>(session.db(), "WHERE uuid_cfdi = ?", invoice.uuid);
          if (doc.size() != 1 || !doc[0].expresion_impresa) std::_Exit(11);
          expresion = *doc[0].expresion_impresa;
        }
        // Should the window wait for the job after all, the held answer goes after a while and the
        // close is reported late rather than hanging the test.
        std::thread([&sat] {
          // Releases the held SAT answer after 20 s, so a close that waited on the job would still
          // end.
          std::this_thread::sleep_for(std::chrono::seconds(20));
          sat.release();
        }).detach();

        int status = 0;
        QElapsedTimer closing;
        {
          auto app = test::make_ui_app(db.dir() / "runtime");
          sat_validator::Options consulta;
          consulta.endpoint = sat.endpoint();
          consulta.ca_file = ca.ca_cert;
          MainWindow win(std::nullopt, consulta);
          if (!wait_until([&] { return win.window()->isExposed(); })) std::_Exit(12);
          win.model().navegar(2);
          QCoreApplication::processEvents();
          QObject* vm = test::find_named(win.window(), "modeloImportar");
          if (vm == nullptr) std::_Exit(13);
          QMetaObject::invokeMethod(vm, "validar",
                                    Q_ARG(QString, QString::fromStdString(*imported.batch_id)));
          if (!sat.wait_for_request(expresion, std::chrono::seconds(20))) std::_Exit(14);

          // As the user closing the window: the event loop ends, then the window and the application.
          closing.start();
          QTimer::singleShot(0, win.window(), [&win] { win.window()->close(); });
          status = QGuiApplication::exec();
          if (win.model().jobs().running() != 1) std::_Exit(15);
        }
        // The window and the application are gone by now; a generous bound, far from the minutes a
        // close that waits for SAT would take.
        std::fprintf(stderr, "cierre: %lld ms\n", static_cast<long long>(closing.elapsed()));
        std::fprintf(stderr, closing.elapsed() < 5000 ? "cierre a tiempo\n" : "cierre tarde\n");
        // What the program does last: the held job ends with the process.
        std::exit(jobs::end_process(status) == 0 ? 20 : 21);
      },
      ::testing::ExitedWithCode(0), "cierre a tiempo");
}

// The notice joins the RFC, the download type with a capital letter, and the result text.
TEST(ScheduledNotice, NamesTheRfcTheTypeAndTheResult) {
  struct Case {
    const char* tipo;
    const char* resultado;
    const char* aviso;
  };
  const Case cases[] = {
      {"emitidos", "Error: Token inválido",
       "Descarga automática de AAA010101AAA · Emitidos: Error: Token inválido"},
      {"recibidos", "Incompleta: Solicitud terminó en estado 5 (0 XML importados, 0 duplicados)",
       "Descarga automática de AAA010101AAA · Recibidos: Incompleta: Solicitud terminó en estado 5 (0 XML "
       "importados, 0 duplicados)"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(texto_aviso_descarga_automatica("AAA010101AAA", c.tipo, c.resultado), c.aviso);
}

// An RFC whose e.firma is valid whatever the date, so that downloads can be scheduled for it.
std::string rfc_programable(const std::string& rfc) {
  // Creates the RFC through its service, then stores an e.firma valid from 2000 to 2999, so every
  // run date falls inside it.
  rfc_service::RfcInput in;
  in.rfc = rfc;
  const std::string id = rfc_service::crear_rfc(in).id;
  models::Fiel f;
  f.rfc_id = id;
  f.cert_b64 = "AA==";
  f.encrypted_key = models::Bytes(96, 0);
  f.valid_from = "2000-01-01T00:00:00+00:00";
  f.valid_to = "2999-01-01T00:00:00+00:00";
  // The insert goes through with_write_retry.
  db::with_write_retry([&](db::Session& s) { store::insert(s.db(), f); });
  return id;
}

// A scheduled run that fails shows its notice as it ends, from the scheduler's own thread, whatever the
// destination on screen; one that succeeds shows none. Every run tells the views. A window model gone
// before a run hears nothing and nothing breaks.
TEST_F(Window, AScheduledRunThatFailsShowsANoticeAsItEnds) {
  // Two daily configs: the download function throws SatError for a and succeeds for b.
  const std::string a = rfc_programable("AAA010101AAA");
  const std::string b = rfc_programable("BBB010101BBB");
  download_scheduler::crear_config(a, "emitidos", "diaria");
  download_scheduler::crear_config(b, "recibidos", "diaria");
  download_scheduler::DownloadScheduler planificador(
      std::chrono::seconds(60),
      [&](const std::string& rfc_id, const std::string&, download_service::FechaHora,
          download_service::FechaHora, const std::optional<std::string>&, const std::optional<std::string>&,
          const download_service::Conexion&) {
        if (rfc_id == a) throw SatError("Token inválido");
        download_service::DownloadResult r;
        r.xml_importados = 4;
        r.completa = true;
        return r;
      });
  planificador.set_reanudador(nullptr);
  open();
  // The window model hears the scheduler's runs.
  win_->model().observar_planificador(&planificador);
  QSignalSpy corridas(&win_->model(), &MainWindowModel::descargaAutomatica);

  // A second model observes and is destroyed before the cycle; the run must skip it.
  auto sin_ventana = std::make_unique<MainWindowModel>(std::nullopt);
  sin_ventana->observar_planificador(&planificador);
  sin_ventana.reset();

  // The cycle runs on a thread of its own, so the notices arrive from outside the GUI thread.
  std::thread hilo([&] { planificador.ejecutar_ciclo(); });
  hilo.join();
  // Both runs are reported, but only the failing one sets the notice.
  ASSERT_TRUE(wait_until([&] { return corridas.count() == 2; }));
  EXPECT_EQ(win_->model().aviso().toStdString(),
            "Descarga automática de AAA010101AAA · Emitidos: Error: Token inválido");
  // The scheduler is a local destroyed before the fixture's window model, so the model stops
  // observing it first.
  win_->model().observar_planificador(nullptr);
}

TEST(Jobs, EachStartsAtOnceWhateverRuns) {
  // Three jobs that each wait until all three have started: with a fixed pool of two, the third
  // would wait for a place that never frees.
  test::TempDir dir;
  auto app = test::make_ui_app(dir / "runtime");
  // Each job waits up to 20 s for all three to start; saw_all reaches 3 only if all ran at the
  // same time.
  jobs::Jobs pool;
  std::mutex m;
  std::condition_variable cv;
  int started = 0;
  std::atomic<int> saw_all{0};
  for (int i = 0; i < 3; ++i) {
    pool.run([&] {
      std::unique_lock lock(m);
      ++started;
      cv.notify_all();
      if (cv.wait_for(lock, std::chrono::seconds(20), [&] { return started == 3; })) ++saw_all;
    });
  }
  // Waits up to 60000 ms for every job to end.
  ASSERT_TRUE(pool.wait_for_done(60000));
  EXPECT_EQ(saw_all.load(), 3);
  EXPECT_EQ(pool.running(), 0);
}

TEST(Jobs, PostsAfterTheirWindowIsGoneAreDropped) {
  test::TempDir dir;
  auto app = test::make_ui_app(dir / "runtime");
  std::atomic<bool> go{false};
  std::atomic<bool> delivered{false};
  jobs::Poster poster;
  auto pool = std::make_unique<jobs::Jobs>();
  // The poster is taken while the pool exists and outlives it.
  poster = pool->poster();
  pool->run([&] {
    while (!go) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  });
  // go is set only after reset, so destroying the pool must return without waiting for the
  // spinning job.
  pool.reset();  // the window goes first; its job still runs
  go = true;
  poster.post([&] { delivered = true; });
  // Gives a wrongly delivered post twenty chances to run.
  for (int i = 0; i < 20; ++i) QCoreApplication::processEvents();
  EXPECT_FALSE(delivered.load());
  // running_anywhere counts jobs across every pool, so this waits for the orphaned job to end.
  ASSERT_TRUE(wait_until([] { return jobs::running_anywhere() == 0; }));
  // With nothing running, end_process returns the status it was given.
  EXPECT_EQ(jobs::end_process(7), 7) << "nothing running: the program ends the ordinary way";
}

}  // namespace
}  // namespace orvanta::main_window
