/*
 * Backs the detail panel of one bank movement. leer loads the movement, its conciliations and the
 * candidate CFDIs through conciliacion_manual and turns them into display rows and texts.
 * conciliar, conciliarUuid and deshacer each run their write through escribir, which turns the
 * result or the error into the status line, reads the panel again and emits cambio only after a
 * write that succeeded. The texto_ functions build the labels these rows and lines show.
 */
#include "app/ui/conciliacion_detalle.h"

#include <QVariantMap>
#include <cstdio>

#include "app/core/base/errors.h"
#include "app/core/base/log.h"
#include "app/core/base/utf8.h"
#include "app/ui/common.h"
#include "app/ui/conciliation_view.h"

namespace orvanta::conciliacion_detalle {
namespace {

using view_model::qs;
using view_model::ss;

log::Logger logger() { return log::get("app.ui.conciliacion_detalle"); }

// The stored amount text is parsed with to_amount and formatted again with formato_monto behind a
// "$".
std::string monto_de(const std::string& texto) {
  return "$" + conciliation_view::formato_monto(reconciliation_service::to_amount(texto));
}

QVariantList filas_conciliaciones(const std::vector<conciliacion_manual::Conciliacion>& lista) {
  QVariantList out;
  for (const auto& c : lista) {
    // A conciliation whose CFDI uuid is empty shows "(CFDI eliminado)" in its place.
    out.push_back(QVariantMap{{"id", qs(c.id)},
                              {"uuid", qs(c.uuid.empty() ? "(CFDI eliminado)" : c.uuid)},
                              {"emisor", qs(c.emisor)},
                              {"total", qs(monto_de(c.total))},
                              {"monto", qs("$" + conciliation_view::formato_monto(c.monto_conciliado))},
                              {"tipo", qs(texto_tipo(c.tipo))},
                              {"score", qs(texto_score(c.score))}});
  }
  return out;
}

QVariantList filas_candidatos(const std::vector<conciliacion_manual::Candidato>& lista) {
  QVariantList out;
  for (const auto& c : lista) {
    // The date keeps at most its first ten characters; a shorter string is kept whole.
    out.push_back(QVariantMap{{"id", qs(c.cfdi_id)},
                              {"uuid", qs(c.uuid)},
                              {"emisor", qs(c.emisor)},
                              {"total", qs(monto_de(c.total))},
                              {"fecha", qs(c.fecha.substr(0, 10))},
                              {"score", qs(texto_score(c.score))}});
  }
  return out;
}

}  // namespace

std::string texto_tipo(const std::string& match_type) {
  if (match_type == "auto") return "Automática";
  if (match_type == "manual") return "Manual";
  // Other match types are shown as stored.
  return match_type;
}

std::string texto_score(std::optional<double> score) {
  if (!score) return "—";
  char buf[32];
  // Two decimals, so 0.9 gives "0.90"; no score gives a dash.
  std::snprintf(buf, sizeof buf, "%.2f", *score);
  return buf;
}

std::string texto_movimiento(const models::BankMovement& m) {
  // Any type other than "debit" reads as "Abono"; the description is appended only when present
  // and not empty.
  std::string out = m.date + " · " + (m.type == "debit" ? "Cargo" : "Abono") + " · " + monto_de(m.amount);
  if (m.description && !m.description->empty()) out += " · " + *m.description;
  return out;
}

std::string texto_conciliado(const std::string& uuid, const conciliacion_manual::ResultadoManual& r) {
  return "✅ Conciliado con " + uuid + ": $" + conciliation_view::formato_monto(r.monto_conciliado) + " (" +
         conciliation_view::estado(reconciliation_service::to_text(r.estado)).etiqueta + ")";
}

std::string texto_deshecho(reconciliation_service::ReconciliationStatus estado) {
  return "✅ Conciliación deshecha (" +
         conciliation_view::estado(reconciliation_service::to_text(estado)).etiqueta + ")";
}

MovimientoDetalleModel::MovimientoDetalleModel(QObject* parent) : ViewModel(parent) {}

void MovimientoDetalleModel::abrir(const QString& movimiento_id) {
  movimiento_id_ = movimiento_id;
  set_mensaje({});
  leer();
}

void MovimientoDetalleModel::leer() {
  try {
    const auto d = conciliacion_manual::detalle_movimiento(ss(movimiento_id_));
    resumen_ = qs(texto_movimiento(d.movimiento));
    const auto e = conciliation_view::estado(d.movimiento.reconciliation_status, d.ambiguo);
    estado_ = qs(e.etiqueta);
    estado_color_ = qs(e.color);
    conciliaciones_ = filas_conciliaciones(d.conciliaciones);
    candidatos_ = filas_candidatos(d.candidatos);
    // True only when the stored status maps to reconciled.
    conciliado_ = reconciliation_service::status_of(d.movimiento.reconciliation_status) ==
                  reconciliation_service::ReconciliationStatus::reconciled;
  } catch (const std::exception& e) {
    log::exception(logger(), "No se pudo leer el movimiento.", e);
    // On failure the summary and both row lists are emptied and the error goes to the status line.
    resumen_.clear();
    conciliaciones_.clear();
    candidatos_.clear();
    set_mensaje(qs(common::texto_error(e.what())), qs(common::theme::ERROR));
  }
  emit detalleChanged();
}

// Runs a write; its line (or the refusal) goes to the status line and the panel is read again.
template <class F>
void MovimientoDetalleModel::escribir(F&& f) {
  std::string linea;
  bool hecho = false;
  try {
    linea = f();
    hecho = true;
  } catch (const ValueError& e) {
    linea = std::string("❌ ") + e.what();
  } catch (const std::exception& e) {
    log::exception(logger(), "No se pudo guardar la conciliación.", e);
    linea = common::texto_error(e.what());
  }
  // The panel is read again whatever the outcome, and the write's line is set afterwards so it
  // replaces any message leer left.
  leer();
  set_mensaje(qs(linea), hecho ? QString() : qs(common::theme::ERROR));
  // cambio is emitted only when the write returned.
  if (hecho) emit cambio();
}

void MovimientoDetalleModel::conciliar(const QString& cfdi_id) {
  std::string uuid = ss(cfdi_id);
  // The success line names the uuid of the candidate row with this id; when no row matches, the id
  // itself is shown.
  for (const auto& c : candidatos_) {
    const auto m = c.toMap();
    if (m.value("id").toString() == cfdi_id) uuid = ss(m.value("uuid").toString());
  }
  escribir([&] {
    return texto_conciliado(uuid, conciliacion_manual::conciliar(ss(movimiento_id_), ss(cfdi_id)));
  });
}

void MovimientoDetalleModel::conciliarUuid(const QString& uuid) {
  escribir([&] {
    const auto r = conciliacion_manual::conciliar_por_uuid(ss(movimiento_id_), ss(uuid));
    // The line shows the uuid as typed, trimmed of surrounding spaces.
    return texto_conciliado(ss(uuid.trimmed()), r);
  });
}

void MovimientoDetalleModel::deshacer(const QString& conciliacion_id) {
  escribir([&] { return texto_deshecho(conciliacion_manual::deshacer(ss(conciliacion_id))); });
}

}  // namespace orvanta::conciliacion_detalle
