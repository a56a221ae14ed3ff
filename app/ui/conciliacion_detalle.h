#pragma once

// The panel of one movement in the "Conciliación" destination: the CFDIs matched to it, the ones the
// matcher would consider with their scores, matching by hand (from a candidate or by UUID) and undoing
// a match.

#include <QObject>
#include <QString>
#include <QVariantList>
#include <string>

#include "app/core/bank/conciliacion_manual.h"
#include "app/ui/view_model.h"

namespace orvanta::conciliacion_detalle {

// "Automática" or "Manual" for a stored match_type; any other value shows itself.
std::string texto_tipo(const std::string& match_type);
// A score with two decimals ("0.94"); "—" without one.
std::string texto_score(std::optional<double> score);
// "{fecha} · {Cargo|Abono} · ${monto} · {descripción}" (without the last part when it is empty).
std::string texto_movimiento(const models::BankMovement& m);
// "✅ Conciliado con {uuid}: ${monto} ({estado})", where the state is the table's label.
std::string texto_conciliado(const std::string& uuid, const conciliacion_manual::ResultadoManual& r);
// "✅ Conciliación deshecha ({estado})".
std::string texto_deshecho(reconciliation_service::ReconciliationStatus estado);

class MovimientoDetalleModel : public orvanta::view_model::ViewModel {
  Q_OBJECT
  QML_ELEMENT
  Q_PROPERTY(QString movimientoId READ movimientoId NOTIFY detalleChanged)
  Q_PROPERTY(QString resumen READ resumen NOTIFY detalleChanged)
  Q_PROPERTY(QString estado READ estado NOTIFY detalleChanged)
  Q_PROPERTY(QString estadoColor READ estadoColor NOTIFY detalleChanged)
  Q_PROPERTY(QVariantList conciliaciones READ conciliaciones NOTIFY detalleChanged)
  Q_PROPERTY(QVariantList candidatos READ candidatos NOTIFY detalleChanged)
  Q_PROPERTY(bool conciliado READ conciliado NOTIFY detalleChanged)

 public:
  explicit MovimientoDetalleModel(QObject* parent = nullptr);

  QString movimientoId() const { return movimiento_id_; }
  QString resumen() const { return resumen_; }
  QString estado() const { return estado_; }
  QString estadoColor() const { return estado_color_; }
  QVariantList conciliaciones() const { return conciliaciones_; }
  QVariantList candidatos() const { return candidatos_; }
  bool conciliado() const { return conciliado_; }

  // The movement's panel, read afresh; the status line is cleared.
  Q_INVOKABLE void abrir(const QString& movimiento_id);
  Q_INVOKABLE void conciliar(const QString& cfdi_id);
  Q_INVOKABLE void conciliarUuid(const QString& uuid);
  Q_INVOKABLE void deshacer(const QString& conciliacion_id);

 signals:
  void detalleChanged();
  // A match was written or undone: the view shows its table and totals again.
  void cambio();

 private:
  void leer();
  template <class F>
  void escribir(F&& f);

  QString movimiento_id_;
  QString resumen_;
  QString estado_;
  QString estado_color_;
  QVariantList conciliaciones_;
  QVariantList candidatos_;
  bool conciliado_ = false;
};

}  // namespace orvanta::conciliacion_detalle
