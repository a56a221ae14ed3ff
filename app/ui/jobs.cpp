#include "app/ui/jobs.h"

#include <QMetaObject>

#include <exception>

#include "app/core/log.h"

namespace orvanta::jobs {

Jobs::Jobs(QObject* parent) : QObject(parent) {}

Jobs::~Jobs() { pool_.waitForDone(); }

void Jobs::run(std::function<void()> job) {
  pool_.start([job = std::move(job)] {
    try {
      job();
    } catch (const std::exception& e) {
      log::exception(log::get("app.ui"), "Un trabajo en segundo plano terminó con un error.", e);
    } catch (...) {
      log::get("app.ui")->error("Un trabajo en segundo plano terminó con un error desconocido.");
    }
  });
}

void Jobs::post(std::function<void()> on_ui) {
  QMetaObject::invokeMethod(
      this,
      [fn = std::move(on_ui)] {
        try {
          fn();
        } catch (const std::exception& e) {
          log::exception(log::get("app.ui"), "Error al actualizar la ventana.", e);
        }
      },
      Qt::QueuedConnection);
}

bool Jobs::wait_for_done(int msecs) { return pool_.waitForDone(msecs); }

}  // namespace orvanta::jobs
