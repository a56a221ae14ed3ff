#include "app/ui/import_view.h"

#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>

#include <QVariantMap>

#include "app/core/db.h"
#include "app/core/log.h"
#include "app/core/store.h"
#include "app/ui/main_window.h"

namespace orvanta::import_view {
namespace {

log::Logger logger() { return log::get("app.ui.import_view"); }
QString qs(const std::string& s) { return QString::fromStdString(s); }

bool lote_validado(SQLite::Database& db, const std::string& batch_id) {
  SQLite::Statement st(db, "SELECT COUNT(*) FROM cfdi_documents WHERE batch_id = ? AND status = 'pending'");
  st.bind(1, batch_id);
  st.executeStep();
  return st.getColumn(0).getInt64() == 0;
}

}  // namespace

std::string nombre_lote(const models::ValidationBatch& b) {
  if (b.name && !b.name->empty()) return *b.name;
  return "Lote " + b.id.substr(0, 8);
}

std::string detalle_lote(const models::ValidationBatch& b) {
  return std::to_string(b.total_documents) + " docs · " + std::to_string(b.success_count) + " ok · " +
         std::to_string(b.error_count) + " err · " + b.status;
}

bool _lote_validado(const std::string& batch_id) {
  auto session = db::get_session();
  return lote_validado(session.db(), batch_id);
}

bool validar_habilitado(const std::string& status, bool validado) { return status == "completed" && !validado; }

std::vector<EntradaLote> lotes_recientes() {
  auto session = db::get_session();
  auto batches = store::select<models::ValidationBatch>(session.db(), "ORDER BY created_at DESC LIMIT ?",
                                                        static_cast<int64_t>(LOTES_RECIENTES));
  std::vector<EntradaLote> out;
  for (const auto& b : batches) {
    EntradaLote e;
    e.id = b.id;
    e.nombre = nombre_lote(b);
    e.detalle = detalle_lote(b);
    // Only a completed batch needs the count of its pending documents.
    e.validar_habilitado = b.status == "completed" && validar_habilitado(b.status, lote_validado(session.db(), b.id));
    out.push_back(std::move(e));
  }
  return out;
}

std::string nombre_importacion(std::size_t archivos) {
  return "Importación manual (" + std::to_string(archivos) + " XML)";
}

std::string texto_importando(std::size_t archivos) { return "Importando " + std::to_string(archivos) + " XML..."; }

ImportViewModel::ImportViewModel(QObject* parent) : QObject(parent) {}

void ImportViewModel::setVentana(main_window::MainWindowModel* v) {
  if (ventana_ == v) return;
  ventana_ = v;
  emit ventanaChanged();
}

void ImportViewModel::set_resultado(const QString& text) {
  resultado_ = text;
  emit resultadoChanged();
}

void ImportViewModel::set_progreso(bool visible) {
  progreso_visible_ = visible;
  emit progresoChanged();
}

void ImportViewModel::_refrescar_lotes() {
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
