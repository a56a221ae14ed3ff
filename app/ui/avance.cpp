/*
 * Formats a job's progress as text and carries it from the worker thread to the UI thread.
 * Reporte's call operator drops calls that come too soon under the shared mutex, builds an Estado
 * whose text comes from texto_avance, which estimates the time left from the mean time per item,
 * and posts it to run on_ui.
 */
#include "app/ui/avance.h"

#include <cmath>
#include <mutex>

namespace orvanta::avance {

std::string texto_restante(double segundos) {
  const auto s = static_cast<std::int64_t>(std::ceil(std::max(0.0, segundos)));
  if (s < 60) return "quedan " + std::to_string(s) + " s";
  // Reached only from 60 s on; minutes round up, so 61 s gives "quedan 2 min" and 3599 s gives 60
  // min, shown as "quedan 1 h".
  const std::int64_t min = (s + 59) / 60;
  if (min < 60) return "quedan " + std::to_string(min) + " min";
  std::string out = "quedan " + std::to_string(min / 60) + " h";
  if (min % 60) out += " " + std::to_string(min % 60) + " min";
  return out;
}

std::string texto_avance(std::int64_t hecho, std::int64_t total, double segundos_transcurridos) {
  if (total <= 0) return "";
  std::string out = std::to_string(hecho) + "/" + std::to_string(total);
  if (hecho > 0 && hecho < total && segundos_transcurridos >= 1.0) {
    // Example: 10 of 40 done in 20 s gives 2 s per item and 30 left, so 60 s: "10/40 · quedan 1
    // min".
    const double por_item = segundos_transcurridos / static_cast<double>(hecho);
    out += " · " + texto_restante(por_item * static_cast<double>(total - hecho));
  }
  return out;
}

struct Reporte::Compartido {
  jobs::Poster poster;
  std::function<void(const Estado&)> on_ui;
  std::chrono::steady_clock::time_point inicio = std::chrono::steady_clock::now();
  std::mutex mutex;
  std::chrono::steady_clock::time_point ultimo{};
};

Reporte::Reporte(jobs::Poster poster, std::function<void(const Estado&)> on_ui, cancel::Token token)
    : estado_(std::make_shared<Compartido>()), token_(std::move(token)) {
  estado_->poster = std::move(poster);
  estado_->on_ui = std::move(on_ui);
}

void Reporte::operator()(std::int64_t hecho, std::int64_t total) const {
  if (!estado_) return;
  const auto ahora = std::chrono::steady_clock::now();
  {
    std::lock_guard lock(estado_->mutex);
    const bool ultimo = total > 0 && hecho >= total;
    // The final report (a known total reached) always passes; others within 100 ms of the last
    // accepted one are dropped. ultimo starts at the clock's epoch, so the first call passes.
    if (!ultimo && ahora - estado_->ultimo < std::chrono::milliseconds(100)) return;
    estado_->ultimo = ahora;
  }
  const double segundos = std::chrono::duration<double>(ahora - estado_->inicio).count();
  Estado e{hecho, total, texto_avance(hecho, total, segundos)};
  // The task holds the shared state, so on_ui stays alive until it runs even when the Reporte is
  // already gone.
  estado_->poster.post([compartido = estado_, e] { compartido->on_ui(e); });
}

}  // namespace orvanta::avance
