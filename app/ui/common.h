#pragma once

// Colours, icons and small helpers that every view shares. The QML components of the same names
// (SemaforoBadge, KpiCard, SectionTitle, Card) read these tables through the `Common` singleton.

#include <QtQml/qqmlregistration.h>

#include <QColor>
#include <QObject>
#include <QQuickItem>
#include <QString>
#include <map>
#include <optional>
#include <string>

namespace orvanta::common {

// Semáforo value -> colour (hex RGB) and Material icon (ligature name of the Material Icons font).
extern const std::map<std::string, std::string> SEMAFORO_COLORS;
extern const std::map<std::string, std::string> SEMAFORO_ICONS;
// The five values in the order every view lists them.
inline constexpr const char* SEMAFORO_ORDER[] = {"verde", "amarillo", "rojo", "gris", "pendiente"};

inline constexpr const char* COLOR_FUERA_DE_TABLA = "#9e9e9e";
inline constexpr const char* ICONO_FUERA_DE_TABLA = "help";

// Colour and icon of a semáforo badge; values outside the five get the grey circle with "help".
std::string semaforo_color(const std::string& value);
std::string semaforo_icon(const std::string& value);

// Where a document's semáforo came from, as the tables show it: "Servicio SAT", "Metadatos SAT",
// "Lista 69-B"; empty when nothing set it (or for a value this version does not know).
std::string texto_origen_semaforo(const std::optional<std::string>& origen);

// The border of cards: the same side all round.
struct Borde {
  int width = 1;
  std::string color = "#e0e0e0";
};
Borde borde(int width = 1, const std::string& color = "#e0e0e0");

// The line every view shows for a failure it reports itself: "❌ Error: {error}".
std::string texto_error(const std::string& error);

// Asks the scene graph to redraw `item`. An item that is not (yet) part of a window is left alone:
// views call this while they are being built as well as later.
void safe_update(QQuickItem* item);

// Brand colours and the Material 3 roles of the light scheme seeded with the brand green.
namespace theme {
inline constexpr const char* PRIMARY = "#0b6e4f";
inline constexpr const char* SUCCESS = "#2e7d32";
inline constexpr const char* ERROR = "#c62828";
inline constexpr const char* WARNING = "#f9a825";
inline constexpr const char* INFO = "#1565c0";
// The batches' counter on the dashboard.
inline constexpr const char* TERTIARY = "#6a1b9a";
// A message about work in progress.
inline constexpr const char* EN_CURSO = "#374151";
inline constexpr const char* SURFACE = "#f5fbf6";
inline constexpr const char* SURFACE_CONTAINER = "#e9efea";
inline constexpr const char* SECONDARY_CONTAINER = "#cee9db";
inline constexpr const char* ON_SECONDARY_CONTAINER = "#082017";
inline constexpr const char* ON_SURFACE = "#171d1a";
inline constexpr const char* ON_SURFACE_VARIANT = "#404943";
inline constexpr const char* OUTLINE_VARIANT = "#bfc9c1";
// The notice at the foot of the window: dark on the light scheme.
inline constexpr const char* INVERSE_SURFACE = "#2c322e";
inline constexpr const char* INVERSE_ON_SURFACE = "#ecf2ed";
inline constexpr const char* INVERSE_PRIMARY = "#8bd6b2";
}  // namespace theme

// The tables and helpers as seen from QML: the singleton `Common` of the module.
class CommonQml : public QObject {
  Q_OBJECT
  QML_NAMED_ELEMENT(Common)
  QML_SINGLETON
  Q_PROPERTY(QColor primary READ primary CONSTANT)
  Q_PROPERTY(QColor success READ success CONSTANT)
  Q_PROPERTY(QColor error READ error CONSTANT)
  Q_PROPERTY(QColor warning READ warning CONSTANT)
  Q_PROPERTY(QColor info READ info CONSTANT)
  Q_PROPERTY(QColor surface READ surface CONSTANT)
  Q_PROPERTY(QColor surfaceContainer READ surfaceContainer CONSTANT)
  Q_PROPERTY(QColor secondaryContainer READ secondaryContainer CONSTANT)
  Q_PROPERTY(QColor onSecondaryContainer READ onSecondaryContainer CONSTANT)
  Q_PROPERTY(QColor onSurface READ onSurface CONSTANT)
  Q_PROPERTY(QColor onSurfaceVariant READ onSurfaceVariant CONSTANT)
  Q_PROPERTY(QColor outlineVariant READ outlineVariant CONSTANT)
  Q_PROPERTY(QColor inverseSurface READ inverseSurface CONSTANT)
  Q_PROPERTY(QColor inverseOnSurface READ inverseOnSurface CONSTANT)
  Q_PROPERTY(QColor inversePrimary READ inversePrimary CONSTANT)
  Q_PROPERTY(int bordeWidth READ bordeWidth CONSTANT)
  Q_PROPERTY(QColor bordeColor READ bordeColor CONSTANT)
  Q_PROPERTY(QString iconFont READ iconFont CONSTANT)

 public:
  using QObject::QObject;
  static QColor primary() { return QColor(theme::PRIMARY); }
  static QColor success() { return QColor(theme::SUCCESS); }
  static QColor error() { return QColor(theme::ERROR); }
  static QColor warning() { return QColor(theme::WARNING); }
  static QColor info() { return QColor(theme::INFO); }
  static QColor surface() { return QColor(theme::SURFACE); }
  static QColor surfaceContainer() { return QColor(theme::SURFACE_CONTAINER); }
  static QColor secondaryContainer() { return QColor(theme::SECONDARY_CONTAINER); }
  static QColor onSecondaryContainer() { return QColor(theme::ON_SECONDARY_CONTAINER); }
  static QColor onSurface() { return QColor(theme::ON_SURFACE); }
  static QColor onSurfaceVariant() { return QColor(theme::ON_SURFACE_VARIANT); }
  static QColor outlineVariant() { return QColor(theme::OUTLINE_VARIANT); }
  static QColor inverseSurface() { return QColor(theme::INVERSE_SURFACE); }
  static QColor inverseOnSurface() { return QColor(theme::INVERSE_ON_SURFACE); }
  static QColor inversePrimary() { return QColor(theme::INVERSE_PRIMARY); }
  static int bordeWidth() { return borde().width; }
  static QColor bordeColor() { return QColor(QString::fromStdString(borde().color)); }
  static QString iconFont() { return QStringLiteral("Material Icons"); }

  Q_INVOKABLE static QColor semaforoColor(const QString& value);
  Q_INVOKABLE static QString semaforoIcon(const QString& value);
  Q_INVOKABLE static void safeUpdate(QQuickItem* item) { safe_update(item); }
};

}  // namespace orvanta::common
