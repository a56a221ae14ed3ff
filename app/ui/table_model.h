#pragma once

// The rows of a view's table for the shared DataTable.qml: one QML role per field, columns that say
// which field each shows and how, and the rule that fits the columns into the width at hand.

#include <QtQml/qqmlregistration.h>

#include <QAbstractListModel>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <QVariantList>
#include <QVariantMap>
#include <cstddef>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

namespace orvanta::table_model {

// Rows whose fields are all texts, packed into one buffer as they are read: no allocation per row or
// per field, however many rows there are. The table makes a QString of a field only when it is shown.
class FilasTexto {
 public:
  explicit FilasTexto(int campos) : campos_(campos < 1 ? 1 : campos) {}

  int campos() const { return campos_; }
  int filas() const { return static_cast<int>(fines_.size() / static_cast<std::size_t>(campos_)); }
  // One row: exactly campos() texts (UTF-8), in the table's field order; std::invalid_argument
  // otherwise.
  void agregar(std::initializer_list<std::string_view> valores);
  // A field of a row, both in range.
  std::string_view campo(int fila, int campo) const;

 private:
  int campos_;
  std::string texto_;
  std::vector<std::size_t> fines_;  // where each field ends in texto_, row after row
};

struct Columna {
  QString titulo{};         // header text
  QString rol{};            // the field its cells show
  QString tipo = "texto";   // the cell delegate: "texto", or one the view supplies under that name
  int ancho = 0;            // fixed width (badges, switches, buttons); 0: measured from `muestra`
  QString muestra{};        // text the column must fit; empty: the longest text of its cells
  bool relleno = false;     // takes the width left over
  bool recortable = false;  // gives width back first (its text is elided) when the table is narrow
  QString objeto{};         // objectName of its cells; empty: "celda_" + rol
  bool resaltada = false;   // text of size 13, medium weight (the key of a row)
};

// How wide each column is and the space between them, for `disponible` pixels between the margins.
struct Reparto {
  std::vector<int> anchos;
  int separacion = 0;
};
inline constexpr int SEPARACION = 16;
inline constexpr int SEPARACION_MINIMA = 8;
inline constexpr int ANCHO_MINIMO = 24;
// Every column at its natural width and SEPARACION between them, the spare width to the `relleno`
// columns. When that does not fit: less space between columns (down to SEPARACION_MINIMA), then the
// `recortable` columns narrower in proportion to their width (down to ANCHO_MINIMO). The sum of the
// widths and separations never exceeds `disponible` unless even that is not enough.
Reparto repartir(const std::vector<int>& naturales, const std::vector<bool>& relleno,
                 const std::vector<bool>& recortable, int disponible);

class TableModel : public QAbstractListModel {
  Q_OBJECT
  QML_ELEMENT
  QML_UNCREATABLE("Cada vista crea sus tablas.")
  Q_PROPERTY(QVariantList columnas READ columnasQml NOTIFY columnasChanged)
  Q_PROPERTY(int filas READ filas NOTIFY filasChanged)

 public:
  // `campos`: every field a row carries, in the order set_filas gives them (columns show some;
  // the others serve cell delegates and actions, an id for one).
  TableModel(QStringList campos, std::vector<Columna> columnas, QObject* parent = nullptr);

  int rowCount(const QModelIndex& parent = QModelIndex()) const override;
  QVariant data(const QModelIndex& index, int role) const override;
  QHash<int, QByteArray> roleNames() const override;

  int filas() const { return en_texto_ ? textos_.filas() : static_cast<int>(filas_.size()); }
  const std::vector<Columna>& columnas() const { return columnas_; }
  QVariantList columnasQml() const;
  // The value of a field of a row; an invalid QVariant outside the table.
  QVariant valor(int fila, const QString& campo) const;
  // Every field of a row by name; empty outside the table.
  QVariantMap fila(int fila) const;

  // Replaces the rows. A row is known by its "id" field when the table has one, otherwise by its
  // place. While the rows shown keep their keys in order, rows equal to the ones shown stay as they
  // are, changed rows are updated in place, and only the rows added or removed at the end are
  // inserted or removed. Any other change of keys replaces the whole table at once (a model reset).
  void set_filas(std::vector<QVariantList> filas);
  // The same for rows of texts (every field a QString), with the same rules; for tables of tens of
  // thousands of rows, which this keeps in a fraction of the memory and time.
  void set_filas(FilasTexto filas);

  // The rule above for QML: `naturales` measured by the table, returns {anchos: [...], separacion}.
  Q_INVOKABLE QVariantMap repartir(const QVariantList& naturales, int disponible) const;

 signals:
  void columnasChanged();
  void filasChanged();

 private:
  void recalcular_muestras();
  // The key of a row at place `r` (see set_filas).
  QVariant clave(const QVariantList& fila, int r) const;
  // A field of a row, from whichever form the rows are kept in; invalid outside the table.
  QVariant celda(int fila, int campo) const;
  // `asignar` puts the new rows in place inside one model reset; `antes`: the number of rows before.
  template <class Asignar>
  void reemplazar_todo(Asignar&& asignar, int antes);

  QStringList campos_;
  std::vector<Columna> columnas_;
  // The rows: as variants, or, after set_filas(FilasTexto), as packed texts (`en_texto_`).
  std::vector<QVariantList> filas_;
  FilasTexto textos_;
  bool en_texto_ = false;
  std::vector<QString> muestras_;  // the longest text of each measured column
  int campo_clave_ = -1;           // the "id" field, or -1: rows are known by their place
};

}  // namespace orvanta::table_model
