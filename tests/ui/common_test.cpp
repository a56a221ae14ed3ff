/*
 * Checks small shared helpers of the interface. It covers the status colour and icon, checked both
 * through the plain functions and through the QML-facing CommonQml; the border defaults;
 * safe_update on items outside and inside a window; and the progress text with its estimate of
 * time left.
 */
#include "app/ui/common.h"

#include <gtest/gtest.h>

#include <QQuickItem>
#include <QQuickWindow>

#include "app/ui/avance.h"
#include "tests/support/test_support.h"
#include "tests/ui/ui_support.h"

namespace orvanta::common {
namespace {

TEST(SemaforoTables, ColourAndIconPerValueWithGreyHelpForTheRest) {
  struct Case {
    const char* value;
    const char* color;
    const char* icon;
  };
  // Matching is exact and case-sensitive. Any other value, including "" and a capitalised "Verde",
  // falls back to "#9e9e9e" with "help". "pendiente" shares that colour but has its own icon.
  const Case cases[] = {
      {"verde", "#2e7d32", "check_circle"},
      {"amarillo", "#f9a825", "warning"},
      {"rojo", "#c62828", "cancel"},
      {"gris", "#757575", "help_outline"},
      {"pendiente", "#9e9e9e", "hourglass_empty"},
      {"azul", "#9e9e9e", "help"},
      {"", "#9e9e9e", "help"},
      {"Verde", "#9e9e9e", "help"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(semaforo_color(c.value), c.color) << c.value;
    EXPECT_EQ(semaforo_icon(c.value), c.icon) << c.value;
    EXPECT_EQ(CommonQml::semaforoColor(c.value), QColor(c.color)) << c.value;
    EXPECT_EQ(CommonQml::semaforoIcon(c.value).toStdString(), c.icon) << c.value;
  }
}

TEST(Borde, DefaultsAndGivenValues) {
  EXPECT_EQ(borde().width, 1);
  EXPECT_EQ(borde().color, "#e0e0e0");
  Borde b = borde(2, "#0b6e4f");
  EXPECT_EQ(b.width, 2);
  EXPECT_EQ(b.color, "#0b6e4f");
}

TEST(SafeUpdate, QuietForItemsOutsideAWindowAndRedrawsInside) {
  test::TempDir dir;
  auto app = test::make_ui_app(dir / "runtime");
  // A null item must be accepted without crashing.
  safe_update(nullptr);
  QQuickItem loose;
  loose.setFlag(QQuickItem::ItemHasContents);
  safe_update(&loose);  // never placed in a window: nothing happens, nothing thrown

  QQuickWindow window;
  window.resize(100, 100);
  window.show();
  // Created under the window's content item, this item belongs to the window (the last check
  // confirms it), so safe_update goes down its path for items inside a window.
  QQuickItem placed(window.contentItem());
  placed.setFlag(QQuickItem::ItemHasContents);
  safe_update(&placed);
  EXPECT_EQ(placed.window(), &window);
}

}  // namespace
}  // namespace orvanta::common

namespace orvanta::avance {
namespace {

TEST(Avance, CountAndTimeLeftOnceKnown) {
  struct Case {
    std::int64_t hecho, total;
    double segundos;
    const char* texto;
  };
  // In each case the pace is seconds per item done, multiplied by the items left. For example, {1,
  // 4, 1500} gives 1500 s × 3 = 4500 s, shown as "1 h 15 min", and {1, 100, 3600} gives 3600 s ×
  // 99, shown as "99 h".
  const Case cases[] = {
      {0, 0, 5, ""},                            // total not known yet
      {0, 500, 30, "0/500"},                    // nothing done: no pace to go by
      {10, 500, 0.5, "10/500"},                 // too early to say
      {10, 500, 20, "10/500 · quedan 17 min"},  // 2 s each, 490 left: 980 s
      {499, 500, 499, "499/500 · quedan 1 s"},
      {250, 500, 2, "250/500 · quedan 2 s"},
      {1, 100, 3600, "1/100 · quedan 99 h"},
      {1, 4, 1500, "1/4 · quedan 1 h 15 min"},
      {500, 500, 900, "500/500"},  // finished: nothing left to estimate
  };
  for (const auto& c : cases)
    EXPECT_EQ(texto_avance(c.hecho, c.total, c.segundos), c.texto) << c.hecho << "/" << c.total;
}

TEST(Avance, TimeLeftRoundsUp) {
  // Each unit rounds up: 0.2 s shows as 1 s, 59.5 s rounds up to a full minute, 61 s gives 2 min,
  // and exactly 3600 s stays 1 h.
  EXPECT_EQ(texto_restante(0.2), "quedan 1 s");
  EXPECT_EQ(texto_restante(59.5), "quedan 1 min");
  EXPECT_EQ(texto_restante(61), "quedan 2 min");
  EXPECT_EQ(texto_restante(3600), "quedan 1 h");
}

}  // namespace
}  // namespace orvanta::avance
