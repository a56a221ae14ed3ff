/*
 * Implements the shared semáforo tables and small helpers. Semáforo values map to a colour and an
 * icon name with fixed fallbacks for anything else, origin codes map to display labels, and
 * CommonQml's invokables run the same lookups for QML by converting between QString and
 * std::string.
 */
#include "app/ui/common.h"

#include <QQuickItem>

#include "app/core/metadatos/metadatos_service.h"

namespace orvanta::common {

const std::map<std::string, std::string> SEMAFORO_COLORS = {
    {"verde", "#2e7d32"}, {"amarillo", "#f9a825"},  {"rojo", "#c62828"},
    {"gris", "#757575"},  {"pendiente", "#9e9e9e"},
};

const std::map<std::string, std::string> SEMAFORO_ICONS = {
    {"verde", "check_circle"}, {"amarillo", "warning"},          {"rojo", "cancel"},
    {"gris", "help_outline"},  {"pendiente", "hourglass_empty"},
};

std::string semaforo_color(const std::string& value) {
  auto it = SEMAFORO_COLORS.find(value);
  // Lookups match exactly, so "Verde" gets COLOR_FUERA_DE_TABLA.
  return it == SEMAFORO_COLORS.end() ? COLOR_FUERA_DE_TABLA : it->second;
}

std::string semaforo_icon(const std::string& value) {
  auto it = SEMAFORO_ICONS.find(value);
  return it == SEMAFORO_ICONS.end() ? ICONO_FUERA_DE_TABLA : it->second;
}

std::string texto_error(const std::string& error) { return "❌ Error: " + error; }

std::string texto_origen_semaforo(const std::optional<std::string>& origen) {
  // A missing origin and an unknown code both give an empty label.
  if (!origen) return "";
  if (*origen == metadatos::ORIGEN_SERVICIO) return "Servicio SAT";
  if (*origen == metadatos::ORIGEN_METADATOS) return "Metadatos SAT";
  if (*origen == metadatos::ORIGEN_LISTA_69B) return "Lista 69-B";
  return "";
}

Borde borde(int width, const std::string& color) { return Borde{width, color}; }

void safe_update(QQuickItem* item) {
  // Items not in a window are skipped; update() is asked only of items that draw content, while
  // polish() is asked of every item so its layout is redone.
  if (item == nullptr || item->window() == nullptr) return;
  if (item->flags() & QQuickItem::ItemHasContents) item->update();
  item->polish();
}

QColor CommonQml::semaforoColor(const QString& value) {
  return QColor(QString::fromStdString(semaforo_color(value.toStdString())));
}

QString CommonQml::semaforoIcon(const QString& value) {
  return QString::fromStdString(semaforo_icon(value.toStdString()));
}

}  // namespace orvanta::common
