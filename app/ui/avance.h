#pragma once

// The progress of a long job as the window shows it: done/total, the time left once it can be
// estimated, and a cancel that the job looks at between items.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "app/core/base/cancel.h"
#include "app/ui/jobs.h"

namespace orvanta::avance {

// "quedan 45 s", "quedan 3 min", "quedan 1 h 5 min": rounded up, so that it never promises less.
std::string texto_restante(double segundos);

// "{hecho}/{total}" and, once at least one item is done, not all, and the job has run for a second,
// " · " and the time left at the pace so far. "" while the total is not known (0).
std::string texto_avance(std::int64_t hecho, std::int64_t total, double segundos_transcurridos);

// What the window shows: done and total (total 0: not known yet, the bar moves on its own) and the
// text above.
struct Estado {
  std::int64_t hecho = 0;
  std::int64_t total = 0;
  std::string texto;
};

// Reports a job's progress from its worker thread to the UI thread. Reports come at most ten times a
// second (and always the last one), so a job of 50,000 small items does not flood the window.
class Reporte {
 public:
  Reporte() = default;
  Reporte(jobs::Poster poster, std::function<void(const Estado&)> on_ui, cancel::Token token);

  // From the worker thread, after each item.
  void operator()(std::int64_t hecho, std::int64_t total) const;
  // Whether the user asked to stop; the job stops before its next item.
  bool cancelado() const { return token_.pedida(); }
  const cancel::Token& token() const { return token_; }

 private:
  struct Compartido;
  std::shared_ptr<Compartido> estado_;
  cancel::Token token_;
};

}  // namespace orvanta::avance
