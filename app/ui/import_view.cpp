/*
 * Turns stored validation batches and import or validation results into the text the "Importar"
 * view shows, and runs imports and batch validations as background jobs. A folder pick lists its
 * XML files on a worker, then hands them back on the UI thread to importar_rutas. importar_rutas
 * and validar each run on a worker with a cancellable progress reporter and yield a Resultado.
 * terminar delivers it on the UI thread to the view, when it still exists, and to the window. The
 * window keeps the outcome as a dynamic property, which the instance built by the repaint reads
 * once in componentComplete.
 */
#include "app/ui/import_view.h"

#include <QVariantMap>
#include <algorithm>

#include "app/core/base/log.h"
#include "app/ui/main_window.h"

namespace orvanta::import_view {
namespace {

using view_model::qs;

log::Logger logger() { return log::get("app.ui.import_view"); }

}  // namespace

std::string nombre_lote(const models::ValidationBatch& b) {
  // An unnamed or empty-named batch falls back to a shortened id; substr stops at the end of a
  // shorter id, so an id "ab12" gives "Lote ab12".
  if (b.name && !b.name->empty()) return *b.name;
  return "Lote " + b.id.substr(0, 8);
}

std::string detalle_lote(const models::ValidationBatch& b) {
  return std::to_string(b.total_documents) + " docs · " + std::to_string(b.success_count) + " ok · " +
         std::to_string(b.error_count) + " err · " + b.status;
}

bool validar_habilitado(const std::string& status, bool por_validar) {
  // While a batch is still "processing" the button stays off even with documents pending, so a
  // validation never runs over a batch its import is still filling.
  return status != "processing" && por_validar;
}

std::vector<EntradaLote> lotes_recientes() {
  std::vector<EntradaLote> out;
  // Order and count are those validation_service returns; an exception from it is not caught here
  // but reaches refrescar_lotes.
  for (const auto& r : validation_service::lotes_recientes(LOTES_RECIENTES)) {
    EntradaLote e;
    e.id = r.lote.id;
    e.nombre = nombre_lote(r.lote);
    e.detalle = detalle_lote(r.lote);
    e.validar_habilitado = validar_habilitado(r.lote.status, r.por_validar);
    out.push_back(std::move(e));
  }
  return out;
}

std::string nombre_importacion(std::size_t archivos) {
  return "Importación manual (" + std::to_string(archivos) + " XML)";
}

std::string texto_importando(std::size_t archivos) {
  return "Importando " + std::to_string(archivos) + " XML...";
}

std::string texto_resultado_importacion(const import_service::ImportResult& r) {
  return "✅ " + std::to_string(r.insertados) + " importados · " + std::to_string(r.duplicados) +
         " duplicados · " + std::to_string(r.errores) + " errores";
}

std::string texto_resultado_validacion(const validation_service::ValidationStats& s) {
  return "✅ " + std::to_string(s.validados) +
         " validados · semáforos: V=" + std::to_string(s.semaforo("verde")) +
         " A=" + std::to_string(s.semaforo("amarillo")) + " R=" + std::to_string(s.semaforo("rojo")) +
         " G=" + std::to_string(s.semaforo("gris"));
}

std::string texto_error_validacion(const std::string& error) { return "❌ Error validando: " + error; }

std::string texto_importacion_cancelada(const import_service::ImportResult& r) {
  return "Importación cancelada: " + std::to_string(r.procesados()) + " de " +
         std::to_string(r.total_archivos) + " archivos procesados (" + std::to_string(r.insertados) +
         " importados).";
}

std::string linea_importacion(const import_service::ImportResult& r) {
  return r.cancelado ? texto_importacion_cancelada(r) : texto_resultado_importacion(r);
}

std::vector<std::string> lineas_fallos(const import_service::ImportResult& r) {
  std::vector<std::string> out(
      r.errores_detalle.begin(),
      r.errores_detalle.begin() +
          static_cast<std::ptrdiff_t>(std::min(r.errores_detalle.size(), MAX_FALLOS_LISTADOS)));
  // The unlisted count comes from r.errores, not from the size of errores_detalle, so failures
  // that got no detail line are counted too. With 250 errors and 200 lines kept: 200 lines plus "y
  // 50 más"; with 3 errors and 3 lines, no extra line.
  const auto callados = r.errores - static_cast<std::int64_t>(out.size());
  if (callados > 0) out.push_back("y " + std::to_string(callados) + " más");
  return out;
}

std::string texto_validacion_cancelada(const validation_service::ValidationStats& s) {
  return "Validación cancelada: " + std::to_string(s.validados) + " de " + std::to_string(s.total) +
         " documentos validados.";
}

std::string texto_sin_conexion(const std::string& motivo) {
  return "❌ No se pudo contactar al SAT: " + motivo;
}

std::string linea_validacion(const validation_service::ValidationStats& s) {
  // A missing SAT connection is reported before a cancellation, so a run that both lost SAT and
  // was stopped shows the connection failure.
  if (s.sin_conexion) return texto_sin_conexion(*s.sin_conexion);
  if (s.cancelado) return texto_validacion_cancelada(s);
  return texto_resultado_validacion(s);
}

ImportViewModel::ImportViewModel(QObject* parent) : ViewModel(parent) {}

namespace {

QStringList qs_list(const std::vector<std::string>& lineas) {
  QStringList out;
  for (const auto& l : lineas) out.push_back(qs(l));
  return out;
}

// Where a job's outcome waits, on the window, for the view instance the repaint builds: the repaint
// replaces the view that ran the job, and the failed files would go with it.
constexpr const char* RESULTADO_PENDIENTE = "resultadoImportacionPendiente";

// The end of both jobs, on the UI thread: the outcome in the label with the failures under it (while
// this view still exists) and kept for the fresh instance, the bar hidden, the list read again; the
// outcome also as a notice of the window, which outlives any view.
void terminar(ImportViewModel* vista, main_window::MainWindowModel* ventana, const Resultado& r) {
  const QString texto = qs(r.linea);
  const QStringList fallos = qs_list(r.fallos);
  if (vista) vista->fin_de_trabajo(texto, fallos);
  if (ventana) {
    ventana->mostrarAviso(texto);
    // The property is set before refrescar so the instance the repaint builds can already find the
    // outcome in its componentComplete.
    ventana->setProperty(RESULTADO_PENDIENTE, QVariantMap{{"linea", texto}, {"fallos", fallos}});
    ventana->refrescar();
  }
}

}  // namespace

void ImportViewModel::componentComplete() {
  refrescar_lotes();
  // Without a window there is nowhere a pending outcome could be kept, so only the list is filled.
  if (!ventana_) return;
  const QVariant pendiente = ventana_->property(RESULTADO_PENDIENTE);
  if (!pendiente.isValid()) return;
  // Shown once: a later visit to the view starts empty again.
  ventana_->setProperty(RESULTADO_PENDIENTE, QVariant());
  const QVariantMap r = pendiente.toMap();
  set_mensaje(r.value("linea").toString());
  set_fallos(r.value("fallos").toStringList());
}

void ImportViewModel::importar(const QList<QUrl>& archivos) {
  std::vector<std::string> rutas;
  for (const QUrl& url : archivos) {
    QString local = url.toLocalFile();
    // URLs that are not local files give an empty path and are skipped; if none is left,
    // importar_rutas returns without starting a job.
    if (!local.isEmpty()) rutas.push_back(local.toStdString());
  }
  importar_rutas(rutas);
}

void ImportViewModel::importarCarpeta(const QUrl& carpeta) {
  const std::string ruta = carpeta.toLocalFile().toStdString();
  // An empty path (picker cancelled or a non-local URL) or a view without a window starts nothing
  // and leaves the current message as it is.
  if (ruta.empty() || !ventana_) return;
  set_fallos({});
  set_progreso(true);
  set_mensaje(qs(TEXTO_BUSCANDO_CARPETA));
  struct Listado {
    std::vector<std::string> rutas;
    std::string error;
  };
  run_job(
      this,
      [ruta] {
        Listado l;
        try {
          l.rutas = import_service::listar_xml(ruta);
        } catch (const std::exception& e) {
          log::exception(logger(), "No se pudo leer la carpeta.", e);
          l.error = common::texto_error(e.what());
        }
        return l;
      },
      [](const Listado& l, ImportViewModel* vista) {
        // The view was destroyed while listing: the files are dropped and no import starts.
        if (!vista) return;
        if (!l.error.empty() || l.rutas.empty()) {
          vista->fin_de_trabajo(qs(l.error.empty() ? std::string(TEXTO_CARPETA_VACIA) : l.error));
          return;
        }
        // Back on the UI thread this starts a second job, the import itself, with its own progress
        // bar and cancel.
        vista->importar_rutas(l.rutas);
      });
}

void ImportViewModel::importar_rutas(const std::vector<std::string>& rutas) {
  if (rutas.empty() || !ventana_) return;
  set_fallos({});
  // The job captures reporte by value; its token and its progress callback both point at that
  // capture, which lives as long as importar_lote runs inside the job.
  avance::Reporte reporte = empezar_avance(true);
  set_mensaje(qs(texto_importando(rutas.size())));
  // The job's end may come after the window is gone; through the QPointer terminar then receives
  // null and skips the window.
  QPointer<main_window::MainWindowModel> ventana(ventana_);
  run_job(
      this,
      [rutas, reporte] {
        try {
          import_service::ImportOptions opciones;
          opciones.batch_name = nombre_importacion(rutas.size());
          opciones.cancel = &reporte.token();
          opciones.on_progress = [&reporte](std::int64_t hecho, std::int64_t total) {
            reporte(hecho, total);
          };
          // The import keeps no more detail lines than lineas_fallos lists; the rest are only
          // counted in r.errores.
          opciones.max_errores_detalle = MAX_FALLOS_LISTADOS;
          const std::vector<import_service::Archivo> archivos(rutas.begin(), rutas.end());
          const auto r = import_service::importar_lote(archivos, opciones);
          return Resultado{linea_importacion(r), lineas_fallos(r)};
        } catch (const std::exception& e) {
          log::exception(logger(), "No se pudo importar.", e);
          // A failed import shows the error text with no list of failed files.
          return Resultado{common::texto_error(e.what()), {}};
        }
      },
      [ventana](const Resultado& r, ImportViewModel* vista) { terminar(vista, ventana, r); });
}

void ImportViewModel::validar(const QString& batch_id) {
  if (!ventana_) return;
  set_fallos({});
  set_mensaje(QString::fromUtf8(TEXTO_VALIDANDO));
  avance::Reporte reporte = empezar_avance(true);
  QPointer<main_window::MainWindowModel> ventana(ventana_);
  // The SAT query options are read from the window here, on the UI thread, before the job starts,
  // not from the worker.
  sat_validator::Options consulta = ventana_->consulta_sat();
  std::string id = batch_id.toStdString();
  run_job(
      this,
      [id, consulta, reporte] {
        try {
          auto progreso = [&reporte](std::int64_t hecho, std::int64_t total) { reporte(hecho, total); };
          const auto stats = validation_service::validar_lote(id, consulta, progreso, &reporte.token());
          return Resultado{linea_validacion(stats), {}};
        } catch (const std::exception& e) {
          log::exception(logger(), "No se pudo validar el lote.", e);
          return Resultado{texto_error_validacion(e.what()), {}};
        }
      },
      [ventana](const Resultado& r, ImportViewModel* vista) { terminar(vista, ventana, r); });
}

void ImportViewModel::fin_de_trabajo(const QString& linea, const QStringList& fallos) {
  set_mensaje(linea);
  set_fallos(fallos);
  set_progreso(false);
  // The list is read again because the job may have added a batch or changed its counts and
  // status.
  refrescar_lotes();
}

void ImportViewModel::set_fallos(const QStringList& fallos) {
  // Signals only on a real change, so clearing an already empty list does not notify the view.
  if (fallos_ == fallos) return;
  fallos_ = fallos;
  emit fallosChanged();
}

void ImportViewModel::refrescar_lotes() {
  QVariantList list;
  // fallo_ is reset first so one failed read does not keep the view in its error state once a
  // later read succeeds.
  fallo_ = false;
  try {
    for (const auto& e : lotes_recientes()) {
      list.push_back(QVariantMap{{"id", qs(e.id)},
                                 {"nombre", qs(e.nombre)},
                                 {"detalle", qs(e.detalle)},
                                 {"validarHabilitado", e.validar_habilitado}});
    }
  } catch (const std::exception& e) {
    log::exception(logger(), "No se pudo leer la lista de lotes.", e);
    fallo_ = true;
    // On a failed read the partial list is dropped; the view shows the error state rather than
    // some of the batches. lotesChanged is emitted in both cases, which also notifies fallo.
    list.clear();
  }
  lotes_ = list;
  emit lotesChanged();
}

}  // namespace orvanta::import_view
