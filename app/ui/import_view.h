#pragma once

// The "Importar" destination: pick CFDI XML files, import them as a batch, validate batches with SAT.

#include <QObject>
#include <QPointer>
#include <QQmlParserStatus>
#include <QString>
#include <QUrl>
#include <QVariantList>
#include <cstdint>
#include <string>
#include <vector>

#include "app/core/cfdi/import_service.h"
#include "app/core/data/models.h"
#include "app/core/validation/validation_service.h"
#include "app/ui/main_window.h"
#include "app/ui/view_model.h"

namespace orvanta::import_view {

inline constexpr int LOTES_RECIENTES = 15;

// "Lote " and the first 8 characters of the id when the batch has no name.
std::string nombre_lote(const models::ValidationBatch& b);
// "{total} docs · {ok} ok · {err} err · {status}"
std::string detalle_lote(const models::ValidationBatch& b);
// "Validar lote" is offered for a completed batch that still has pending documents.
bool validar_habilitado(const std::string& status, bool lote_validado);

struct EntradaLote {
  std::string id;
  std::string nombre;
  std::string detalle;
  bool validar_habilitado = false;
};
// The LOTES_RECIENTES batches with the latest created_at, newest first.
std::vector<EntradaLote> lotes_recientes();

std::string nombre_importacion(std::size_t archivos);  // "Importación manual ({n} XML)"
std::string texto_importando(std::size_t archivos);    // "Importando {n} XML..."
// "✅ {insertados} importados · {duplicados} duplicados · {errores} errores"
std::string texto_resultado_importacion(const import_service::ImportResult& r);
inline constexpr const char* TEXTO_VALIDANDO = "Validando contra el SAT...";
// "✅ {validados} validados · semáforos: V={verde} A={amarillo} R={rojo} G={gris}"
std::string texto_resultado_validacion(const validation_service::ValidationStats& s);
std::string texto_error_validacion(const std::string& error);  // "❌ Error validando: …"

class ImportViewModel : public orvanta::view_model::ViewModel, public QQmlParserStatus {
  Q_OBJECT
  QML_ELEMENT
  Q_INTERFACES(QQmlParserStatus)
  Q_PROPERTY(QVariantList lotes READ lotes NOTIFY lotesChanged)
  Q_PROPERTY(bool fallo READ fallo NOTIFY lotesChanged)

 public:
  explicit ImportViewModel(QObject* parent = nullptr);
  void classBegin() override {}
  void componentComplete() override { refrescar_lotes(); }

  QVariantList lotes() const { return lotes_; }
  bool fallo() const { return fallo_; }

  // Fills the batch list again from the database.
  void refrescar_lotes();
  Q_INVOKABLE void refrescarLotes() { refrescar_lotes(); }
  // What the file picker returns: local files to import as one batch; none (cancelled) does nothing.
  Q_INVOKABLE void importar(const QList<QUrl>& archivos);
  // Imports the files on a worker thread, then shows the outcome and asks the window to repaint.
  void importar_rutas(const std::vector<std::string>& rutas);
  // Validates one batch against SAT on a worker thread, then the same as an import.
  Q_INVOKABLE void validar(const QString& batch_id);
  // The end of either job, on the UI thread: the outcome in the label, the bar hidden, the list re-read.
  void fin_de_trabajo(const QString& linea);

 signals:
  void lotesChanged();

 protected:
  QVariantList lotes_;
  bool fallo_ = false;
};

}  // namespace orvanta::import_view
