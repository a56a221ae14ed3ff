#include "app/ui/conciliation_view.h"

#include <QPointer>
#include <QVariantMap>
#include <cmath>
#include <filesystem>
#include <functional>

#include "app/core/bank/bank_parser.h"
#include "app/core/bank/estado_cuenta.h"
#include "app/core/base/errors.h"
#include "app/core/base/files.h"
#include "app/core/base/log.h"
#include "app/core/base/numfmt.h"
#include "app/core/base/text.h"
#include "app/core/base/utf8.h"
#include "app/core/custody/rfc_service.h"
#include "app/ui/carga_estado.h"
#include "app/ui/main_window.h"

namespace orvanta::conciliation_view {
namespace {

using view_model::qs;

log::Logger logger() { return log::get("app.ui.conciliation_view"); }

const QStringList CAMPOS = {"id",   "fecha",      "descripcion", "monto",
                            "tipo", "referencia", "estado",      "estadoColor"};

std::vector<table_model::Columna> columnas() {
  table_model::Columna fecha{.titulo = "Fecha", .rol = "fecha", .muestra = "0000-00-00"};
  table_model::Columna descripcion{
      .titulo = "Descripción", .rol = "descripcion", .relleno = true, .recortable = true};
  table_model::Columna monto{.titulo = "Monto", .rol = "monto"};
  table_model::Columna tipo{.titulo = "Tipo", .rol = "tipo", .muestra = "Abono"};
  table_model::Columna referencia{.titulo = "Referencia", .rol = "referencia", .recortable = true};
  table_model::Columna estado{.titulo = "Estado", .rol = "estado", .tipo = "estado", .ancho = 130};
  return {fecha, descripcion, monto, tipo, referencia, estado};
}

// Shows the outcome in the view while it exists, and as a notice of the window, since the repaint
// that follows replaces the view and its message line.
void terminar(ConciliationViewModel* vista, main_window::MainWindowModel* ventana, const std::string& linea) {
  const QString texto = qs(linea);
  if (vista) vista->fin_de_trabajo(texto);
  if (ventana) {
    ventana->mostrarAviso(texto);
    ventana->refrescar();
  }
}

// The window keeps what a load leaves for the next view under this name: the repaint that follows a
// load replaces the view that ran it.
constexpr const char* CARGA_PENDIENTE = "conciliacionCargaPendiente";

void dejar_carga(main_window::MainWindowModel* ventana, const QVariantMap& carga) {
  if (ventana) ventana->setProperty(CARGA_PENDIENTE, carga);
}

}  // namespace

Estado estado(std::string_view s) {
  if (s == "reconciled") return {common::theme::SUCCESS, "Conciliado"};
  if (s == "partially_reconciled") return {common::theme::WARNING, "Parcial"};
  if (s == "unreconciled") return {common::theme::ERROR, "No conciliado"};
  return {common::semaforo_color("gris"), std::string(s)};
}

std::string texto_cuenta(const models::BankAccount& c) {
  return c.name + " (" + c.account_number.value_or("") + ")";
}

FilaMovimiento fila_movimiento(const models::BankMovement& m) {
  return fila_movimiento(reconciliation_service::MovementLine{m.id, m.date, m.description, m.amount, m.type,
                                                              m.reference, m.reconciliation_status});
}

void fila_movimiento(const reconciliation_service::MovementLine& m, FilaMovimiento& f) {
  f.id.assign(m.id);
  f.fecha.assign(m.date);
  f.descripcion.assign(utf8::prefix_view(m.description.value_or(""), 30));
  f.monto.assign(m.amount);
  f.tipo.assign(m.type == "debit" ? "Cargo" : "Abono");
  f.referencia.assign(m.reference.value_or(""));
  f.estado = estado(m.reconciliation_status);
}

FilaMovimiento fila_movimiento(const reconciliation_service::MovementLine& m) {
  FilaMovimiento f;
  fila_movimiento(m, f);
  return f;
}

void movimientos_table(const std::string& cuenta_id, const std::function<void(const FilaMovimiento&)>& fila) {
  FilaMovimiento f;
  reconciliation_service::recorrer_lineas_movimientos(
      cuenta_id.empty() ? std::nullopt : std::optional<std::string>(cuenta_id),
      [&](const reconciliation_service::MovementLine& m) {
        fila_movimiento(m, f);
        fila(f);
      });
}

std::vector<FilaMovimiento> movimientos_table(const std::string& cuenta_id) {
  std::vector<FilaMovimiento> out;
  movimientos_table(cuenta_id, [&out](const FilaMovimiento& f) { out.push_back(f); });
  return out;
}

std::string texto_cargando(const std::string& file_name) { return "Cargando " + file_name + "..."; }

std::string texto_resultado_carga(const reconciliation_service::UploadResult& r) {
  if (r.duplicate) return TEXTO_DUPLICADO;
  return "✅ " + std::to_string(r.parsed_count) + " movimientos cargados (" + std::to_string(r.error_count) +
         " errores)";
}

std::string texto_resultado_matching(std::int64_t auto_matched, std::int64_t ambiguous,
                                     std::int64_t no_match) {
  return "✅ " + std::to_string(auto_matched) + " conciliados · " + std::to_string(ambiguous) +
         " ambiguos · " + std::to_string(no_match) + " sin match";
}

std::string cargar_estado(const std::string& cuenta_id, const std::string& ruta) {
  try {
    const std::string bytes = files::read_file(ruta, bank_parser::MAX_STATEMENT_BYTES, "un estado de cuenta");
    const std::string nombre = std::filesystem::path(ruta).filename().string();
    return texto_resultado_carga(
        reconciliation_service::cargar_estado_cuenta(cuenta_id, bytes, nombre, std::string("generic_csv")));
  } catch (const std::exception& e) {
    log::exception(logger(), "No se pudo cargar el estado de cuenta.", e);
    return common::texto_error(e.what());
  }
}

ResultadoCarga cargar_con_eleccion(const std::string& cuenta_id, const std::string& ruta,
                                   const std::string& mapeo, bool force,
                                   const reconciliation_service::AvanceCarga& avance) {
  try {
    const std::string bytes = files::read_file(ruta, bank_parser::MAX_STATEMENT_BYTES, "un estado de cuenta");
    const std::string nombre = std::filesystem::path(ruta).filename().string();
    const json::Json mapping = json::parse(mapeo);
    if (!mapping.is_object()) throw ValueError("Las columnas elegidas no se pudieron leer.");
    const auto r = estado_cuenta::cargar(cuenta_id, bytes, nombre, mapping, force, avance);
    return {texto_resultado_carga(r), r.duplicate};
  } catch (const std::exception& e) {
    log::exception(logger(), "No se pudo cargar el estado de cuenta.", e);
    return {common::texto_error(e.what()), false};
  }
}

std::string auto_match(const AjustesMatching& ajustes) {
  std::int64_t conciliados = 0, ambiguos = 0, sin_match = 0;
  try {
    reconciliation_matcher::check_tuning(ajustes.tolerance_percent, ajustes.tolerance_days,
                                         ajustes.confidence_threshold);
    for (const auto& rfc : rfc_service::listar_rfcs(true)) {
      const auto r = reconciliation_matcher::run_auto_match(
          rfc.rfc, ajustes.tolerance_percent, ajustes.tolerance_days, ajustes.confidence_threshold);
      conciliados += r.auto_matched;
      ambiguos += r.ambiguous;
      sin_match += r.no_match;
    }
  } catch (const std::exception& e) {
    log::exception(logger(), "No se pudo terminar el matching automático.", e);
    return common::texto_error(e.what());
  }
  return texto_resultado_matching(conciliados, ambiguos, sin_match);
}

double saldo_inicial(const std::string& texto) {
  if (texto.empty()) return 0.0;
  const auto n = numfmt::parse_decimal(texto);
  if (!n || !std::isfinite(*n)) throw ValueError("no es un número: «" + texto + "»");
  return *n;
}

std::string texto_saldo_invalido(const std::string& error) { return "Saldo inválido: " + error; }

std::string texto_error_cuenta(const std::string& error, const std::string& account_number) {
  if (error.find("bank_accounts.account_number") != std::string::npos)
    return "Ya existe una cuenta con el número «" + account_number + "».";
  if (error.find("ck_bank_currency") != std::string::npos) return "La moneda debe ser MXN o USD.";
  return "No se pudo guardar la cuenta: " + error;
}

// ---- the view ---------------------------------------------------------------------------------------

ConciliationViewModel::ConciliationViewModel(QObject* parent)
    : ViewModel(parent), tabla_(new table_model::TableModel(CAMPOS, columnas(), this)) {}

void ConciliationViewModel::componentComplete() {
  cargarCuentas();
  recuperar_carga();
  actualizar_tabla();
}

void ConciliationViewModel::recuperar_carga() {
  if (!ventana_) return;
  const QVariantMap carga = ventana_->property(CARGA_PENDIENTE).toMap();
  if (carga.isEmpty()) return;
  // Once: a later repaint (after matching, say) starts from the first account again.
  dejar_carga(ventana_, {});
  const QString cuenta = carga.value("cuenta").toString();
  for (const auto& c : cuentas_) {
    if (c.toMap().value("id").toString() != cuenta) continue;
    cuenta_id_ = cuenta;
    emit cuentaChanged();
    break;
  }
  set_mensaje(carga.value("linea").toString());
  recarga_ruta_ = carga.value("ruta").toString();
  recarga_mapeo_ = carga.value("mapeo").toString();
  emit recargaChanged();
}

QString ConciliationViewModel::textoConfirmacion() const {
  return qs(carga_estado::texto_confirmacion(
      std::filesystem::path(view_model::ss(recarga_ruta_)).filename().string()));
}

int ConciliationViewModel::indiceCuenta() const {
  for (int i = 0; i < cuentas_.size(); ++i)
    if (cuentas_[i].toMap().value("id").toString() == cuenta_id_) return i;
  return -1;
}

void ConciliationViewModel::cargarCuentas() {
  QVariantList list;
  try {
    for (const auto& c : reconciliation_service::listar_cuentas())
      list.push_back(QVariantMap{{"id", qs(c.id)}, {"texto", qs(texto_cuenta(c))}});
  } catch (const std::exception& e) {
    log::exception(logger(), "No se pudieron leer las cuentas bancarias.", e);
    fallo_ = true;
    emit falloChanged();
  }
  cuentas_ = list;
  emit cuentasChanged();
  if (cuenta_id_.isEmpty() && !cuentas_.isEmpty()) {
    cuenta_id_ = cuentas_.front().toMap().value("id").toString();
  }
  emit cuentaChanged();
}

void ConciliationViewModel::seleccionarCuenta(const QString& cuenta_id) {
  if (cuenta_id == cuenta_id_) return;
  cuenta_id_ = cuenta_id;
  emit cuentaChanged();
  actualizar_tabla();
}

void ConciliationViewModel::actualizar_tabla() {
  // An account may hold tens of thousands of movements: they go straight from the statement into one
  // buffer of texts, and the table converts only the rows in sight.
  table_model::FilasTexto filas(static_cast<int>(CAMPOS.size()));
  try {
    movimientos_table(view_model::ss(cuenta_id_), [&filas](const FilaMovimiento& f) {
      filas.agregar(
          {f.id, f.fecha, f.descripcion, f.monto, f.tipo, f.referencia, f.estado.etiqueta, f.estado.color});
    });
  } catch (const std::exception& e) {
    log::exception(logger(), "No se pudieron leer los movimientos.", e);
    fallo_ = true;
    emit falloChanged();
  }
  tabla_->set_filas(std::move(filas));
}

void ConciliationViewModel::cargarEstado(const QUrl& archivo) {
  const QString local = archivo.toLocalFile();
  if (local.isEmpty()) return;
  cargar_archivo(local.toStdString());
}

void ConciliationViewModel::cargar_archivo(const std::string& ruta) {
  if (ruta.empty() || !ventana_) return;
  const std::string cuenta = view_model::ss(cuenta_id_);
  set_progreso(true);
  set_mensaje(qs(texto_cargando(std::filesystem::path(ruta).filename().string())));
  QPointer<main_window::MainWindowModel> ventana(ventana_);
  run_job(
      this, [cuenta, ruta] { return cargar_estado(cuenta, ruta); },
      [ventana, cuenta](const std::string& linea, ConciliationViewModel* vista) {
        dejar_carga(ventana, {{"cuenta", qs(cuenta)}, {"linea", qs(linea)}});
        terminar(vista, ventana, linea);
      });
}

void ConciliationViewModel::cargarConColumnas(const QString& ruta, const QString& mapeo) {
  cargar_con_columnas(view_model::ss(ruta), view_model::ss(mapeo), false);
}

void ConciliationViewModel::cargarDeNuevo() {
  if (recarga_ruta_.isEmpty()) return;
  cargar_con_columnas(view_model::ss(recarga_ruta_), view_model::ss(recarga_mapeo_), true);
}

void ConciliationViewModel::cargar_con_columnas(const std::string& ruta, const std::string& mapeo,
                                                bool force) {
  if (ruta.empty() || !ventana_) return;
  const std::string cuenta = view_model::ss(cuenta_id_);
  recarga_ruta_.clear();
  recarga_mapeo_.clear();
  emit recargaChanged();
  // One unit of work: counted as its movements are stored, never cancelled halfway.
  const avance::Reporte reporte = empezar_avance(false);
  set_mensaje(qs(texto_cargando(std::filesystem::path(ruta).filename().string())));
  QPointer<main_window::MainWindowModel> ventana(ventana_);
  run_job(
      this,
      [cuenta, ruta, mapeo, force, reporte] {
        return cargar_con_eleccion(
            cuenta, ruta, mapeo, force,
            [&reporte](std::int64_t hecho, std::int64_t total) { reporte(hecho, total); });
      },
      [ventana, cuenta, ruta, mapeo](const ResultadoCarga& r, ConciliationViewModel* vista) {
        QVariantMap carga{{"cuenta", qs(cuenta)}, {"linea", qs(r.linea)}};
        if (r.duplicado) carga.insert({{"ruta", qs(ruta)}, {"mapeo", qs(mapeo)}});
        dejar_carga(ventana, carga);
        if (vista && r.duplicado) {
          vista->recarga_ruta_ = qs(ruta);
          vista->recarga_mapeo_ = qs(mapeo);
          emit vista->recargaChanged();
        }
        terminar(vista, ventana, r.linea);
      });
}

void ConciliationViewModel::autoMatch() {
  if (!ventana_) return;
  set_progreso(true);
  set_mensaje(qs(TEXTO_MATCHING));
  QPointer<main_window::MainWindowModel> ventana(ventana_);
  run_job(
      this, [] { return auto_match(); },
      [ventana](const std::string& linea, ConciliationViewModel* vista) { terminar(vista, ventana, linea); });
}

void ConciliationViewModel::fin_de_trabajo(const QString& linea) {
  set_mensaje(linea);
  set_progreso(false);
}

// ---- the dialog -------------------------------------------------------------------------------------

NuevaCuentaModel::NuevaCuentaModel(QObject* parent) : ViewModel(parent) {}

void NuevaCuentaModel::set_error(const QString& text) {
  error_ = text;
  emit errorChanged();
}

void NuevaCuentaModel::abrir() { set_error(QString()); }

void NuevaCuentaModel::guardar(const QString& nombre, const QString& banco, const QString& numero,
                               const QString& saldo) {
  double inicial = 0.0;
  try {
    inicial = saldo_inicial(view_model::ss(saldo));
  } catch (const ValueError& e) {
    set_error(qs(texto_saldo_invalido(e.what())));
    return;
  }
  try {
    reconciliation_service::crear_cuenta(view_model::ss(nombre), view_model::ss(banco),
                                         view_model::ss(numero), "", "MXN", inicial);
  } catch (const std::exception& e) {
    // Unlike a bad balance, a refusal of the database would otherwise leave the dialog silent.
    log::exception(logger(), "No se pudo crear la cuenta bancaria.", e);
    set_error(qs(texto_error_cuenta(e.what(), view_model::ss(numero))));
    return;
  }
  set_error(QString());
  emit guardada();
  emit cerrar();
}

}  // namespace orvanta::conciliation_view
