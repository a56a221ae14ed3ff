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
  test::expect_indexed_plan(
      session.db(), "an account's movements",
      "SELECT id FROM bank_movements " + reconciliation_service::clausula_movimientos(true),
      "ix_bank_movements_account_date (bank_account_id=?)", {"bank_movements"});
}

}  // namespace
}  // namespace orvanta
