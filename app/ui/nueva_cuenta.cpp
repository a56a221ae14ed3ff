#include "app/core/bank/conciliacion_manual.h"
#include "app/core/base/errors.h"
#include "app/core/base/log.h"
#include "app/core/base/text.h"
#include "app/ui/conciliation_view.h"

// The new-account dialog's model: its checks run before the service is called, so that the dialog
// says what is wrong with what was typed and stays open with it.

namespace orvanta::conciliation_view {
namespace {

using view_model::qs;

log::Logger logger() { return log::get("app.ui.conciliation_view"); }

}  // namespace

NuevaCuentaModel::NuevaCuentaModel(QObject* parent) : ViewModel(parent) {}

void NuevaCuentaModel::set_error(const QString& text) {
  error_ = text;
  emit errorChanged();
}

void NuevaCuentaModel::abrir() { set_error(QString()); }

QString NuevaCuentaModel::formatearMonto(const QString& texto) const {
  try {
    if (text::trim(view_model::ss(texto)).empty()) return texto;
    return qs(formato_monto(leer_monto(view_model::ss(texto))));
  } catch (const ValueError&) {
    return texto;  // left as typed: saving says what is wrong with it
  }
}

void NuevaCuentaModel::guardar(const QString& nombre, const QString& banco, const QString& numero,
                               const QString& saldo, const QString& clabe, const QString& moneda,
                               const QString& fecha) {
  conciliacion_manual::DatosCuenta datos{.nombre = view_model::ss(nombre),
                                         .banco = view_model::ss(banco),
                                         .numero = view_model::ss(numero),
                                         .clabe = view_model::ss(clabe),
                                         .moneda = view_model::ss(moneda),
                                         .fecha_saldo = view_model::ss(fecha)};
  if (text::trim(datos.nombre).empty()) {
    set_error(qs("Escribe el nombre de la cuenta."));
    return;
  }
  try {
    datos.saldo_inicial = saldo_inicial(view_model::ss(saldo));
  } catch (const ValueError& e) {
    set_error(qs(texto_saldo_invalido(e.what())));
    return;
  }
  models::BankAccount creada;
  try {
    creada = conciliacion_manual::crear_cuenta(datos);
  } catch (const ValueError& e) {
    set_error(qs(e.what()));
    return;
  } catch (const std::exception& e) {
    // Unlike a bad balance, a refusal of the database would otherwise leave the dialog silent.
    log::exception(logger(), "No se pudo crear la cuenta bancaria.", e);
    set_error(qs(texto_error_cuenta(e.what(), view_model::ss(numero))));
    return;
  }
  set_error(QString());
  emit guardada(qs(creada.id));
  emit cerrar();
}

}  // namespace orvanta::conciliation_view
