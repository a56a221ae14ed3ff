#pragma once

// Long work of the window (imports, validations, the update download) runs here, off the UI thread.
// Only the UI thread touches controls: a job hands its results back through post().

#include <QObject>
#include <QThreadPool>

#include <functional>

namespace orvanta::jobs {

class Jobs : public QObject {
  Q_OBJECT

 public:
  explicit Jobs(QObject* parent = nullptr);
  // Waits for running jobs: they may still post to objects that outlive this one.
  ~Jobs() override;

  // Runs `job` on a worker thread. A failure that escapes it is logged, never thrown across threads.
  void run(std::function<void()> job);
  // Runs `on_ui` on the thread that owns this object (the UI thread), from any thread. Callers check
  // inside `on_ui` that the view they write to still exists (QPointer): it may have been rebuilt.
  void post(std::function<void()> on_ui);
  // True when every job has ended within `msecs` (-1: wait as long as it takes).
  bool wait_for_done(int msecs = -1);

 private:
  QThreadPool pool_;
};

}  // namespace orvanta::jobs
