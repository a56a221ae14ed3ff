// The batch list's statements, as the validation service runs them, against a real database: many
// batches and their documents must not make the list read a whole table for a handful of rows.

#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/core/data/db.h"
#include "app/core/validation/validation_service.h"
#include "tests/support/test_support.h"

namespace orvanta {
namespace {

using test::plan_text;
using test::query_plan;

TEST(QueryPlans, NoStatementOfTheBatchListReadsAWholeTable) {
  struct Case {
    const char* name;
    std::string sql;
    const char* required;  // the index the plan must go through
  };
  const Case cases[] = {
      {"the latest batches", validation_service::sql_lotes_recientes(), "ix_validation_batches_created_at"},
      {"a pending document of a batch", validation_service::SQL_LOTE_PENDIENTE,
       "ix_cfdi_documents_batch_id_status (batch_id=? AND status=?)"},
  };
  test::TempDatabase tmp;
  auto session = db::get_session();
  const char* tables[] = {"cfdi_documents", "validation_batches"};
  for (const auto& c : cases) {
    const auto lines = query_plan(session.db(), c.sql);
    ASSERT_FALSE(lines.empty()) << c.name;
    bool uses = false;
    for (const auto& l : lines) {
      uses = uses || l.find(c.required) != std::string::npos;
      // A bare "SCAN t" reads every row of t; sorting them means reading them all before the first.
      for (const char* t : tables) EXPECT_NE(l, std::string("SCAN ") + t) << c.name << plan_text(lines);
      EXPECT_EQ(l.find("TEMP B-TREE"), std::string::npos) << c.name << plan_text(lines);
    }
    EXPECT_TRUE(uses) << c.name << ": expected " << c.required << " in" << plan_text(lines);
  }
}

}  // namespace
}  // namespace orvanta
