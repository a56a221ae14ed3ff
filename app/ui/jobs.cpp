/*
 * Runs each background job on a detached thread of its own and keeps two counts of running jobs:
 * one per Jobs object in the shared State, and one for the whole process. The State is shared by
 * the Jobs, every Poster copy and each job thread, so it outlives the Jobs. Its destructor clears
 * receiver under the mutex, after which posts do nothing. A count rises before the thread starts
 * and falls only after the job's captures are released; the thread then signals ended, which wakes
 * wait_for_done. end_process uses the process-wide count to choose between returning and ending at
 * once.
 */
#include "app/ui/jobs.h"

#include <spdlog/spdlog.h>

#include <QMetaObject>
#include <QPointer>
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <mutex>
#include <thread>

#include "app/core/base/log.h"

namespace orvanta::jobs {
namespace jobs_internal {

struct State {
  std::mutex mutex;
  std::condition_variable ended;
  QObject* receiver = nullptr;  // cleared under the mutex when the Jobs goes away
  int running = 0;
};

}  // namespace jobs_internal

namespace {

std::atomic<int> g_running{0};

log::Logger logger() { return log::get("app.ui"); }

}  // namespace

void Poster::post(std::function<void()> on_ui) const {
  if (!state_) return;
  std::lock_guard lock(state_->mutex);
  // Holding the mutex keeps the receiver alive until the event is queued; Qt drops events still
  // queued for an object when it is deleted.
  if (state_->receiver == nullptr) return;
  QMetaObject::invokeMethod(
      state_->receiver,
      [fn = std::move(on_ui)] {
        try {
          // An exception from the delivered function is logged on the UI thread instead of
          // escaping into Qt's event loop.
          fn();
        } catch (const std::exception& e) {
          log::exception(logger(), "Error al actualizar la ventana.", e);
        }
      },
      Qt::QueuedConnection);
}

Jobs::Jobs(QObject* parent) : QObject(parent), state_(std::make_shared<jobs_internal::State>()) {
  state_->receiver = this;
}

Jobs::~Jobs() {
  std::lock_guard lock(state_->mutex);
  state_->receiver = nullptr;
}

void Jobs::run(std::function<void()> job) {
  {
    std::lock_guard lock(state_->mutex);
    ++state_->running;
  }
  ++g_running;
  auto undo = [this] {
    --g_running;
    std::lock_guard lock(state_->mutex);
    --state_->running;
  };
  try {
    // If the thread cannot be created (std::thread throws), undo lowers both counts again;
    // otherwise wait_for_done would wait for a job that never ran.
    start_thread(state_, std::move(job));
  } catch (...) {
    undo();
    throw;
  }
}

void Jobs::start_thread(std::shared_ptr<jobs_internal::State> state, std::function<void()> job) {
  std::thread([state = std::move(state), job = std::move(job)]() mutable {
    try {
      job();
    } catch (const std::exception& e) {
      log::exception(logger(), "Un trabajo en segundo plano terminó con un error.", e);
    } catch (...) {
      logger()->error("Un trabajo en segundo plano terminó con un error desconocido.");
    }
    // What the job holds goes before it counts as ended: nothing of it outlives wait_for_done().
    job = nullptr;
    --g_running;
    std::lock_guard lock(state->mutex);
    --state->running;
    state->ended.notify_all();
  }).detach();
}

int Jobs::running() const {
  std::lock_guard lock(state_->mutex);
  return state_->running;
}

bool Jobs::wait_for_done(int msecs) {
  std::unique_lock lock(state_->mutex);
  auto idle = [this] { return state_->running == 0; };
  // A negative msecs waits without limit; otherwise false means jobs were still running when the
  // time ran out.
  if (msecs < 0) {
    state_->ended.wait(lock, idle);
    return true;
  }
  return state_->ended.wait_for(lock, std::chrono::milliseconds(msecs), idle);
}

int running_anywhere() { return g_running.load(); }

int end_process(int status) {
  int left = running_anywhere();
  if (left == 0) return status;
  logger()->info("Se cierra con {} trabajo(s) en segundo plano sin terminar.", left);
  // std::_Exit skips static destructors and atexit handlers and may leave buffers unwritten, so
  // spdlog's loggers and the C streams are flushed before it.
  spdlog::apply_all([](const std::shared_ptr<spdlog::logger>& l) { l->flush(); });
  std::fflush(nullptr);
  std::_Exit(status);
}

}  // namespace orvanta::jobs
