#include "app/ui/import_view.h"

#include <QVariantMap>

#include "app/core/base/log.h"
#include "app/ui/main_window.h"

namespace orvanta::import_view {
namespace {

using view_model::qs;

log::Logger logger() { return log::get("app.ui.import_view"); }

}  // namespace

std::string nombre_lote(const models::ValidationBatch& b) {
  if (b.name && !b.name->empty()) return *b.name;
  return "Lote " + b.id.substr(0, 8);
}

std::string detalle_lote(const models::ValidationBatch& b) {
  return std::to_string(b.total_documents) + " docs · " + std::to_string(b.success_count) + " ok · " +
         std::to_string(b.error_count) + " err · " + b.status;
}

bool validar_habilitado(const std::string& status, bool validado) {
  return status == "completed" && !validado;
}

std::vector<EntradaLote> lotes_recientes() {
  std::vector<EntradaLote> out;
  for (const auto& r : validation_service::lotes_recientes(LOTES_RECIENTES)) {
    EntradaLote e;
    e.id = r.lote.id;
    e.nombre = nombre_lote(r.lote);
    e.detalle = detalle_lote(r.lote);
    e.validar_habilitado = validar_habilitado(r.lote.status, r.validado);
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

ImportViewModel::ImportViewModel(QObject* parent) : ViewModel(parent) {}

namespace {

// The end of both jobs, on the UI thread: the outcome in the label (while this view still exists),
// the bar hidden, the list read again; the outcome also as a notice of the window, because the
// repaint that follows replaces this view and its label with a fresh one.
void terminar(ImportViewModel* vista, main_window::MainWindowModel* ventana, const std::string& linea) {
  QString texto = qs(linea);
  if (vista) vista->fin_de_trabajo(texto);
  if (ventana) {
    ventana->mostrarAviso(texto);
    ventana->refrescar();
  }
}

}  // namespace

void ImportViewModel::importar(const QList<QUrl>& archivos) {
  std::vector<std::string> rutas;
  for (const QUrl& url : archivos) {
    QString local = url.toLocalFile();
    if (!local.isEmpty()) rutas.push_back(local.toStdString());
  }
  importar_rutas(rutas);
}

void ImportViewModel::importar_rutas(const std::vector<std::string>& rutas) {
  if (rutas.empty() || !ventana_) return;
  set_progreso(true);
  set_mensaje(qs(texto_importando(rutas.size())));
  QPointer<main_window::MainWindowModel> ventana(ventana_);
  run_job(
      this,
      [rutas] {
        try {
          import_service::ImportOptions opciones;
          opciones.batch_name = nombre_importacion(rutas.size());
          std::vector<import_service::Archivo> archivos(rutas.begin(), rutas.end());
          return texto_resultado_importacion(import_service::importar_xml(archivos, opciones));
        } catch (const std::exception& e) {
          log::exception(logger(), "No se pudo importar.", e);
          return common::texto_error(e.what());
        }
      },
      [ventana](const std::string& linea, ImportViewModel* vista) { terminar(vista, ventana, linea); });
}

void ImportViewModel::validar(const QString& batch_id) {
  if (!ventana_) return;
  set_mensaje(QString::fromUtf8(TEXTO_VALIDANDO));
  set_progreso(true);
  QPointer<main_window::MainWindowModel> ventana(ventana_);
  sat_validator::Options consulta = ventana_->consulta_sat();
  std::string id = batch_id.toStdString();
  run_job(
      this,
      [id, consulta] {
        try {
          return texto_resultado_validacion(validation_service::validar_lote(id, consulta));
        } catch (const std::exception& e) {
          log::exception(logger(), "No se pudo validar el lote.", e);
          return texto_error_validacion(e.what());
        }
      },
      [ventana](const std::string& linea, ImportViewModel* vista) { terminar(vista, ventana, linea); });
}

void ImportViewModel::fin_de_trabajo(const QString& linea) {
  set_mensaje(linea);
  set_progreso(false);
  refrescar_lotes();
}

void ImportViewModel::refrescar_lotes() {
  QVariantList list;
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
    list.clear();
  }
  lotes_ = list;
  emit lotesChanged();
}

}  // namespace orvanta::import_view
