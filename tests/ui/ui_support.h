#pragma once

// What the window tests share: rows written straight into the test database, the real window built
// off screen with helpers to look at it as a user would, and the fixture every view test builds on.

#include <QtQuickTest/quicktest.h>
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTest>
#include <QThread>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/core/data/db.h"
#include "app/core/data/models.h"
#include "app/core/data/store.h"
#include "app/ui/main_window.h"
#include "tests/support/test_support.h"
#include "tests/support/uuid.h"

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

namespace orvanta::test {

// --- rows for the views to show ---

struct DocFields {
  std::string uuid = "";
  std::string semaforo = "pendiente";
  std::string status = "pending";
  std::string created_at = "";
  std::optional<std::string> total = "100.00";
  std::optional<std::string> fecha = "2024-03-15";
  std::optional<std::string> batch_id = std::nullopt;
  std::string emisor = "AAA010101AAA";
  std::string receptor = "BBB010101BBB";
};

inline models::CfdiDocument add_doc(const DocFields& s) {
  models::CfdiDocument d;
  d.uuid_cfdi = s.uuid;
  d.rfc_emisor = s.emisor;
  d.rfc_receptor = s.receptor;
  d.semaforo = s.semaforo;
  d.status = s.status;
  d.total = s.total;
  d.fecha_emision = s.fecha;
  d.batch_id = s.batch_id;
  d.created_at = s.created_at;
  auto session = db::get_session();
  store::insert(session.db(), d);
  session.commit();
  return d;
}

inline models::ValidationBatch add_batch(std::optional<std::string> name, const std::string& status,
                                         const std::string& created_at = "", std::int64_t total = 0,
                                         std::int64_t ok = 0, std::int64_t err = 0) {
  models::ValidationBatch b;
  b.name = std::move(name);
  b.status = status;
  b.created_at = created_at;
  b.total_documents = total;
  b.success_count = ok;
  b.error_count = err;
  auto session = db::get_session();
  store::insert(session.db(), b);
  session.commit();
  return b;
}

inline models::Rfc add_rfc(const std::string& rfc, bool active) {
  models::Rfc r;
  r.rfc = rfc;
  r.is_active = active;
  auto session = db::get_session();
  store::insert(session.db(), r);
  session.commit();
  return r;
}

// A created_at that sorts by `n`.
inline std::string at(int n) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "2024-01-01T00:00:%02d+00:00", n);
  return buf;
}

// --- the window ---

// One QGuiApplication per test (every test case runs as its own process), drawing off screen unless
// the caller asked for a real display.
// Qt keeps per-user runtime files in XDG_RUNTIME_DIR: when the session has none, `runtime_dir` (a
// private folder of the test) serves, rather than Qt's warning and fallback.
// The application of the test process, made on the first call and kept until the process ends: Qt
// keeps the chosen style and each thread's animation timers across QGuiApplication instances, so a
// second instance finds them tied to the first one's pieces (a warning, then a crash in the timers).
// Each call still gives its test a runtime folder of its own. The handle owns nothing.
inline std::shared_ptr<QGuiApplication> make_ui_app(const std::filesystem::path& runtime_dir,
                                                    bool offscreen = true) {
  if (offscreen) qputenv("QT_QPA_PLATFORM", "offscreen");
  // Only a runtime folder the process was started without is ours to give; once given, each test gets
  // its own, since the previous test's folder went with that test's temporary folder.
  static const bool runtime_dado = !qEnvironmentVariableIsEmpty("XDG_RUNTIME_DIR");
  if (!runtime_dado) {
    std::filesystem::create_directories(runtime_dir);
    std::filesystem::permissions(runtime_dir, std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::replace);
    qputenv("XDG_RUNTIME_DIR", QByteArray::fromStdString(runtime_dir.string()));
  }
  static int argc = 1;
  static char name[] = "orvanta-tests";
  static char* argv[] = {name, nullptr};
  static QGuiApplication* app = nullptr;
  if (app == nullptr) {
    app = new QGuiApplication(argc, argv);
    main_window::prepare_application();
    // Ended after the last test of the process, before static destruction: what the application and
    // its font database hold is given back, so that the leak check sees only what a test left.
    struct EndApplication : ::testing::Environment {
      void TearDown() override {
        delete app;
        app = nullptr;
      }
    };
    ::testing::AddGlobalTestEnvironment(new EndApplication);
  }
  return std::shared_ptr<QGuiApplication>(app, [](QGuiApplication*) {});
}

// Runs the event loop until `done` holds or `ms` pass; true when it held.
inline bool wait_until(const std::function<bool()>& done, int ms = 20000) {
  QElapsedTimer t;
  t.start();
  while (!done()) {
    if (t.elapsed() > ms) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    QThread::msleep(5);
  }
  return true;
}

inline QObject* find_named(QObject* root, const QString& name) {
  if (root == nullptr) return nullptr;
  if (root->objectName() == name) return root;
  if (auto* item = qobject_cast<QQuickItem*>(root)) {
    for (QQuickItem* child : item->childItems())
      if (QObject* hit = find_named(child, name)) return hit;
  }
  for (QObject* child : root->children())
    if (QObject* hit = find_named(child, name)) return hit;
  return nullptr;
}

// Every object of that name under root, in visual-tree order.
inline void find_all_named(QObject* root, const QString& name, std::vector<QObject*>& out) {
  if (root == nullptr) return;
  if (root->objectName() == name && std::find(out.begin(), out.end(), root) == out.end()) out.push_back(root);
  if (auto* item = qobject_cast<QQuickItem*>(root)) {
    for (QQuickItem* child : item->childItems()) find_all_named(child, name, out);
  }
}

inline QQuickItem* item_named(QObject* root, const QString& name) {
  return qobject_cast<QQuickItem*>(find_named(root, name));
}

inline std::string text_of(QObject* o) { return o ? o->property("text").toString().toStdString() : "<none>"; }

// Visible on screen: the item and all its ancestors.
inline bool shown(QQuickItem* item) { return item != nullptr && item->isVisible(); }

// While one lives, blocks allocated on this thread are never reported as leaks. For third-party
// widgets with known leaks only, for the few lines that use them.
class IgnoreLeaks {
 public:
#if defined(__SANITIZE_ADDRESS__)
  IgnoreLeaks() { __lsan_disable(); }
  ~IgnoreLeaks() { __lsan_enable(); }
#else
  IgnoreLeaks() = default;
#endif
  IgnoreLeaks(const IgnoreLeaks&) = delete;
  IgnoreLeaks& operator=(const IgnoreLeaks&) = delete;
};

// Warnings Qt or QML print while a window test runs: installed as the message handler, and the test
// fails on any of them at tear-down.
inline std::vector<std::string>& qt_warnings() {
  static std::vector<std::string> messages;
  return messages;
}

inline void collect_qt_warnings(QtMsgType type, const QMessageLogContext&, const QString& message) {
  if (type == QtWarningMsg || type == QtCriticalMsg || type == QtFatalMsg)
    qt_warnings().push_back(message.toStdString());
}

// Clicks the centre of an item as the mouse would. A view built a moment ago has its list rows all
// stacked at the top until the next polish lays them out; aiming before that hits whichever row is on
// top, so the layout is allowed to settle first.
inline void click(QQuickWindow* window, QQuickItem* item) {
  QQuickTest::qWaitForPolish(window);
  QPointF centre = item->mapToScene(QPointF(item->width() / 2, item->height() / 2));
  QTest::mouseClick(window, Qt::LeftButton, Qt::NoModifier, centre.toPoint());
}

// The fixture of every test that builds the real window: a database of its own, the update download's
// temporary folder inside the test's folder, and a failure for any warning Qt or QML prints.
class WindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::filesystem::create_directories(db_.dir() / "tmp");
    if (const char* old = std::getenv("TMPDIR")) old_tmpdir_ = old;
    setenv("TMPDIR", (db_.dir() / "tmp").c_str(), 1);
    qInstallMessageHandler(collect_qt_warnings);
    app_ = make_ui_app(db_.dir() / "runtime");
  }
  void TearDown() override {
    // The window does not wait for its jobs; a test does, so that none outlives its database.
    if (win_) {
      EXPECT_TRUE(win_->model().jobs().wait_for_done(120000));
    }
    win_.reset();
    app_.reset();
    qInstallMessageHandler(nullptr);
    if (old_tmpdir_)
      setenv("TMPDIR", old_tmpdir_->c_str(), 1);
    else
      unsetenv("TMPDIR");
    for (const auto& m : qt_warnings()) ADD_FAILURE() << "Qt: " << m;
    qt_warnings().clear();
  }

  void open(std::optional<main_window::UpdateInfo> info = std::nullopt,
            sat_validator::Options consulta = {}) {
    win_ = std::make_unique<main_window::MainWindow>(std::move(info), std::move(consulta));
    ASSERT_TRUE(wait_until([&] { return win_->window()->isExposed(); }));
  }
  QQuickWindow* window() { return win_->window(); }
  // The view in the content area.
  QQuickItem* view() { return item_named(window(), "vistaActual")->property("item").value<QQuickItem*>(); }
  std::string view_name() { return view() ? view()->objectName().toStdString() : "<vacía>"; }
  // A click on the rail's destination `index`.
  void go(int index) {
    click(window(), item_named(window(), QString("destino_%1").arg(index)));
    QCoreApplication::processEvents();
  }

  TempDatabase db_;
  std::optional<std::string> old_tmpdir_;
  std::shared_ptr<QGuiApplication> app_;
  std::unique_ptr<main_window::MainWindow> win_;
};

}  // namespace orvanta::test
