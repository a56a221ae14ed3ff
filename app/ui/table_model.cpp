/*
 * Keeps a table's rows for QML in one of two forms, a vector of variant lists or a packed
 * FilasTexto buffer chosen by en_texto_, and serves each field as the role Qt::UserRole plus its
 * index. set_filas compares the new rows with the shown ones by key: while the keys match place by
 * place, changed rows get dataChanged and only the tail is inserted or removed; a switch of form
 * or a mismatch goes through reemplazar_todo as one model reset. Every replacement then refreshes
 * the sample text of measured columns, and repartir fits the widths QML measured into the pixels
 * at hand.
 */
#include "app/ui/table_model.h"

#include <QVariantMap>
#include <algorithm>
#include <cmath>
#include <numeric>
#include <stdexcept>

namespace orvanta::table_model {
namespace {

// The length QString::size() gives the text, counted on its UTF-8 bytes: one unit per character, two
// for those beyond the Basic Multilingual Plane.
qsizetype unidades_utf16(std::string_view t) {
  qsizetype n = 0;
  for (const char ch : t) {
    const auto c = static_cast<unsigned char>(ch);
    // Continuation bytes (10xxxxxx) are not counted, so each character counts once at its lead
    // byte; a lead byte of 0xF0 or above starts a four-byte sequence, which QString holds as a
    // surrogate pair, so it counts twice. Example: "é" (C3 A9) gives 1, while F0 9F 98 80 gives 2.
    if ((c & 0xC0) != 0x80) ++n;
    if (c >= 0xF0) ++n;
  }
  return n;
}

// Both tables must hold row r and at least a.campos() fields; fields are compared as bytes.
bool misma_fila(const FilasTexto& a, const FilasTexto& b, int r) {
  for (int c = 0; c < a.campos(); ++c)
    if (a.campo(r, c) != b.campo(r, c)) return false;
  return true;
}

}  // namespace

void FilasTexto::agregar(std::initializer_list<std::string_view> valores) {
  // The count is checked before anything is appended, so a rejected row leaves the buffer and the
  // row count unchanged.
  if (static_cast<int>(valores.size()) != campos_)
    throw std::invalid_argument("una fila de " + std::to_string(valores.size()) + " campos en una tabla de " +
                                std::to_string(campos_));
  for (const std::string_view v : valores) {
    texto_.append(v);
    // One end offset per field, so a field starts where the previous one ended. Example with 2
    // fields: rows ("ab","c") and ("","de") give texto_ "abcde" and fines_ {2,3,3,5}.
    fines_.push_back(texto_.size());
  }
}

std::string_view FilasTexto::campo(int fila, int campo) const {
  // Flat index of the field. In the example above, campo(1,1) has k=3, starts at fines_[2]=3 and
  // has length 5-3=2, giving "de". Nothing is bounds-checked here.
  const std::size_t k =
      static_cast<std::size_t>(fila) * static_cast<std::size_t>(campos_) + static_cast<std::size_t>(campo);
  const std::size_t inicio = k == 0 ? 0 : fines_[k - 1];
  return std::string_view(texto_).substr(inicio, fines_[k] - inicio);
}

Reparto repartir(const std::vector<int>& naturales, const std::vector<bool>& relleno,
                 const std::vector<bool>& recortable, int disponible) {
  Reparto r;
  r.anchos = naturales;
  const int n = static_cast<int>(naturales.size());
  // No columns: empty widths and a separation of 0.
  if (n == 0) return r;
  const int huecos = n - 1;
  const int suma = std::accumulate(naturales.begin(), naturales.end(), 0);
  // A flag vector shorter than naturales counts the missing columns as false.
  auto flag = [](const std::vector<bool>& v, int i) { return i < static_cast<int>(v.size()) && v[i]; };

  r.separacion = SEPARACION;
  // Width left after every natural width and full SEPARACION between columns.
  int sobra = disponible - suma - huecos * SEPARACION;
  if (sobra >= 0) {
    int rellenos = 0;
    for (int i = 0; i < n; ++i) rellenos += flag(relleno, i) ? 1 : 0;
    for (int i = 0, dados = 0; i < n && rellenos > 0; ++i) {
      if (!flag(relleno, i)) continue;
      ++dados;
      // The last one takes the rounding remainder.
      int parte = dados == rellenos ? sobra - (sobra / rellenos) * (rellenos - 1) : sobra / rellenos;
      r.anchos[i] += parte;
    }
    return r;
  }

  if (huecos > 0) {
    // The space between columns shrinks evenly to what fits, kept within [SEPARACION_MINIMA,
    // SEPARACION]. Example: naturales {100,100,100} and disponible 320: sobra is -12, separation
    // (320-300)/2 = 10, falta 0, so the widths stay natural.
    r.separacion = std::clamp((disponible - suma) / huecos, SEPARACION_MINIMA, SEPARACION);
  }
  int falta = suma + huecos * r.separacion - disponible;
  if (falta <= 0) return r;

  int recortables = 0;
  for (int i = 0; i < n; ++i)
    if (flag(recortable, i)) recortables += std::max(0, naturales[i] - ANCHO_MINIMO);
  // Without any trimmable margin the widths stay natural and the total can exceed disponible.
  if (recortables == 0) return r;
  for (int i = 0; i < n; ++i) {
    if (!flag(recortable, i)) continue;
    int margen = std::max(0, naturales[i] - ANCHO_MINIMO);
    // Rounded up so that the sum fits; never below the minimum.
    int quitar = std::min(
        margen, static_cast<int>((static_cast<long long>(falta) * margen + recortables - 1) / recortables));
    r.anchos[i] -= quitar;
  }
  return r;
}

TableModel::TableModel(QStringList campos, std::vector<Columna> columnas, QObject* parent)
    : QAbstractListModel(parent),
      campos_(std::move(campos)),
      columnas_(std::move(columnas)),
      textos_(static_cast<int>(campos_.size())),
      muestras_(columnas_.size()),
      campo_clave_(static_cast<int>(campos_.indexOf(QStringLiteral("id")))) {
  // Columns without an objectName get "celda_" plus their role.
  for (auto& c : columnas_)
    if (c.objeto.isEmpty()) c.objeto = QStringLiteral("celda_") + c.rol;
}

int TableModel::rowCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : filas(); }

QVariant TableModel::celda(int fila, int campo) const {
  // Negative or past-the-end rows and negative fields yield an invalid QVariant rather than an
  // exception.
  if (fila < 0 || fila >= filas() || campo < 0) return {};
  if (en_texto_) {
    if (campo >= textos_.campos()) return {};
    const std::string_view t = textos_.campo(fila, campo);
    return QString::fromUtf8(t.data(), static_cast<qsizetype>(t.size()));
  }
  const QVariantList& valores = filas_[static_cast<size_t>(fila)];
  if (campo >= valores.size()) return {};
  return valores[campo];
}

QVariant TableModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid()) return {};
  // The role number is turned back into a field index, the inverse of roleNames.
  return celda(index.row(), role - Qt::UserRole);
}

QHash<int, QByteArray> TableModel::roleNames() const {
  QHash<int, QByteArray> roles;
  for (int i = 0; i < campos_.size(); ++i) roles[Qt::UserRole + i] = campos_[i].toUtf8();
  return roles;
}

QVariant TableModel::valor(int fila, const QString& campo) const {
  int i = static_cast<int>(campos_.indexOf(campo));
  if (i < 0) return {};
  return data(index(fila), Qt::UserRole + i);
}

QVariantMap TableModel::fila(int fila) const {
  QVariantMap out;
  if (fila < 0 || fila >= filas()) return out;
  // A variant row shorter than campos_ yields a map with only the fields it holds.
  const qsizetype hay = en_texto_ ? textos_.campos() : filas_[static_cast<size_t>(fila)].size();
  for (int i = 0; i < campos_.size() && i < hay; ++i) out[campos_[i]] = celda(fila, i);
  return out;
}

QVariantList TableModel::columnasQml() const {
  QVariantList out;
  for (size_t k = 0; k < columnas_.size(); ++k) {
    const Columna& c = columnas_[k];
    out.push_back(QVariantMap{{"titulo", c.titulo},
                              {"rol", c.rol},
                              {"tipo", c.tipo},
                              {"ancho", c.ancho},
                              {"muestra", c.muestra.isEmpty() ? muestras_[k] : c.muestra},
                              {"relleno", c.relleno},
                              {"recortable", c.recortable},
                              {"objeto", c.objeto},
                              {"resaltada", c.resaltada}});
  }
  return out;
}

void TableModel::recalcular_muestras() {
  bool cambio = false;
  for (size_t k = 0; k < columnas_.size(); ++k) {
    const Columna& c = columnas_[k];
    // Columns with a fixed width or their own sample are not measured; their muestras_ entry stays
    // empty and columnasQml uses c.muestra.
    if (c.ancho > 0 || !c.muestra.isEmpty()) continue;
    int i = static_cast<int>(campos_.indexOf(c.rol));
    if (i < 0) continue;
    // The widest text is nearly always the longest one; the table measures it with its font.
    QString larga;
    if (en_texto_) {
      // Measured on the bytes, so that only the winner becomes a QString.
      int mejor = -1;
      qsizetype largo = 0;
      for (int r = 0; i < textos_.campos() && r < textos_.filas(); ++r) {
        const qsizetype n = unidades_utf16(textos_.campo(r, i));
        if (n > largo) {
          largo = n;
          mejor = r;
        }
      }
      // Only when some row has non-empty text in that field; otherwise the sample is empty.
      if (mejor >= 0) larga = celda(mejor, i).toString();
    } else {
      for (const auto& f : filas_) {
        QString t = i < f.size() ? f[i].toString() : QString();
        if (t.size() > larga.size()) larga = t;
      }
    }
    // columnasChanged is emitted only when some sample actually changed, so row updates that leave
    // the longest texts alone do not re-lay the columns.
    if (muestras_[k] != larga) {
      muestras_[k] = larga;
      cambio = true;
    }
  }
  if (cambio) emit columnasChanged();
}

QVariant TableModel::clave(const QVariantList& fila, int r) const {
  // Without an "id" field the key is the place itself, so every common row matches and rows are
  // compared only by content.
  if (campo_clave_ < 0) return r;
  return campo_clave_ < fila.size() ? fila[campo_clave_] : QVariant();
}

template <class Asignar>
void TableModel::reemplazar_todo(Asignar&& asignar, int antes) {
  // Reset first, then the samples are measured on the new rows, then filasChanged only if the
  // count differs.
  beginResetModel();
  asignar();
  endResetModel();
  recalcular_muestras();
  if (antes != filas()) emit filasChanged();
}

void TableModel::set_filas(std::vector<QVariantList> filas) {
  const int antes = this->filas();
  const int despues = static_cast<int>(filas.size());
  // Going from packed texts back to variants always resets, since the two forms cannot be compared
  // row by row.
  if (en_texto_) {
    reemplazar_todo(
        [&] {
          filas_ = std::move(filas);
          textos_ = FilasTexto(static_cast<int>(campos_.size()));
          en_texto_ = false;
        },
        antes);
    return;
  }
  const int comunes = std::min(antes, despues);
  // The rows that keep their key in their place are updated there. When rows also differ beyond
  // those, the table was replaced by another one (another account, another search): one reset
  // rather than a signal for each of thousands of rows.
  int mismas = 0;
  // Length of the leading run of rows whose keys agree place by place.
  while (mismas < comunes && clave(filas_[static_cast<size_t>(mismas)], mismas) ==
                                 clave(filas[static_cast<size_t>(mismas)], mismas))
    ++mismas;
  if (mismas < comunes) {
    reemplazar_todo([&] { filas_ = std::move(filas); }, antes);
    return;
  }
  for (int r = 0; r < comunes; ++r) {
    auto& actual = filas_[static_cast<size_t>(r)];
    auto& nueva = filas[static_cast<size_t>(r)];
    // Identical rows emit nothing, so delegates showing them keep their state.
    if (actual == nueva) continue;
    actual = std::move(nueva);
    emit dataChanged(index(r), index(r));
  }
  if (despues < antes) {
    beginRemoveRows(QModelIndex(), despues, antes - 1);
    filas_.resize(static_cast<size_t>(despues));
    endRemoveRows();
  } else if (despues > antes) {
    beginInsertRows(QModelIndex(), antes, despues - 1);
    for (int r = antes; r < despues; ++r) filas_.push_back(std::move(filas[static_cast<size_t>(r)]));
    endInsertRows();
  }
  recalcular_muestras();
  if (antes != despues) emit filasChanged();
}

void TableModel::set_filas(FilasTexto filas) {
  const int antes = this->filas();
  const int despues = filas.filas();
  const auto reemplazar = [&] {
    reemplazar_todo(
        [&] {
          textos_ = std::move(filas);
          filas_.clear();
          en_texto_ = true;
        },
        antes);
  };
  // A switch from variants, or a different number of fields, cannot be compared and resets.
  if (!en_texto_ || filas.campos() != textos_.campos()) return reemplazar();
  const int comunes = std::min(antes, despues);
  const bool por_clave = campo_clave_ >= 0 && campo_clave_ < filas.campos();
  // Without a usable key field only the contents are compared below.
  for (int r = 0; por_clave && r < comunes; ++r)
    if (textos_.campo(r, campo_clave_) != filas.campo(r, campo_clave_)) return reemplazar();

  // The changed rows in runs of neighbours: one signal for each run, since a whole account's movements
  // may change state at once.
  std::vector<std::pair<int, int>> cambios;
  for (int r = 0; r < comunes; ++r) {
    if (misma_fila(textos_, filas, r)) continue;
    if (!cambios.empty() && cambios.back().second == r - 1)
      cambios.back().second = r;
    else
      cambios.emplace_back(r, r);
  }
  if (despues < antes) {
    beginRemoveRows(QModelIndex(), despues, antes - 1);
    // The whole buffer replaces every row at once inside the remove or insert bracket; the rows
    // kept already hold their new content when dataChanged follows.
    textos_ = std::move(filas);
    endRemoveRows();
  } else if (despues > antes) {
    beginInsertRows(QModelIndex(), antes, despues - 1);
    textos_ = std::move(filas);
    endInsertRows();
  } else {
    textos_ = std::move(filas);
  }
  // Every run lies below comunes, so its indexes are valid in the new rows too.
  for (const auto& [desde, hasta] : cambios) emit dataChanged(index(desde), index(hasta));
  recalcular_muestras();
  if (antes != despues) emit filasChanged();
}

QVariantMap TableModel::repartir(const QVariantList& naturales, int disponible) const {
  std::vector<int> n;
  std::vector<bool> relleno, recortable;
  for (int i = 0; i < naturales.size(); ++i) {
    // Fractional measured widths are rounded up so that text is not cut by truncation.
    n.push_back(static_cast<int>(std::ceil(naturales[i].toDouble())));
    // Widths beyond the declared columns are neither filled nor trimmed.
    bool hay = i < static_cast<int>(columnas_.size());
    relleno.push_back(hay && columnas_[static_cast<size_t>(i)].relleno);
    recortable.push_back(hay && columnas_[static_cast<size_t>(i)].recortable);
  }
  Reparto r = table_model::repartir(n, relleno, recortable, disponible);
  QVariantList anchos;
  for (int a : r.anchos) anchos.push_back(a);
  return QVariantMap{{"anchos", anchos}, {"separacion", r.separacion}};
}

}  // namespace orvanta::table_model
