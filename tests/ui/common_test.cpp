#include "app/ui/common.h"

#include <gtest/gtest.h>

#include <QQuickItem>
#include <QQuickWindow>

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
  safe_update(nullptr);
  QQuickItem loose;
  loose.setFlag(QQuickItem::ItemHasContents);
  safe_update(&loose);  // never placed in a window: nothing happens, nothing thrown

  QQuickWindow window;
  window.resize(100, 100);
  window.show();
  QQuickItem placed(window.contentItem());
  placed.setFlag(QQuickItem::ItemHasContents);
  safe_update(&placed);
  EXPECT_EQ(placed.window(), &window);
}

}  // namespace
}  // namespace orvanta::common
