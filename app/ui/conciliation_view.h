#pragma once

// The "Conciliación" destination: bank accounts, statement loading into the selected account, the
// automatic matcher for every active RFC and the selected account's movements with their status.

#include <QObject>
#include <QQmlParserStatus>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <QVariantList>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/core/bank/conciliacion_manual.h"
#include "app/core/bank/reconciliation_matcher.h"
#include "app/core/bank/reconciliation_service.h"
#include "app/core/data/models.h"
#include "app/ui/table_model.h"
#include "app/ui/view_model.h"

namespace orvanta::conciliation_view {

// The colour and label of a movement status; any other value shows itself in grey.
struct Estado {
  std::string color;
  std::string etiqueta;
};
Estado estado(std::string_view reconciliation_status);
// The same, where an unreconciled movement that the matcher finds ambiguous reads "Ambiguo".
Estado estado(std::string_view reconciliation_status, bool ambiguo);
inline constexpr const char* TEXTO_AMBIGUO = "Ambiguo";

// "{name} ({account_number})"; the name alone for an account without number.
std::string texto_cuenta(const models::BankAccount& cuenta);

// An amount with thousands separators and two decimals: "1,250,000.50", "-15.25".
std::string formato_monto(double monto);
// An amount as typed: blanks around it, an optional sign, digits in groups of three separated by commas
// or not at all, and a decimal point. Anything else is a ValueError "no es un número: «{text}»".
double leer_monto(const std::string& texto);

// The totals of the account and period, in two lines:
// "{n} movimientos · Cargos: {c} por ${monto} · Abonos: {a} por ${monto}" and
// "Conciliados: {k} por ${monto} · Pendientes: {p} por ${monto}".
std::string texto_totales(const conciliacion_manual::Totales& t);
std::string texto_conciliacion(const conciliacion_manual::Totales& t);
// The month names the period selector offers after "Todo" (index 0).
inline constexpr const char* MESES[] = {"Todo",    "Enero",     "Febrero",  "Marzo",  "Abril",
                                        "Mayo",    "Junio",     "Julio",    "Agosto", "Septiembre",
                                        "Octubre", "Noviembre", "Diciembre"};
// What the confirmation of deleting an account says goes with it.
std::string texto_eliminar_cuenta(const conciliacion_manual::Dependientes& d, const std::string& nombre);
// "✅ Cuenta {nombre} eliminada."
std::string texto_cuenta_eliminada(const std::string& nombre);

// One line of the movements table.
struct FilaMovimiento {
  std::string id;
  std::string fecha;
  std::string descripcion;  // its first 30 characters
  std::string monto;        // as stored
  std::string tipo;         // "Cargo" or "Abono"
  std::string referencia;
  Estado estado;
};
FilaMovimiento fila_movimiento(const reconciliation_service::MovementLine& m);
FilaMovimiento fila_movimiento(const models::BankMovement& m);
// The same into `f`, whose strings keep their buffers from one movement to the next.
void fila_movimiento(const reconciliation_service::MovementLine& m, FilaMovimiento& f);
// The movements of the account (every account's when it is empty), by date then loading order.
std::vector<FilaMovimiento> movimientos_table(const std::string& cuenta_id);
// The same rows handed to `fila` one at a time, for a table built as they are read.
void movimientos_table(const std::string& cuenta_id, const std::function<void(const FilaMovimiento&)>& fila);

inline constexpr const char* EXTENSIONES = "Estados de cuenta (*.csv *.xlsx *.xls *.CSV *.XLSX *.XLS)";
std::string texto_cargando(const std::string& file_name);  // "Cargando {file_name}..."
inline constexpr const char* TEXTO_DUPLICADO = "⚠️ Archivo ya cargado. Usa force para re-subir.";
// "✅ {parsed_count} movimientos cargados ({error_count} errores)", or TEXTO_DUPLICADO.
std::string texto_resultado_carga(const reconciliation_service::UploadResult& r);
inline constexpr const char* TEXTO_MATCHING = "Ejecutando matching automático...";
// "✅ {auto} conciliados · {ambiguous} ambiguos · {no_match} sin match"
std::string texto_resultado_matching(std::int64_t auto_matched, std::int64_t ambiguous,
                                     std::int64_t no_match);

// A load by the columns the user chose, as the job ends it: the line to show and whether the file was
// loaded before (the view then offers "Cargar de nuevo").
struct ResultadoCarga {
  std::string linea;
  bool duplicado = false;
};
// Reads the file and loads it with `mapeo` (the dialog's choice, a JSON object), forced or not;
// progress goes to `avance` as movements are stored.
ResultadoCarga cargar_con_eleccion(const std::string& cuenta_id, const std::string& ruta,
                                   const std::string& mapeo, bool force,
                                   const reconciliation_service::AvanceCarga& avance = {});

// The jobs, as they run off the UI thread; each returns the line to show.
// Reads the file and loads it into the account with the preset "generic_csv", never forced.
std::string cargar_estado(const std::string& cuenta_id, const std::string& ruta);
// The matcher's tuning as the view hands it on; absent means the matcher's default, which is what the
// button uses.
struct AjustesMatching {
  std::optional<double> tolerance_percent;
  std::optional<int> tolerance_days;
  std::optional<double> confidence_threshold;
};
// How a matching job reports: after each RFC, done and total; asked between RFCs whether to stop.
struct AvanceMatching {
  std::function<void(std::int64_t hecho, std::int64_t total)> reportar;
  std::function<bool()> cancelado;
};
// Runs the matcher for every active RFC in turn, adding up their counts; a failure ends the loop. A
// tuning out of its range is refused before the first RFC's run. Cancelled, it stops before the next
// RFC and says how far it got: the matches written so far stay.
std::string auto_match(const AjustesMatching& ajustes = {}, const AvanceMatching& avance = {});
// "⚠️ Matching detenido tras {hechos} de {total} RFC: {auto} conciliados · {ambiguos} ambiguos ·
// {no_match} sin match; las conciliaciones hechas se conservan."
std::string texto_matching_detenido(std::int64_t hechos, std::int64_t total, std::int64_t auto_matched,
                                    std::int64_t ambiguous, std::int64_t no_match);

// "Saldo inicial" as a number: empty is 0; otherwise leer_monto.
double saldo_inicial(const std::string& texto);
// "Saldo inválido: {error}"
std::string texto_saldo_invalido(const std::string& error);
// An account the database refused, in the user's words: the account number another account has, a
// currency that is not allowed, or "No se pudo guardar la cuenta: {error}".
std::string texto_error_cuenta(const std::string& error, const std::string& account_number);

class ConciliationViewModel : public orvanta::view_model::ViewModel, public QQmlParserStatus {
  Q_OBJECT
  QML_ELEMENT
  Q_INTERFACES(QQmlParserStatus)
  Q_PROPERTY(QVariantList cuentas READ cuentas NOTIFY cuentasChanged)
  Q_PROPERTY(QString cuentaId READ cuentaId NOTIFY cuentaChanged)
  Q_PROPERTY(int indiceCuenta READ indiceCuenta NOTIFY cuentaChanged)
  Q_PROPERTY(orvanta::table_model::TableModel* tabla READ tabla CONSTANT)
  Q_PROPERTY(bool fallo READ fallo NOTIFY falloChanged)
  // The period: month 0 is "Todo". Kept while the program runs, across rebuilds of the view.
  Q_PROPERTY(int mes READ mes NOTIFY periodoChanged)
  Q_PROPERTY(int anio READ anio NOTIFY periodoChanged)
  Q_PROPERTY(QStringList meses READ meses CONSTANT)
  Q_PROPERTY(QString textoTotales READ textoTotales NOTIFY totalesChanged)
  Q_PROPERTY(QString textoConciliacion READ textoConciliacion NOTIFY totalesChanged)
  Q_PROPERTY(bool puedeCargarDeNuevo READ puedeCargarDeNuevo NOTIFY recargaChanged)
  Q_PROPERTY(QString textoConfirmacion READ textoConfirmacion NOTIFY recargaChanged)

 public:
  explicit ConciliationViewModel(QObject* parent = nullptr);
  void classBegin() override {}
  void componentComplete() override;

  QVariantList cuentas() const { return cuentas_; }
  QString cuentaId() const { return cuenta_id_; }
  int indiceCuenta() const;
  table_model::TableModel* tabla() const { return tabla_; }
  bool fallo() const { return fallo_; }
  int mes() const;
  int anio() const;
  QStringList meses() const;
  QString textoTotales() const { return texto_totales_; }
  QString textoConciliacion() const { return texto_conciliacion_; }
  bool puedeCargarDeNuevo() const { return !recarga_ruta_.isEmpty(); }
  QString textoConfirmacion() const;

  // Reads the accounts again; selects the first when none is selected yet.
  Q_INVOKABLE void cargarCuentas();
  // A new account: the list again, with it selected.
  Q_INVOKABLE void cuentaCreada(const QString& cuenta_id);
  Q_INVOKABLE void setPeriodo(int mes, int anio);
  // The table and the totals again, after a match was written or undone.
  Q_INVOKABLE void actualizar();
  // The movement of a row of the table.
  Q_INVOKABLE QString idMovimiento(int fila) const;
  // The confirmation text for deleting the selected account; empty without one.
  Q_INVOKABLE QString textoEliminarCuenta() const;
  // Deletes the selected account; the first of the rest becomes the selected one.
  Q_INVOKABLE void eliminarCuenta();
  // A change of the drop-down: that account's movements.
  Q_INVOKABLE void seleccionarCuenta(const QString& cuenta_id);
  // What the file picker returns; nothing (cancelled) does nothing.
  Q_INVOKABLE void cargarEstado(const QUrl& archivo);
  void cargar_archivo(const std::string& ruta);
  // What the load dialog hands over: the file and the columns chosen (JSON).
  Q_INVOKABLE void cargarConColumnas(const QString& ruta, const QString& mapeo);
  // "Cargar de nuevo", once confirmed: the file the duplicate line is about, forced.
  Q_INVOKABLE void cargarDeNuevo();
  // "Matching automático".
  Q_INVOKABLE void autoMatch();
  // The end of either job on the UI thread.
  void fin_de_trabajo(const QString& linea);

 signals:
  void cuentasChanged();
  void cuentaChanged();
  void falloChanged();
  void periodoChanged();
  void totalesChanged();
  void recargaChanged();

 private:
  void actualizar_tabla();
  void actualizar_totales();
  void fallar(const char* que, const std::exception& e);
  void cargar_con_columnas(const std::string& ruta, const std::string& mapeo, bool force);
  // What a load leaves for the view that the repaint builds next: its account, its line and, for a
  // duplicate, the file to load again.
  void recuperar_carga();

  QVariantList cuentas_;
  QString texto_totales_;
  QString texto_conciliacion_;
  QString cuenta_id_;
  table_model::TableModel* tabla_;
  bool fallo_ = false;
  QString recarga_ruta_;
  QString recarga_mapeo_;
};

// The "Nueva cuenta bancaria" dialog.
class NuevaCuentaModel : public orvanta::view_model::ViewModel {
  Q_OBJECT
  QML_ELEMENT
  Q_PROPERTY(QString error READ error NOTIFY errorChanged)

 public:
  explicit NuevaCuentaModel(QObject* parent = nullptr);
  QString error() const { return error_; }
  // A fresh dialog: no error line.
  Q_INVOKABLE void abrir();
  // An amount as typed, shown with thousands separators and two decimals; unreadable text unchanged.
  Q_INVOKABLE QString formatearMonto(const QString& texto) const;
  // "Guardar": the fields as typed. Success emits guardada(id) (the view reloads its accounts and
  // selects it) and cerrar(); a refusal goes to the error line and the dialog keeps its input.
  Q_INVOKABLE void guardar(const QString& nombre, const QString& banco, const QString& numero,
                           const QString& saldo, const QString& clabe = {}, const QString& moneda = "MXN",
                           const QString& fecha = {});

 signals:
  void errorChanged();
  void guardada(const QString& cuentaId);
  void cerrar();

 private:
  void set_error(const QString& text);
  QString error_;
};

}  // namespace orvanta::conciliation_view
