#pragma once

// Long work of the window (imports, validations, e.firma uploads, the update download) runs here, off
// the UI thread. Only the UI thread touches controls: a job hands its results back through a Poster.
//
// Jobs mostly wait on the network, so each one gets a thread of its own and starts at once; none
// queues behind another. They are background work: closing the window does not wait for them, and
// a job still running when the program ends ends with the process (SQLite keeps the database whole).

#include <QObject>
#include <functional>
#include <memory>

namespace orvanta::jobs {

namespace jobs_internal {
struct State;
}

// Delivers functions to the UI thread from any thread. Copies stay valid after the Jobs that made
// them is gone; from then on they deliver nothing.
class Poster {
 public:
  Poster() = default;
  // Runs `on_ui` later on the UI thread, unless the window's jobs have been torn down by then.
  // Callers check inside `on_ui` that what they write to still exists (QPointer): a view may have
  // been rebuilt meanwhile.
  void post(std::function<void()> on_ui) const;

 private:
  friend class Jobs;
  explicit Poster(std::shared_ptr<jobs_internal::State> state) : state_(std::move(state)) {}
  std::shared_ptr<jobs_internal::State> state_;
};

class Jobs : public QObject {
  Q_OBJECT

 public:
  explicit Jobs(QObject* parent = nullptr);
  // Does not wait for running jobs: their later posts are dropped.
  ~Jobs() override;

  // Runs `job` on a thread of its own, at once. A failure that escapes it is logged, never thrown
  // across threads.
  void run(std::function<void()> job);
  // Runs `on_ui` on the thread that owns this object (the UI thread), from any thread.
  void post(std::function<void()> on_ui) { poster().post(std::move(on_ui)); }
  Poster poster() const { return Poster(state_); }
  // Jobs started here and not ended yet.
  int running() const;
  // True when every job started here has ended within `msecs` (-1: wait as long as it takes).
  bool wait_for_done(int msecs = -1);

 private:
  static void start_thread(std::shared_ptr<jobs_internal::State> state, std::function<void()> job);

  std::shared_ptr<jobs_internal::State> state_;
};

// Jobs of any window still running in this process.
int running_anywhere();

// The last step of the program: with jobs still running (a validation waiting on SAT, a download),
// the process ends here at once with `status`, logs flushed, rather than running its static
// destructors under those jobs or waiting for them. Otherwise returns `status`.
int end_process(int status);

}  // namespace orvanta::jobs
