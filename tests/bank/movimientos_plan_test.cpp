// The reconciliation view's movement list, as the service runs it, against a real database: an
// account's movements must not be sorted before the first is shown.

#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/core/bank/reconciliation_service.h"
#include "app/core/data/db.h"
#include "tests/support/test_support.h"

namespace orvanta {
namespace {

TEST(QueryPlans, AnAccountsMovementsInDateOrderGoThroughItsIndex) {
  test::TempDatabase tmp;
  auto session = db::get_session();
  SQLite::Statement st(session.db(), "EXPLAIN QUERY PLAN SELECT id FROM bank_movements " +
                                         reconciliation_service::clausula_movimientos(true));
  std::string text;
  bool uses = false;
  while (st.executeStep()) {
    const std::string l = st.getColumn(3).getString();
    text += "\n  " + l;
    uses = uses || l.find("ix_bank_movements_account_date (bank_account_id=?)") != std::string::npos;
    EXPECT_NE(l, "SCAN bank_movements") << text;
    EXPECT_EQ(l.find("TEMP B-TREE"), std::string::npos) << text;
  }
  EXPECT_TRUE(uses) << "expected ix_bank_movements_account_date in" << text;
}

}  // namespace
}  // namespace orvanta
