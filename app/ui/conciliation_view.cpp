/*
 * Turns bank accounts, their movements and the matcher's counts into the texts and table rows that
 * the Conciliación view shows, and runs statement loads and automatic matching as background jobs.
 * ConciliationViewModel reads the accounts and keeps the selected one. It shares one period with
 * every instance through periodo_recordado and rebuilds the table and totals through actualizar. A
 * finished job reports through terminar, which shows its line and asks the window to repaint. The
 * repaint replaces the view, so a load's outcome is parked on the window under CARGA_PENDIENTE and
 * picked up by the next view in componentComplete.
 */
#include "app/ui/conciliation_view.h"

#include <QDate>
#include <QPointer>
#include <QVariantMap>
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <functional>

#include "app/core/bank/bank_parser.h"
#include "app/core/bank/estado_cuenta.h"
#include "app/core/base/errors.h"
#include "app/core/base/files.h"
#include "app/core/base/log.h"
#include "app/core/base/numfmt.h"
#include "app/core/base/text.h"
#include "app/core/base/timeutil.h"
#include "app/core/base/utf8.h"
#include "app/core/cfdi/catalogos.h"
#include "app/core/custody/rfc_service.h"
#include "app/ui/carga_estado.h"
#include "app/ui/main_window.h"

namespace orvanta::conciliation_view {
namespace {

using view_model::qs;

log::Logger logger() { return log::get("app.ui.conciliation_view"); }

// The row layout of the table buffer: actualizar_tabla adds each row's values in exactly this
// order, so a role added here needs its value in the same position there.
const QStringList CAMPOS = {"id",   "fecha",      "descripcion", "monto",
                            "tipo", "referencia", "estado",      "estadoColor"};

// Six visible columns. The roles id and estadoColor have no column of their own: they are read by
// idMovimiento and by the status cell.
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

// The period chosen last, for the views built after it while the program runs. UI thread only.
conciliacion_manual::Periodo& periodo_recordado() {
  static conciliacion_manual::Periodo p;
  return p;
}

// Only exactly 1 takes the singular: contar(1, "movimiento", "movimientos") gives "1 movimiento",
// while 0 and 2 give "0 movimientos" and "2 movimientos".
std::string contar(std::int64_t n, const char* uno, const char* varios) {
  return std::to_string(n) + " " + (n == 1 ? uno : varios);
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

// A null window, for example one destroyed while the job ran, is skipped. An empty map clears what
// an earlier load left.
void dejar_carga(main_window::MainWindowModel* ventana, const QVariantMap& carga) {
  if (ventana) ventana->setProperty(CARGA_PENDIENTE, carga);
}

}  // namespace

// Unknown statuses keep their raw text as the label, in the grey semáforo colour, so a new status
// shows up instead of vanishing.
Estado estado(std::string_view s) {
  if (s == "reconciled") return {common::theme::SUCCESS, "Conciliado"};
  if (s == "partially_reconciled") return {common::theme::WARNING, "Parcial"};
  if (s == "unreconciled") return {common::theme::ERROR, "No conciliado"};
  return {common::semaforo_color("gris"), std::string(s)};
}

Estado estado(std::string_view s, bool ambiguo) {
  // Ambiguity only relabels an unreconciled movement; a reconciled or partial one keeps its normal
  // label even if it is in the ambiguous set.
  if (ambiguo && s == "unreconciled") return {common::theme::INFO, TEXTO_AMBIGUO};
  return estado(s);
}

std::string texto_cuenta(const models::BankAccount& c) {
  // An absent number and an empty one both show the name alone.
  if (!c.account_number || c.account_number->empty()) return c.name;
  return c.name + " (" + *c.account_number + ")";
}

std::string formato_monto(double monto) {
  char buf[64];
  // The digits come from the absolute value, so the minus sign is added once, at the end. The sign
  // is taken from the same rounded value as the printed digits.
  std::snprintf(buf, sizeof buf, "%.2f", std::fabs(catalogos::round2(monto)));
  const std::string fijo = buf;
  const std::size_t punto = fijo.find('.');
  std::string entero = fijo.substr(0, punto), out;
  // Inserts a comma wherever the digits still to the right are a multiple of three. For "1250000"
  // (seven digits) that happens before index 1 and index 4, giving "1,250,000"; the tail ".50" is
  // then appended.
  for (std::size_t i = 0; i < entero.size(); ++i) {
    if (i > 0 && (entero.size() - i) % 3 == 0) out += ',';
    out += entero[i];
  }
  const bool negativo = catalogos::round2(monto) < 0;
  return (negativo ? "-" : "") + out + fijo.substr(punto);
}

double leer_monto(const std::string& texto) {
  const std::string t = text::trim(texto);
  const auto invalido = [&texto] { return ValueError("no es un número: «" + texto + "»"); };
  // A leading sign is skipped only for the grouping check; it stays in t and reaches
  // parse_decimal.
  std::size_t i = (!t.empty() && (t[0] == '-' || t[0] == '+')) ? 1 : 0;
  // Without a '.', find gives npos and the integer part runs to the end of the text.
  const std::size_t fin_entero = std::min(t.find('.'), t.size());
  const std::string entero = t.substr(i, fin_entero - i);
  if (t.find(',', fin_entero) != std::string::npos) throw invalido();  // no comma among the decimals
  if (entero.find(',') != std::string::npos) {
    // Grouped: one to three digits, then groups of exactly three.
    std::size_t primera = entero.find(',');
    if (primera == 0 || primera > 3) throw invalido();
    // Each comma must be followed by exactly three digits before the next comma or the end. For
    // "1,250,000": the commas at 1 and 5 each leave three digits, and p reaches 9, which ends the
    // loop. "12,34" fails because p + 4 = 6 exceeds the size, 5. "1,2345" fails because position 5
    // holds '5', not a comma.
    for (std::size_t p = primera; p < entero.size(); p += 4) {
      if (entero[p] != ',' || p + 4 > entero.size()) throw invalido();
      if (entero.substr(p + 1, 3).find_first_not_of("0123456789") != std::string::npos) throw invalido();
    }
  }
  std::string sin_comas;
  for (char c : t)
    if (c != ',') sin_comas += c;
  const auto n = numfmt::parse_decimal(sin_comas);
  // The empty check comes after parsing, so blank input is refused here with the same message as
  // any other unreadable text. Infinite or NaN results are refused too.
  if (t.empty() || !n || !std::isfinite(*n)) throw invalido();
  return *n;
}

std::string texto_totales(const conciliacion_manual::Totales& t) {
  return contar(t.movimientos, "movimiento", "movimientos") + " · Cargos: " + std::to_string(t.cargos) +
         " por $" + formato_monto(t.monto_cargos) + " · Abonos: " + std::to_string(t.abonos) + " por $" +
         formato_monto(t.monto_abonos);
}

std::string texto_conciliacion(const conciliacion_manual::Totales& t) {
  return "Conciliados: " + std::to_string(t.conciliados) + " por $" + formato_monto(t.monto_conciliado) +
         " · Pendientes: " + std::to_string(t.pendientes) + " por $" + formato_monto(t.monto_pendiente);
}

std::string texto_eliminar_cuenta(const conciliacion_manual::Dependientes& d, const std::string& nombre) {
  return "Se eliminarán " + contar(d.movimientos, "movimiento", "movimientos") + ", " +
         contar(d.cargas, "carga de estado de cuenta", "cargas de estados de cuenta") + " y " +
         contar(d.conciliaciones, "conciliación", "conciliaciones") + " de la cuenta " + nombre + ".";
}

std::string texto_cuenta_eliminada(const std::string& nombre) { return "✅ Cuenta " + nombre + " eliminada."; }

std::string texto_matching_detenido(std::int64_t hechos, std::int64_t total, std::int64_t auto_matched,
                                    std::int64_t ambiguous, std::int64_t no_match) {
  return "⚠️ Matching detenido tras " + std::to_string(hechos) + " de " + std::to_string(total) +
         " RFC: " + std::to_string(auto_matched) + " conciliados · " + std::to_string(ambiguous) +
         " ambiguos · " + std::to_string(no_match) + " sin match; las conciliaciones hechas se conservan.";
}

FilaMovimiento fila_movimiento(const models::BankMovement& m) {
  // Copies the stored movement into a MovementLine so that both overloads share one formatting
  // path.
  return fila_movimiento(reconciliation_service::MovementLine{m.id, m.date, m.description, m.amount, m.type,
                                                              m.reference, m.reconciliation_status});
}

void fila_movimiento(const reconciliation_service::MovementLine& m, FilaMovimiento& f) {
  f.id.assign(m.id);
  f.fecha.assign(m.date);
  // Cut to 30 characters by utf8::prefix_view rather than by bytes, so a multibyte character is
  // not split.
  f.descripcion.assign(utf8::prefix_view(m.description.value_or(""), 30));
  f.monto.assign(m.amount);
  // Any type other than "debit" reads "Abono".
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
  // An empty account id becomes nullopt, which asks for the movements of every account.
  reconciliation_service::recorrer_lineas_movimientos(
      cuenta_id.empty() ? std::nullopt : std::optional<std::string>(cuenta_id),
      [&](const reconciliation_service::MovementLine& m) {
        // The same FilaMovimiento is refilled for each movement, so `fila` gets a reference that
        // changes on the next call; a caller that keeps rows must copy them, as the vector
        // overload does.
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
    // The read is capped at MAX_STATEMENT_BYTES. Any failure, from the file, the parser or the
    // service, is logged and returned as an error line, so the job always yields text to show.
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
    // Valid JSON that is not an object, such as an array or a number, is refused with a message
    // the user can read.
    if (!mapping.is_object()) throw ValueError("Las columnas elegidas no se pudieron leer.");
    const auto r = estado_cuenta::cargar(cuenta_id, bytes, nombre, mapping, force, avance);
    return {texto_resultado_carga(r), r.duplicate};
  } catch (const std::exception& e) {
    log::exception(logger(), "No se pudo cargar el estado de cuenta.", e);
    // A failed load never counts as a duplicate, so no "Cargar de nuevo" is offered after an
    // error.
    return {common::texto_error(e.what()), false};
  }
}

std::string auto_match(const AjustesMatching& ajustes, const AvanceMatching& avance) {
  std::int64_t conciliados = 0, ambiguos = 0, sin_match = 0;
  try {
    // Runs before the RFC list is read, so a tuning out of range stops everything with no run
    // made.
    reconciliation_matcher::check_tuning(ajustes.tolerance_percent, ajustes.tolerance_days,
                                         ajustes.confidence_threshold);
    const auto rfcs = rfc_service::listar_rfcs(true);
    const auto total = static_cast<std::int64_t>(rfcs.size());
    std::int64_t hechos = 0;
    for (const auto& rfc : rfcs) {
      // Cancellation is only checked before each RFC. A run in progress finishes, and a cancel
      // after the last RFC still returns the full result line.
      if (avance.cancelado && avance.cancelado())
        return texto_matching_detenido(hechos, total, conciliados, ambiguos, sin_match);
      const auto r = reconciliation_matcher::run_auto_match(
          rfc.rfc, ajustes.tolerance_percent, ajustes.tolerance_days, ajustes.confidence_threshold);
      conciliados += r.auto_matched;
      ambiguos += r.ambiguous;
      sin_match += r.no_match;
      // Reported after each RFC's run with the running count. With three RFCs, reportar receives
      // (1,3), (2,3) and (3,3).
      if (avance.reportar) avance.reportar(++hechos, total);
    }
  } catch (const std::exception& e) {
    log::exception(logger(), "No se pudo terminar el matching automático.", e);
    // The counts gathered so far are dropped from the message; only the error is shown.
    return common::texto_error(e.what());
  }
  return texto_resultado_matching(conciliados, ambiguos, sin_match);
}

double saldo_inicial(const std::string& texto) {
  // Blank or whitespace-only text is a zero balance; anything else must parse, or leer_monto's
  // ValueError goes to the caller.
  if (text::trim(texto).empty()) return 0.0;
  return leer_monto(texto);
}

std::string texto_saldo_invalido(const std::string& error) { return "Saldo inválido: " + error; }

std::string texto_error_cuenta(const std::string& error, const std::string& account_number) {
  // The failure is recognised by constraint names found in the database's error text; any other
  // error is shown raw after the generic prefix.
  if (error.find("bank_accounts.account_number") != std::string::npos)
    return "Ya existe una cuenta con el número «" + account_number + "».";
  if (error.find("ck_bank_currency") != std::string::npos) return "La moneda debe ser MXN o USD.";
  return "No se pudo guardar la cuenta: " + error;
}

// ---- the view ---------------------------------------------------------------------------------------

ConciliationViewModel::ConciliationViewModel(QObject* parent)
    : ViewModel(parent), tabla_(new table_model::TableModel(CAMPOS, columnas(), this)) {}

// The accounts must be read first: recuperar_carga only restores an account that is in the list,
// and actualizar reads the account chosen by then.
void ConciliationViewModel::componentComplete() {
  cargarCuentas();
  recuperar_carga();
  actualizar();
}

void ConciliationViewModel::fallar(const char* que, const std::exception& e) {
  log::exception(logger(), que, e);
  // fallo_ only turns true here and in cargarCuentas; it stays set for the life of this view.
  fallo_ = true;
  emit falloChanged();
}

int ConciliationViewModel::mes() const { return periodo_recordado().mes; }

int ConciliationViewModel::anio() const {
  // A year of 0 means none was chosen while the program runs: the current year is shown until
  // setPeriodo stores one.
  if (periodo_recordado().anio != 0) return periodo_recordado().anio;
  return QDate::currentDate().year();
}

QStringList ConciliationViewModel::meses() const {
  QStringList out;
  for (const char* m : MESES) out.push_back(qs(m));
  return out;
}

void ConciliationViewModel::setPeriodo(int mes, int anio) {
  if (mes < 0 || mes > 12 || timeutil::check_month(anio, 1) != timeutil::MonthCheck::ok) return;
  // Compared with anio(), which falls back to the current year: choosing the period already on
  // screen changes nothing and leaves the stored year as it was.
  if (mes == periodo_recordado().mes && anio == this->anio()) return;
  periodo_recordado() = {anio, mes};
  emit periodoChanged();
  actualizar();
}

void ConciliationViewModel::actualizar() {
  actualizar_tabla();
  actualizar_totales();
}

void ConciliationViewModel::actualizar_totales() {
  conciliacion_manual::Totales t;
  try {
    // Without a selected account, or when reading fails, the default Totales are shown as they
    // are.
    if (!cuenta_id_.isEmpty()) t = conciliacion_manual::totales(view_model::ss(cuenta_id_), {anio(), mes()});
  } catch (const std::exception& e) {
    fallar("No se pudieron calcular los totales.", e);
  }
  texto_totales_ = qs(texto_totales(t));
  texto_conciliacion_ = qs(texto_conciliacion(t));
  emit totalesChanged();
}

void ConciliationViewModel::cuentaCreada(const QString& cuenta_id) {
  cargarCuentas();
  seleccionarCuenta(cuenta_id);
}

QString ConciliationViewModel::idMovimiento(int fila) const {
  // Out of range, including -1 for no selection, gives an empty id.
  if (fila < 0 || fila >= tabla_->filas()) return {};
  return tabla_->valor(fila, "id").toString();
}

QString ConciliationViewModel::textoEliminarCuenta() const {
  const int i = indiceCuenta();
  // -1 means no account is selected or the selected id is no longer in the list.
  if (i < 0) return {};
  try {
    return qs(texto_eliminar_cuenta(conciliacion_manual::dependientes(view_model::ss(cuenta_id_)),
                                    view_model::ss(cuentas_[i].toMap().value("nombre").toString())));
  } catch (const std::exception& e) {
    log::exception(logger(), "No se pudo contar lo que tiene la cuenta.", e);
    return qs(common::texto_error(e.what()));
  }
}

void ConciliationViewModel::eliminarCuenta() {
  const int i = indiceCuenta();
  if (i < 0) return;
  const std::string nombre = view_model::ss(cuentas_[i].toMap().value("nombre").toString());
  try {
    conciliacion_manual::eliminar_cuenta(view_model::ss(cuenta_id_));
    set_mensaje(qs(texto_cuenta_eliminada(nombre)));
  } catch (const std::exception& e) {
    log::exception(logger(), "No se pudo eliminar la cuenta.", e);
    set_mensaje(qs(common::texto_error(e.what())));
  }
  // The selection is cleared even when deletion failed, so cargarCuentas selects the first account
  // of the list it reads again.
  cuenta_id_.clear();
  cargarCuentas();
  actualizar();
}

void ConciliationViewModel::recuperar_carga() {
  if (!ventana_) return;
  const QVariantMap carga = ventana_->property(CARGA_PENDIENTE).toMap();
  if (carga.isEmpty()) return;
  // Once: a later repaint (after matching, say) starts from the first account again.
  dejar_carga(ventana_, {});
  const QString cuenta = carga.value("cuenta").toString();
  // The load's account is selected only if it is still among the accounts; otherwise the selection
  // that cargarCuentas made stands.
  for (const auto& c : cuentas_) {
    if (c.toMap().value("id").toString() != cuenta) continue;
    cuenta_id_ = cuenta;
    emit cuentaChanged();
    break;
  }
  set_mensaje(carga.value("linea").toString());
  // ruta and mapeo are only present after a duplicate, so for any other load these become empty
  // and puedeCargarDeNuevo turns false.
  recarga_ruta_ = carga.value("ruta").toString();
  recarga_mapeo_ = carga.value("mapeo").toString();
  emit recargaChanged();
}

QString ConciliationViewModel::textoConfirmacion() const {
  // The confirmation names the file, not its full path.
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
    // An error midway keeps the accounts already read: the partial list is still published below.
    for (const auto& c : reconciliation_service::listar_cuentas())
      list.push_back(QVariantMap{{"id", qs(c.id)}, {"texto", qs(texto_cuenta(c))}, {"nombre", qs(c.name)}});
  } catch (const std::exception& e) {
    log::exception(logger(), "No se pudieron leer las cuentas bancarias.", e);
    fallo_ = true;
    emit falloChanged();
  }
  cuentas_ = list;
  emit cuentasChanged();
  // A selected id that is no longer listed is kept as it is; indiceCuenta then gives -1.
  if (cuenta_id_.isEmpty() && !cuentas_.isEmpty()) {
    cuenta_id_ = cuentas_.front().toMap().value("id").toString();
  }
  // Emitted even when the id did not change, since indiceCuenta depends on the new list.
  emit cuentaChanged();
}

void ConciliationViewModel::seleccionarCuenta(const QString& cuenta_id) {
  // Selecting the current account again neither signals nor rereads.
  if (cuenta_id == cuenta_id_) return;
  cuenta_id_ = cuenta_id;
  emit cuentaChanged();
  actualizar();
}

void ConciliationViewModel::actualizar_tabla() {
  // An account may hold tens of thousands of movements: they go straight from the statement into one
  // buffer of texts, and the table converts only the rows in sight.
  table_model::FilasTexto filas(static_cast<int>(CAMPOS.size()));
  try {
    const std::string cuenta = view_model::ss(cuenta_id_);
    const conciliacion_manual::Periodo periodo{anio(), mes()};
    // The ambiguous ids are read once for the period; each row only checks membership, and that
    // check is skipped when the set is empty.
    const auto ambiguos = conciliacion_manual::movimientos_ambiguos(cuenta, periodo);
    FilaMovimiento f;
    conciliacion_manual::recorrer_movimientos(
        cuenta, periodo, [&](const reconciliation_service::MovementLine& m) {
          fila_movimiento(m, f);
          if (!ambiguos.empty() && ambiguos.count(f.id)) f.estado = estado(m.reconciliation_status, true);
          // The values go in CAMPOS order; the status is split into its label and its colour, the
          // last two fields.
          filas.agregar({f.id, f.fecha, f.descripcion, f.monto, f.tipo, f.referencia, f.estado.etiqueta,
                         f.estado.color});
        });
  } catch (const std::exception& e) {
    fallar("No se pudieron leer los movimientos.", e);
  }
  // Rows read before a failure are still shown.
  tabla_->set_filas(std::move(filas));
}

void ConciliationViewModel::cargarEstado(const QUrl& archivo) {
  const QString local = archivo.toLocalFile();
  // A URL that is not a local file, or a cancelled picker, yields an empty path and starts
  // nothing.
  if (local.isEmpty()) return;
  cargar_archivo(local.toStdString());
}

void ConciliationViewModel::cargar_archivo(const std::string& ruta) {
  // Loads need the window, since their result is parked there and the window repaints afterwards.
  if (ruta.empty() || !ventana_) return;
  const std::string cuenta = view_model::ss(cuenta_id_);
  set_progreso(true);
  set_mensaje(qs(texto_cargando(std::filesystem::path(ruta).filename().string())));
  // The window is held through QPointer so that, if it is destroyed before the job ends, the
  // callback gets null and dejar_carga and terminar skip it.
  QPointer<main_window::MainWindowModel> ventana(ventana_);
  // The job captures the account and path by value, since it runs after this call returns; the
  // callback receives the view or null.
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
  // The offer to reload is withdrawn at once; only a new duplicate result brings it back.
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
        // Only a duplicate parks the file and columns, so that the view built by the repaint can
        // offer "Cargar de nuevo" with them.
        if (r.duplicado) carga.insert({{"ruta", qs(ruta)}, {"mapeo", qs(mapeo)}});
        dejar_carga(ventana, carga);
        // This view, if it still exists, gets the same offer before terminar triggers the repaint.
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
  // Unlike a load, matching can be cancelled: the report's cancel flag is polled between RFCs.
  avance::Reporte reporte = empezar_avance(true);
  set_mensaje(qs(TEXTO_MATCHING));
  QPointer<main_window::MainWindowModel> ventana(ventana_);
  run_job(
      this,
      [reporte] {
        // Empty AjustesMatching, so every tolerance and the threshold are the matcher's defaults.
        return auto_match({}, {[reporte](std::int64_t hecho, std::int64_t total) { reporte(hecho, total); },
                               [reporte] { return reporte.cancelado(); }});
      },
      [ventana](const std::string& linea, ConciliationViewModel* vista) { terminar(vista, ventana, linea); });
}

void ConciliationViewModel::fin_de_trabajo(const QString& linea) {
  // The line is set before the progress indicator is turned off.
  set_mensaje(linea);
  set_progreso(false);
}

}  // namespace orvanta::conciliation_view
