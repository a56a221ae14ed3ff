#pragma once

// The dialog that comes before a statement is loaded: the first rows of the file with the columns
// found for each role, a drop-down per role and the date format to change them, and the check that
// the choice reads at least one movement before the view loads it.

#include <QObject>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <QVariantList>
#include <string>
#include <vector>

#include "app/core/bank/bank_parser.h"
#include "app/ui/view_model.h"

namespace orvanta::carga_estado {

// The first option of every role's drop-down: the file has no column for it.
inline constexpr const char* SIN_COLUMNA = "(ninguna)";
// The date formats offered besides the one found.
std::vector<std::string> formatos_fecha(const std::string& encontrado);
// The position in the role's drop-down (SIN_COLUMNA first, then the headers) of the mapping's column.
int indice_de(const bank_parser::ColumnMapping& mapping, const std::string& clave,
              const std::vector<std::string>& headers);
// "Columnas recordadas de la última carga de esta cuenta." or "Columnas encontradas en el archivo."
std::string texto_origen(bool recordada);
// The confirmation of "Cargar de nuevo".
std::string texto_confirmacion(const std::string& file_name);
inline constexpr const char* TEXTO_CARGAR_DE_NUEVO = "Cargar de nuevo";

class CargaEstadoModel : public orvanta::view_model::ViewModel {
  Q_OBJECT
  QML_ELEMENT
  Q_PROPERTY(QString archivo READ archivo NOTIFY cambiado)
  Q_PROPERTY(QStringList encabezados READ encabezados NOTIFY cambiado)
  Q_PROPERTY(QVariantList filas READ filas NOTIFY cambiado)
  Q_PROPERTY(QStringList opciones READ opciones NOTIFY cambiado)
  Q_PROPERTY(QVariantList roles READ roles NOTIFY cambiado)
  Q_PROPERTY(QString formatoFecha READ formatoFecha NOTIFY cambiado)
  Q_PROPERTY(QStringList formatos READ formatos NOTIFY cambiado)
  Q_PROPERTY(int indiceFormato READ indiceFormato NOTIFY cambiado)
  Q_PROPERTY(QString origen READ origen NOTIFY cambiado)
  Q_PROPERTY(QString error READ error NOTIFY cambiado)
  Q_PROPERTY(bool listo READ listo NOTIFY cambiado)

 public:
  explicit CargaEstadoModel(QObject* parent = nullptr);

  QString archivo() const;
  QStringList encabezados() const;
  QVariantList filas() const;
  QStringList opciones() const;
  QVariantList roles() const;
  QString formatoFecha() const;
  QStringList formatos() const;
  int indiceFormato() const { return static_cast<int>(formatos().indexOf(formatoFecha())); }
  QString origen() const;
  QString error() const { return error_; }
  // A file was read and can be loaded.
  bool listo() const { return listo_; }

  // The file the picker returned, for the account: reads it and proposes its columns. A file that
  // cannot be read leaves the reason on the error line.
  Q_INVOKABLE void abrir(const QUrl& archivo, const QString& cuenta_id);
  void abrir_ruta(const std::string& ruta, const std::string& cuenta_id);
  // A role's drop-down: `indice` 0 is no column, then the headers in their order.
  Q_INVOKABLE void elegir(const QString& clave, int indice);
  Q_INVOKABLE void elegirFormato(const QString& formato);
  // "Cargar": a choice that reads no movement stays here with its reason; otherwise cargar(ruta, mapeo)
  // is emitted (the mapping as JSON) and true returned.
  Q_INVOKABLE bool aceptar();

  const bank_parser::ColumnMapping& mapping() const { return mapping_; }

 signals:
  void cambiado();
  void cargar(const QString& ruta, const QString& mapeo);

 private:
  void set_error(const std::string& text);

  std::string ruta_;
  std::string contenido_;
  std::vector<std::string> headers_;
  std::vector<std::vector<std::string>> filas_;
  bank_parser::ColumnMapping mapping_ = bank_parser::ColumnMapping::object();
  bool recordada_ = false;
  bool listo_ = false;
  QString error_;
};

}  // namespace orvanta::carga_estado
