#pragma once

// The "RFC" destination: the firm's registered RFCs in a table, with a switch to turn each one on or
// off, a delete button, the new-RFC dialog and the dialog that uploads an RFC's e.firma.

#include <QObject>
#include <QPointer>
#include <QQmlParserStatus>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <QVariantList>
#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "app/core/base/security.h"
#include "app/core/custody/rfc_consultas.h"
#include "app/core/custody/rfc_service.h"
#include "app/ui/main_window.h"
#include "app/ui/table_model.h"
#include "app/ui/view_model.h"

namespace orvanta::rfc_view {

// One line of the table.
struct FilaRfc {
  std::string id;
  std::string rfc;
  std::string razon_social;  // empty when the RFC has none
  std::string tipo;
  bool con_fiel = false;
  bool activo = true;
};
// Every RFC, active or not, in the binary order of its text, each with whether it has an e.firma;
// read in one session.
std::vector<FilaRfc> filas_rfc();

// The "FIEL" cell.
struct EstadoFiel {
  const char* texto;
  const char* icono;
  const char* color;
};
EstadoFiel estado_fiel(bool con_fiel);

// The choices of the "Tipo" drop-down, in the order shown, and the one it starts on.
inline constexpr std::array<const char*, 3> TIPOS = {"ambos", "emisor", "receptor"};
inline constexpr const char* TIPO_INICIAL = "ambos";

// What "Guardar" hands to crear_rfc: the fields as typed (an empty razón social stores none), no
// regimes.
rfc_service::RfcInput entrada_nuevo_rfc(const std::string& rfc, const std::string& razon_social,
                                        const std::string& tipo);

inline constexpr const char* TEXTO_FALTAN_ARCHIVOS = "Selecciona ambos archivos (.cer y .key)";
inline constexpr const char* TEXTO_SUBIENDO = "Verificando y guardando la FIEL...";
std::string texto_fiel_guardada(const std::string& rfc_cert);  // "FIEL guardada para {rfc_cert}"
std::string texto_error_fiel(const std::string& error);        // "Error: {error}"

// The question asked before deleting an RFC, naming what goes with it and what stays:
// "¿Eliminar el RFC {rfc}? Se eliminarán su e.firma y sus {n} cuentas bancarias con sus movimientos;
// sus {m} CFDI se conservan sin RFC asignado." and, when it has scheduled downloads, that they stay and
// will fail until they are removed in Descargas. Only the parts that apply are named.
std::string texto_confirmar_eliminacion(const rfc_consultas::EfectosEliminacion& efectos,
                                        std::int64_t descargas_programadas);

// The table and its row actions. One instance per build of the view: the table is read when QML
// finishes creating it.
class RfcViewModel : public orvanta::view_model::ViewModel, public QQmlParserStatus {
  Q_OBJECT
  QML_ELEMENT
  Q_INTERFACES(QQmlParserStatus)
  Q_PROPERTY(orvanta::table_model::TableModel* tabla READ tabla CONSTANT)
  Q_PROPERTY(bool fallo READ fallo NOTIFY filasChanged)
  Q_PROPERTY(QString textoConfirmacion READ textoConfirmacion NOTIFY confirmacionChanged)

 public:
  explicit RfcViewModel(QObject* parent = nullptr);
  void classBegin() override {}
  void componentComplete() override { cargar(); }

  table_model::TableModel* tabla() const { return tabla_; }
  bool fallo() const { return fallo_; }
  QString textoConfirmacion() const { return texto_confirmacion_; }

  // Reads the table. A database failure is logged and leaves the view empty.
  Q_INVOKABLE void cargar();
  // The row's switch: stores the new state, then the window rebuilds the view.
  Q_INVOKABLE void cambiarActivo(const QString& rfc_id, bool activo);
  // The row's delete button: counts what goes with the RFC and asks (confirmar()). An RFC that is
  // gone meanwhile is reported as a notice and the view rebuilt.
  Q_INVOKABLE void pedirEliminar(const QString& rfc_id);
  // The answer to that question: "Eliminar" removes the RFC asked about, "Cancelar" forgets it.
  Q_INVOKABLE void confirmarEliminar();
  Q_INVOKABLE void cancelarEliminar();
  // Removes the RFC (and what its references take with it), then the view is rebuilt.
  Q_INVOKABLE void eliminar(const QString& rfc_id);

 signals:
  void filasChanged();
  void confirmacionChanged();
  // The view opens the confirmation dialog with textoConfirmacion.
  void confirmar();

 private:
  table_model::TableModel* tabla_;
  bool fallo_ = false;
  QString por_eliminar_;
  QString texto_confirmacion_;
};

// The "Nuevo RFC" dialog.
class NuevoRfcModel : public orvanta::view_model::ViewModel {
  Q_OBJECT
  QML_ELEMENT
  Q_PROPERTY(QString error READ error NOTIFY errorChanged)
  Q_PROPERTY(QStringList tipos READ tipos CONSTANT)
  Q_PROPERTY(QString tipoInicial READ tipoInicial CONSTANT)

 public:
  explicit NuevoRfcModel(QObject* parent = nullptr);

  QString error() const { return error_; }
  static QStringList tipos();
  static QString tipoInicial() { return QString::fromUtf8(TIPO_INICIAL); }

  // A fresh dialog: no error line.
  Q_INVOKABLE void abrir();
  // "Guardar": creates the RFC. On success emits cerrar() and the view is rebuilt; a value error
  // goes to the error line and the dialog keeps its input.
  Q_INVOKABLE void guardar(const QString& rfc, const QString& razon_social, const QString& tipo);

 signals:
  void errorChanged();
  void cerrar();

 private:
  void set_error(const QString& text);

  QString error_;
};

// The "Subir FIEL / CSD" dialog, opened for one RFC. The key's password is read straight from the
// password field when "Subir" is pressed, lives only in a buffer that wipes itself, and is never kept.
class FielDialogModel : public orvanta::view_model::ViewModel {
  Q_OBJECT
  QML_ELEMENT
  Q_PROPERTY(QString rfcId READ rfcId NOTIFY cambiado)
  Q_PROPERTY(QString rfc READ rfc NOTIFY cambiado)
  Q_PROPERTY(QString rutaCer READ rutaCer NOTIFY cambiado)
  Q_PROPERTY(QString rutaKey READ rutaKey NOTIFY cambiado)
  Q_PROPERTY(bool mensajeEsError READ mensajeEsError NOTIFY cambiado)
  Q_PROPERTY(bool subiendo READ subiendo NOTIFY cambiado)

 public:
  explicit FielDialogModel(QObject* parent = nullptr);

  QString rfcId() const { return rfc_id_; }
  QString rfc() const { return rfc_; }
  QString rutaCer() const { return ruta_cer_; }
  QString rutaKey() const { return ruta_key_; }
  bool mensajeEsError() const { return mensaje_es_error_; }
  bool subiendo() const { return subiendo_; }

  // A fresh dialog for this RFC: no files, no message.
  Q_INVOKABLE void abrir(const QString& rfc_id, const QString& rfc);
  // What a file chooser returns; nothing (the chooser was closed without a choice) changes nothing.
  Q_INVOKABLE void elegirCer(const QUrl& archivo);
  Q_INVOKABLE void elegirKey(const QUrl& archivo);
  // "Subir": reads the password from the field's `text` (so it never passes through script code) and
  // uploads.
  Q_INVOKABLE void subir(QObject* campo_contrasena);
  // Checks the paths, then stores the e.firma on a worker thread. Success closes the dialog (cerrar()),
  // shows "FIEL guardada para {rfc}" and rebuilds the view; any error stays in the message line.
  void subir_con_clave(security::SecretBytes password);

 signals:
  void cambiado();
  void cerrar();

 private:
  // The dialog's message line (the status line of the view-model), red for an error.
  void mostrar(const QString& text, bool es_error);
  void terminar(bool ok, const QString& texto);

  QString rfc_id_;
  QString rfc_;
  QString ruta_cer_;
  QString ruta_key_;
  bool mensaje_es_error_ = false;
  bool subiendo_ = false;
};

}  // namespace orvanta::rfc_view
