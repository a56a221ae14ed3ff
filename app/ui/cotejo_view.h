#pragma once

// The "Cotejo SAT" destination: for a month, what SAT lists of each active RFC and kind against the
// documents the firm holds; for a selected row, a metadata request, the request of the month's XML,
// the detail of what differs and its workbook; and the 69-B list's state with its two ways of being
// refreshed. Every call to SAT or the store runs as a job of the window.

#include <QDate>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <QVariantList>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "app/ui/cotejo_textos.h"
#include "app/ui/table_model.h"
#include "app/ui/view_model.h"

namespace orvanta::cotejo_view {

class CotejoViewModel : public orvanta::view_model::ViewModel {
  Q_OBJECT
  QML_ELEMENT
  Q_PROPERTY(QVariantList meses READ meses CONSTANT)
  Q_PROPERTY(QVariantList anios READ anios CONSTANT)
  Q_PROPERTY(int mes READ mes WRITE setMes NOTIFY periodoChanged)
  Q_PROPERTY(int anio READ anio WRITE setAnio NOTIFY periodoChanged)
  Q_PROPERTY(orvanta::table_model::TableModel* tabla READ tabla CONSTANT)
  Q_PROPERTY(QString textoSinFilas READ textoSinFilas NOTIFY tablaChanged)
  // The row chosen (-1: none), its line, and what its buttons allow.
  Q_PROPERTY(int seleccionada READ seleccionada NOTIFY seleccionChanged)
  Q_PROPERTY(QString textoSeleccion READ textoSeleccion NOTIFY seleccionChanged)
  Q_PROPERTY(bool puedeSolicitar READ puedeSolicitar NOTIFY seleccionChanged)
  Q_PROPERTY(bool puedeDescargar READ puedeDescargar NOTIFY seleccionChanged)
  Q_PROPERTY(bool puedeExportar READ puedeExportar NOTIFY seleccionChanged)
  Q_PROPERTY(bool ocupado READ ocupado NOTIFY seleccionChanged)
  // The selected row's documents that differ, one line each (see lineas_detalle).
  Q_PROPERTY(QStringList detalle READ detalle NOTIFY detalleChanged)
  // Why the detail could not be read (Spanish, "❌ Error: …"); empty otherwise.
  Q_PROPERTY(QString errorDetalle READ errorDetalle NOTIFY detalleChanged)
  Q_PROPERTY(QUrl carpetaGuardada READ carpetaGuardada NOTIFY mensajeChanged)
  Q_PROPERTY(QString tituloGuardar READ tituloGuardar CONSTANT)
  // The 69-B list: its status line and the last refresh's message, in its colour.
  Q_PROPERTY(QString estadoLista READ estadoLista NOTIFY listaChanged)
  Q_PROPERTY(QString mensajeLista READ mensajeLista NOTIFY listaChanged)
  Q_PROPERTY(QString colorLista READ colorLista NOTIFY listaChanged)
  Q_PROPERTY(bool actualizandoLista READ actualizandoLista NOTIFY listaChanged)

 public:
  explicit CotejoViewModel(QObject* parent = nullptr) : CotejoViewModel(QDate::currentDate(), parent) {}
  // The month starts at the one before `hoy`.
  CotejoViewModel(QDate hoy, QObject* parent);

  QVariantList meses() const;
  QVariantList anios() const;
  int mes() const { return mes_; }
  int anio() const { return anio_; }
  void setMes(int m);
  void setAnio(int a);
  table_model::TableModel* tabla() const { return tabla_; }
  QString textoSinFilas() const { return texto_sin_filas_; }
  int seleccionada() const { return seleccionada_; }
  QString textoSeleccion() const;
  bool puedeSolicitar() const { return acciones_actuales().solicitar_metadatos; }
  bool puedeDescargar() const { return acciones_actuales().descargar_faltantes; }
  bool puedeExportar() const { return acciones_actuales().exportar; }
  bool ocupado() const { return ocupado_; }
  QStringList detalle() const { return detalle_; }
  QString errorDetalle() const { return error_detalle_; }
  QUrl carpetaGuardada() const { return carpeta_; }
  static QString tituloGuardar() { return QString::fromUtf8(TITULO_GUARDAR); }
  QString estadoLista() const { return estado_lista_; }
  QString mensajeLista() const { return mensaje_lista_; }
  QString colorLista() const { return color_lista_; }
  bool actualizandoLista() const { return actualizando_lista_; }

  // "Consultar": the month's rows, read again on a worker.
  Q_INVOKABLE void consultar();
  // A click on a row: chooses it and reads its documents that differ.
  Q_INVOKABLE void seleccionar(int fila);
  Q_INVOKABLE void solicitarMetadatos();
  Q_INVOKABLE void descargarFaltantes();
  // "Exportar": asks the view for the save dialog with the proposed name.
  Q_INVOKABLE void exportar();
  // The save dialog's answers.
  Q_INVOKABLE void guardarEn(const QUrl& archivo);
  Q_INVOKABLE void cancelarGuardado();
  // The 69-B list: its state, a refresh from the configured address, one from a file the user chose.
  Q_INVOKABLE void cargarEstadoLista();
  Q_INVOKABLE void actualizarLista();
  Q_INVOKABLE void cargarListaDesde(const QUrl& archivo);

  // How the view reaches SAT (tests and trials point it at a local stand-in).
  void set_conexion(download_service::Conexion conexion) { conexion_ = std::move(conexion); }
  // The rows shown, as built from the last reading.
  const std::vector<Fila>& filas() const { return filas_; }
  // Puts the rows of a month in the table as a reading does; the selection follows its row.
  void mostrar_filas(std::vector<Fila> filas, int anio, int mes, const std::string& mensaje_sin_filas);

 signals:
  void periodoChanged();
  void tablaChanged();
  void seleccionChanged();
  void detalleChanged();
  void listaChanged();
  // The view opens the save dialog when this arrives.
  void pedirArchivo(const QString& nombre);

 private:
  struct Lectura;
  Acciones acciones_actuales() const;
  std::optional<Fila> fila_elegida() const;
  void set_ocupado(bool v);
  void set_linea(const std::string& texto, const char* color);
  // The end of a job that changed what SAT or the store holds: its line, then the month read again.
  void terminar_y_releer(const std::string& texto, const char* color);
  void leer_detalle();
  // Reads a month's rows on a worker; `linea_final` (when given) is the line shown meanwhile and after.
  void leer_mes(int anio, int mes, const std::string& linea_final, const char* color_final);
  // Runs `work` (returning the line and its colour) as a job with the shared bar; false when no
  // window is there to run it.
  template <class Work>
  bool lanzar(const char* inicio, bool cancelable, Work work, bool releer);
  void fin_lista(const std::string& texto, const char* color);
  // Refreshes the 69-B list with `leer` as a job; a failure is shown as a refusal.
  void correr_lista(std::function<lista_69b::Resultado()> leer, const char* contexto);
  download_service::Conexion conexion_con_avance(const avance::Reporte& reporte);

  int anio_actual_;
  int mes_;
  int anio_;
  // The month the rows shown were read for: the actions act on it, whatever the selectors say now.
  int mes_filas_ = 0;
  int anio_filas_ = 0;
  table_model::TableModel* tabla_;
  QString texto_sin_filas_;
  std::vector<Fila> filas_;
  int seleccionada_ = -1;
  bool ocupado_ = false;
  QStringList detalle_;
  QString error_detalle_;
  QUrl carpeta_;
  std::optional<std::string> pendiente_rfc_id_;
  std::string pendiente_tipo_;
  QString estado_lista_;
  QString mensaje_lista_;
  QString color_lista_;
  bool actualizando_lista_ = false;
  download_service::Conexion conexion_;
};

}  // namespace orvanta::cotejo_view
