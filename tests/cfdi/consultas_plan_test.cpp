// The dashboard's statements, as the CFDI queries run them, against a real database: a firm's decade of
// documents must not make them read a whole table for a handful of rows.

#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/core/cfdi/consultas.h"
#include "app/core/data/db.h"
#include "tests/support/test_support.h"

namespace orvanta {
namespace {

using test::plan_text;
using test::query_plan;

TEST(QueryPlans, NoStatementOfTheDashboardReadsAWholeTable) {
  struct Case {
    const char* name;
    std::string sql;
    const char* required;  // the index the plan must go through
  };
  const Case cases[] = {
      {"the most recent documents", consultas::sql_documentos_recientes(), "ix_cfdi_documents_created_at"},
      {"documents counted", consultas::SQL_TOTAL_DOCS, "COVERING INDEX"},
      {"active RFCs counted", consultas::SQL_TOTAL_RFCS, "ix_rfcs_is_active (is_active=?)"},
      {"batches counted", consultas::SQL_TOTAL_LOTES, "COVERING INDEX"},
      {"documents counted by semáforo", consultas::SQL_POR_SEMAFORO, "ix_cfdi_documents_semaforo"},
  };
  test::TempDatabase tmp;
  auto session = db::get_session();
  for (const auto& c : cases)
    test::expect_indexed_plan(session.db(), c.name, c.sql, c.required,
                              {"cfdi_documents", "rfcs", "validation_batches"});
}

// A database written before these indexes existed gets them at its next start.
TEST(QueryPlans, AnExistingDatabaseGetsTheIndexesAtItsNextStart) {
  test::TempDatabase tmp;
  const char* indexes[] = {"ix_cfdi_documents_created_at", "ix_cfdi_documents_batch_id_status",
                           "ix_rfcs_is_active", "ix_bank_movements_account_date"};
  {
    auto session = db::get_session(db::Intent::Write);
    for (const char* ix : indexes) session.db().exec(std::string("DROP INDEX ") + ix);
    EXPECT_NE(plan_text(query_plan(session.db(), consultas::sql_documentos_recientes())).find("TEMP B-TREE"),
              std::string::npos)
        << "without the index the recent list sorts every row";
    test::como_archivo_sin_versiones(session.db());
    session.commit();
  }
  db::init_db();
  auto session = db::get_session();
  for (const char* ix : indexes) {
    SQLite::Statement st(session.db(),
                         "SELECT COUNT(*) FROM sqlite_master WHERE type = 'index' AND name = ?");
    st.bind(1, ix);
    ASSERT_TRUE(st.executeStep());
    EXPECT_EQ(st.getColumn(0).getInt(), 1) << ix;
  }
  EXPECT_NE(plan_text(query_plan(session.db(), consultas::sql_documentos_recientes()))
                .find("ix_cfdi_documents_created_at"),
            std::string::npos);
}

}  // namespace
}  // namespace orvanta
