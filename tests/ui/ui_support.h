#pragma once

// Helpers for tests that build the real window off screen and look at it as a user would.

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTest>
#include <QtQuickTest/quicktest.h>
#include <QThread>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/ui/main_window.h"

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

namespace orvanta::test {

// One QGuiApplication per test (every test case runs as its own process), drawing off screen unless
// the caller asked for a real display.
// Qt keeps per-user runtime files in XDG_RUNTIME_DIR: when the session has none, `runtime_dir` (a
// private folder of the test) serves, rather than Qt's warning and fallback.
inline std::unique_ptr<QGuiApplication> make_ui_app(const std::filesystem::path& runtime_dir, bool offscreen = true) {
  if (offscreen) qputenv("QT_QPA_PLATFORM", "offscreen");
  if (qEnvironmentVariableIsEmpty("XDG_RUNTIME_DIR")) {
    std::filesystem::create_directories(runtime_dir);
    std::filesystem::permissions(runtime_dir, std::filesystem::perms::owner_all, std::filesystem::perm_options::replace);
    qputenv("XDG_RUNTIME_DIR", QByteArray::fromStdString(runtime_dir.string()));
  }
  static int argc = 1;
  static char name[] = "orvanta-tests";
  static char* argv[] = {name, nullptr};
  auto app = std::make_unique<QGuiApplication>(argc, argv);
  main_window::prepare_application();
  return app;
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

}  // namespace orvanta::test
