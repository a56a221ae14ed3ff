// The window over a given database, in one process: the time from building the window to its first
// frame (the dashboard's counters), then the time to open the reconciliation view (building it with
// all of the selected account's movements, up to its next frame), then to scroll that view to its end,
// and the peak resident memory. Run it on a real or virtual display, or with QT_QPA_PLATFORM=offscreen.
//
//   window_bench DB_PATH        prints one JSON line: first_frame_ms, open_conciliation_ms,
//                               scroll_ms, rows, row_delegates, peak_rss_mb
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QQuickItem>
#include <QQuickWindow>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <string>

#include "app/core/base/log.h"
#include "app/core/data/db.h"
#include "app/ui/main_window.h"

namespace {

using orvanta::main_window::MainWindow;

// Runs the event loop until the window has swapped one more frame.
double ms_to_next_frame(QQuickWindow* w, const std::function<void()>& action) {
  bool swapped = false;
  auto c = QObject::connect(w, &QQuickWindow::frameSwapped, w, [&] { swapped = true; });
  QElapsedTimer t;
  t.start();
  action();
  w->requestUpdate();
  while (!swapped && t.elapsed() < 60000) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
  QObject::disconnect(c);
  return static_cast<double>(t.nsecsElapsed()) / 1e6;
}

QObject* named(QObject* root, const QString& name) {
  if (root->objectName() == name) return root;
  if (auto* item = qobject_cast<QQuickItem*>(root))
    for (QQuickItem* c : item->childItems())
      if (QObject* hit = named(c, name)) return hit;
  return nullptr;
}

int count_prefixed(QQuickItem* root, const QString& prefix) {
  int n = root->objectName().startsWith(prefix) ? 1 : 0;
  for (QQuickItem* c : root->childItems()) n += count_prefixed(c, prefix);
  return n;
}

double peak_rss_mb() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind("VmHWM:", 0) == 0) return std::atof(line.c_str() + 6) / 1024.0;
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "uso: window_bench DB_PATH\n");
    return 2;
  }
  orvanta::log::configure("ERROR");
  orvanta::db::configure(argv[1]);
  orvanta::db::init_db();
  int qargc = 1;
  char name[] = "window_bench";
  char* qargv[] = {name, nullptr};
  QGuiApplication app(qargc, qargv);
  orvanta::main_window::prepare_application();

  std::unique_ptr<MainWindow> win;
  QElapsedTimer total;
  total.start();
  QQuickWindow* w = nullptr;
  bool swapped = false;
  win = std::make_unique<MainWindow>(std::nullopt);
  w = win->window();
  QObject::connect(w, &QQuickWindow::frameSwapped, w, [&] { swapped = true; });
  while (!swapped && total.elapsed() < 60000) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
  const double first = static_cast<double>(total.nsecsElapsed()) / 1e6;

  const double open = ms_to_next_frame(w, [&] { win->model().navegar(4); });
  auto* view = qobject_cast<QQuickItem*>(named(w->contentItem(), QStringLiteral("vista_conciliacion")));
  int rows = 0, delegates = 0;
  double scroll = 0;
  if (view != nullptr) {
    auto* flick = view->property("contentItem").value<QQuickItem*>();
    if (auto* table = named(view, QStringLiteral("filas"))) rows = table->property("count").toInt();
    if (flick != nullptr) {
      scroll = ms_to_next_frame(w, [&] {
        flick->setProperty("contentY", flick->property("contentHeight").toReal() - flick->height());
      });
    }
    delegates = count_prefixed(view, QStringLiteral("fila_"));
  }
  std::printf(
      "{\"first_frame_ms\": %.1f, \"open_conciliation_ms\": %.1f, \"scroll_ms\": %.1f, \"rows\": %d, "
      "\"row_delegates\": %d, \"peak_rss_mb\": %.1f}\n",
      first, open, scroll, rows, delegates, peak_rss_mb());
  win.reset();
  return 0;
}
