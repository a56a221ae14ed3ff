#pragma once

// The "Importar" destination: pick CFDI XML files or a folder of them, import them as a batch, validate
// batches with SAT.

#include <QObject>
#include <QPointer>
#include <QQmlParserStatus>
#include <QString>
#include <QStringList>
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
// "Validar lote" is offered for a batch its import no longer fills ("processing") that has documents
// pending or failed.
bool validar_habilitado(const std::string& status, bool por_validar);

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

inline constexpr const char* TEXTO_BUSCANDO_CARPETA = "Buscando archivos XML en la carpeta...";
inline constexpr const char* TEXTO_CARPETA_VACIA = "La carpeta no contiene archivos XML.";
// "Importación cancelada: {hechos} de {total} archivos procesados ({insertados} importados)."
std::string texto_importacion_cancelada(const import_service::ImportResult& r);
// The result line of an import: the counts, or what a cancelled one kept.
std::string linea_importacion(const import_service::ImportResult& r);
// The failed files listed under the result line, as the import words them. At most
// MAX_FALLOS_LISTADOS, then "y {n} más" for the rest: none goes unsaid.
inline constexpr std::size_t MAX_FALLOS_LISTADOS = 200;
std::vector<std::string> lineas_fallos(const import_service::ImportResult& r);
// "Validación cancelada: {validados} de {total} documentos validados."
std::string texto_validacion_cancelada(const validation_service::ValidationStats& s);
std::string texto_sin_conexion(const std::string& motivo);  // "❌ No se pudo contactar al SAT: …"
// The result line of a validation run: SAT not reached, cancelled, or the counts.
std::string linea_validacion(const validation_service::ValidationStats& s);

// What a job leaves in the view: the result line and the failures listed under it.
struct Resultado {
  std::string linea;
  std::vector<std::string> fallos;
};

class ImportViewModel : public orvanta::view_model::ViewModel, public QQmlParserStatus {
  Q_OBJECT
  QML_ELEMENT
  Q_INTERFACES(QQmlParserStatus)
  Q_PROPERTY(QVariantList lotes READ lotes NOTIFY lotesChanged)
  Q_PROPERTY(bool fallo READ fallo NOTIFY lotesChanged)
  // The failed files of the last import, each "{file}: {kind}: {message}".
  Q_PROPERTY(QStringList fallos READ fallos NOTIFY fallosChanged)

 public:
  explicit ImportViewModel(QObject* parent = nullptr);
  void classBegin() override {}
  // Fills the list, and shows the outcome of the job whose end asked for this instance to be built.
  void componentComplete() override;

  QVariantList lotes() const { return lotes_; }
  bool fallo() const { return fallo_; }
  QStringList fallos() const { return fallos_; }

  // Fills the batch list again from the database.
  void refrescar_lotes();
  Q_INVOKABLE void refrescarLotes() { refrescar_lotes(); }
  // What the file picker returns: local files to import as one batch; none (cancelled) does nothing.
  Q_INVOKABLE void importar(const QList<QUrl>& archivos);
  // What the folder picker returns: the folder's XML files (listed off the UI thread) imported as one
  // batch; a folder without any says so and makes no batch.
  Q_INVOKABLE void importarCarpeta(const QUrl& carpeta);
  // Imports the files as one batch on a worker thread, files done/total shown and cancellable, then
  // shows the outcome with the failed files and re-reads the list.
  void importar_rutas(const std::vector<std::string>& rutas);
  // Validates one batch against SAT on a worker thread, documents done/total shown and cancellable,
  // then the same as an import.
  Q_INVOKABLE void validar(const QString& batch_id);
  // The end of either job, on the UI thread: the outcome in the label, the bar hidden, the list re-read.
  void fin_de_trabajo(const QString& linea, const QStringList& fallos = {});

 signals:
  void lotesChanged();
  void fallosChanged();

 protected:
  void set_fallos(const QStringList& fallos);

  QVariantList lotes_;
  bool fallo_ = false;
  QStringList fallos_;
};

}  // namespace orvanta::import_view
