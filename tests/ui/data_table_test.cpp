// The shared table in the real window with a long list: only the rows in sight get delegates, also
// where the table is as tall as its rows and the view around it scrolls (the reconciliation view).

#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>
#include <gtest/gtest.h>

#include <QQuickItem>

#include "app/core/bank/reconciliation_service.h"
#include "app/core/data/db.h"
#include "tests/ui/ui_support.h"

namespace orvanta {
namespace {

constexpr int MOVIMIENTOS = 50000;

int count_prefixed(QQuickItem* root, const QString& prefix) {
  int n = root->objectName().startsWith(prefix) ? 1 : 0;
  for (QQuickItem* c : root->childItems()) n += count_prefixed(c, prefix);
  return n;
}

class LongTable : public test::WindowTest {
 protected:
  void SetUp() override {
    test::WindowTest::SetUp();
    const auto cuenta = reconciliation_service::crear_cuenta("Nómina", "Banco", "0123");
    auto session = db::get_session(db::Intent::Write);
    SQLite::Statement st(session.db(), R"sql(
      WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < ?)
      INSERT INTO bank_movements (id, bank_account_id, date, description, amount, type, currency,
                                  reconciliation_status, created_at)
      SELECT printf('mov-%05d', i), ?, date('2020-01-01', '+' || (i / 40) || ' days'),
             'Movimiento ' || i, printf('%d.00', i), 'debit', 'MXN', 'unreconciled', '2024-01-01T00:00:00'
      FROM n)sql");
    st.bind(1, MOVIMIENTOS);
    st.bind(2, cuenta.id);
    st.exec();
    session.commit();
  }

  // Every row delegate that exists, and whether the row `fila` is one of them and lies inside the
  // visible part of the scrolling view.
  int delegates() { return count_prefixed(view(), "fila_"); }
  bool in_sight(QQuickItem* flick, int fila) {
    QQuickItem* row = test::item_named(view(), QString("fila_%1").arg(fila));
    if (row == nullptr || !row->isVisible()) return false;
    const qreal top = row->mapToItem(flick, QPointF(0, 0)).y();
    return top >= 0 && top + row->height() <= flick->height();
  }
};

TEST_F(LongTable, OnlyTheRowsInSightHaveDelegatesWhileTheViewScrolls) {
  open();
  go(4);
  ASSERT_EQ(view_name(), "vista_conciliacion");
  ASSERT_TRUE(test::wait_until([&] { return test::item_named(view(), "fila_0") != nullptr; }));
  QQuickTest::qWaitForPolish(window());
  auto* rows = test::item_named(view(), "filas");
  ASSERT_NE(rows, nullptr);
  EXPECT_EQ(rows->property("count").toInt(), MOVIMIENTOS);
  auto* flick = view()->property("contentItem").value<QQuickItem*>();
  ASSERT_NE(flick, nullptr);
  ASSERT_GT(flick->property("contentHeight").toReal(), 44.0 * MOVIMIENTOS)
      << "the view is as tall as every row";

  // A screenful, and a few more kept ready: never the whole list.
  const int screenful = static_cast<int>(flick->height() / 44) + 1;
  EXPECT_GT(delegates(), 0);
  EXPECT_LE(delegates(), 3 * screenful + 20);

  // Scrolled to the middle and to the end: the rows shown there exist and sit in sight, and the count
  // stays that of a screenful.
  struct Stop {
    const char* name;
    qreal fraction;
  };
  for (const Stop& s : {Stop{"middle", 0.5}, Stop{"end", 1.0}}) {
    const qreal max = flick->property("contentHeight").toReal() - flick->height();
    flick->setProperty("contentY", max * s.fraction);
    QQuickTest::qWaitForPolish(window());
    QCoreApplication::processEvents();
    // The row at the middle of the viewport, from the table's top (its header is 40 high).
    const qreal middle = rows->parentItem()->mapFromItem(flick, QPointF(0, flick->height() / 2)).y() - 40;
    const int shown = std::min(MOVIMIENTOS - 1, static_cast<int>(middle / 44));
    EXPECT_TRUE(in_sight(flick, shown)) << s.name << ": row " << shown;
    EXPECT_LE(delegates(), 3 * screenful + 20) << s.name;
  }
  EXPECT_TRUE(in_sight(flick, MOVIMIENTOS - 1)) << "the last row at the end";
  EXPECT_EQ(test::text_of(test::item_named(test::item_named(view(), QString("fila_%1").arg(MOVIMIENTOS - 1)),
                                           "celda_descripcion")),
            "Movimiento 50000");
}

}  // namespace
}  // namespace orvanta
