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
  for (const auto& c : cases)
    test::expect_indexed_plan(session.db(), c.name, c.sql, c.required,
                              {"cfdi_documents", "validation_batches"});
}

}  // namespace
}  // namespace orvanta
