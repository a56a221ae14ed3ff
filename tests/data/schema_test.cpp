// The schema's steps and how a database file is brought to them: once, in order, keeping every row, and
// never when the file comes from a newer program.
#include "app/core/data/schema.h"

#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Exception.h>
#include <SQLiteCpp/Transaction.h>
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "app/core/base/errors.h"
#include "app/core/data/db.h"
#include "tests/support/golden.h"
#include "tests/support/test_support.h"

namespace fs = std::filesystem;

namespace orvanta::schema {
namespace {

using test::TempDir;

// parse splits the text at "-- version: N" header lines and drops whatever comes before the first
// header, here the intro line. Each step's sql is the text up to the next header, and it keeps its
// trailing newline.
TEST(SchemaText, SectionsAreNumberedFromOneWithoutGaps) {
  const auto steps =
      parse("-- intro\n-- version: 1\nCREATE TABLE a (x);\n-- version: 2\nCREATE TABLE b (y);\n");
  ASSERT_EQ(steps.size(), 2u);
  EXPECT_EQ(steps[0].version, 1);
  EXPECT_EQ(steps[1].version, 2);
  EXPECT_EQ(steps[0].sql, "CREATE TABLE a (x);\n");
  EXPECT_EQ(steps[1].sql, "CREATE TABLE b (y);\n");
  EXPECT_EQ(steps.back().version, 2);

  // Each of these texts must be refused: empty text, SQL with no header, numbering that starts at
  // 2, a repeated 1, a jump from 1 to 3, a version that is not a number, and a number followed by
  // other characters.
  const char* badly_numbered[] = {
      "",
      "CREATE TABLE a (x);\n",
      "-- version: 2\nCREATE TABLE a (x);\n",
      "-- version: 1\n-- version: 1\n",
      "-- version: 1\n-- version: 3\n",
      "-- version: uno\n",
      "-- version: 1x\n",
  };
  // Streaming the text into the assertion names the offending input when one of them parses
  // without throwing.
  for (const char* text : badly_numbered) EXPECT_THROW(parse(text), RuntimeError) << text;
}

// steps() is the program's own schema text, parsed. Because versions run from 1 without gaps, the
// latest version must equal the number of steps.
TEST(SchemaText, TheProgramsOwnTextParses) {
  ASSERT_NO_THROW(steps());
  EXPECT_EQ(latest_version(), static_cast<int>(steps().size()));
}

// Every row of every table, as text, by table.
std::map<std::string, std::vector<std::string>> rows_of(SQLite::Database& db) {
  // Tables are keyed by name and rows are read in rowid order, so two snapshots of the same file
  // can be compared row by row.
  std::map<std::string, std::vector<std::string>> out;
  SQLite::Statement tables(db, "SELECT name FROM sqlite_master WHERE type = 'table' ORDER BY name");
  while (tables.executeStep()) {
    const std::string table = tables.getColumn(0).getString();
    auto& rows = out[table];
    // The table name is double-quoted so that names needing quotes can still be read.
    SQLite::Statement st(db, "SELECT * FROM \"" + table + "\" ORDER BY rowid");
    while (st.executeStep()) {
      std::string row;
      for (int i = 0; i < st.getColumnCount(); ++i) {
        const auto c = st.getColumn(i);
        // Each value is prefixed by its column name and NULL is spelled out, so NULL differs from
        // an empty string. A row "x=1;" that gains a column y reads "x=1;y=NULL;", which still
        // starts with the old text.
        row += std::string(st.getColumnName(i)) + "=" + (c.isNull() ? "NULL" : c.getString()) + ";";
      }
      rows.push_back(row);
    }
  }
  return out;
}

int file_version(const fs::path& file) {
  // The file is opened read-only, so reading its version cannot change it.
  SQLite::Database db(file.string(), SQLite::OPEN_READONLY);
  return version_of(db);
}

TEST(SchemaMigration, ANewFileGetsEveryStep) {
  test::TempDatabase tdb;
  EXPECT_EQ(file_version(tdb.file()), latest_version());
  SQLite::Database db(tdb.file().string(), SQLite::OPEN_READONLY);
  EXPECT_EQ(db.execAndGet("SELECT COUNT(*) FROM pragma_table_info('validation_batches') "
                          "WHERE name = 'error_message'")
                .getInt(),
            1);
}

// A file written by the last release without schema versions, with a row in every table.
TEST(SchemaMigration, AFileOfThePreviousReleaseIsBroughtForwardOnceAndKeepsEveryRow) {
  TempDir dir;
  const fs::path file = dir / "orvanta.db";
  // Migration writes to the copy, so the golden file stays unchanged for the next run.
  fs::copy_file(test::golden_path("data/orvanta_sin_version.db"), file);
  std::map<std::string, std::vector<std::string>> before;
  {
    // This connection lives in its own block, so it is closed before init_db writes to the file.
    SQLite::Database db(file.string(), SQLite::OPEN_READONLY);
    // Version 0 is the starting point here: a file that carries no schema version.
    ASSERT_EQ(version_of(db), 0);
    before = rows_of(db);
  }
  // The file must have all 17 tables, each with at least one row. An empty table would pass the
  // row-keeping check without showing anything.
  ASSERT_EQ(before.size(), 17u);
  for (const auto& [table, rows] : before) EXPECT_FALSE(rows.empty()) << table << " has no row to keep";

  db::configure(file.string());
  // The first pass migrates from version 0. The second finds the file already current and must
  // change neither the version nor any row.
  for (int start = 0; start < 2; ++start) {
    db::init_db();
    SQLite::Database db(file.string(), SQLite::OPEN_READONLY);
    EXPECT_EQ(version_of(db), latest_version()) << "start " << start;
    const auto after = rows_of(db);
    // Columns added since come after the ones a row had, and hold nothing yet.
    for (const auto& [table, rows] : before) {
      // at() throws if a table disappeared, so a lost table fails the test instead of being
      // compared against nothing.
      ASSERT_EQ(after.at(table).size(), rows.size()) << table;
      // starts_with works as the check because added columns come last. "a=1;" may become
      // "a=1;b=NULL;", but a changed or dropped value breaks the prefix.
      for (std::size_t i = 0; i < rows.size(); ++i)
        EXPECT_TRUE(after.at(table)[i].starts_with(rows[i])) << table << ": " << after.at(table)[i];
    }
  }
}

TEST(SchemaMigration, EachStepRunsOnceInOrderAndAFailingStepLeavesTheFileAsItWas) {
  TempDir dir;
  SQLite::Database db((dir / "x.db").string(), SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE);
  // migrate is given its steps directly, so ordering and repetition are checked without the
  // program's schema.
  std::vector<Step> steps = {{1, "CREATE TABLE t (n INTEGER);"}, {2, "INSERT INTO t VALUES (2);"}};
  migrate(db, steps);
  // The second call finds version 2 and runs nothing. Had step 2 run again, group_concat would
  // read "2,2".
  migrate(db, steps);
  EXPECT_EQ(version_of(db), 2);
  EXPECT_EQ(db.execAndGet("SELECT group_concat(n) FROM t").getString(), "2");

  // Step 3's first statement succeeds and its second fails on a missing table, so the test shows
  // whether the partial work survives.
  steps.push_back({3, "INSERT INTO t VALUES (3);\nINSERT INTO no_existe VALUES (1);"});
  {
    // SQLite::Transaction rolls back in its destructor unless committed. The outer transaction
    // ends uncommitted when this block closes.
    SQLite::Transaction tx(db);
    EXPECT_THROW(migrate(db, steps), SQLite::Exception);
  }
  // Neither the version nor the row inserted by step 3 persisted.
  EXPECT_EQ(version_of(db), 2);
  EXPECT_EQ(db.execAndGet("SELECT group_concat(n) FROM t").getString(), "2");
}

// A file of version 1 gets the accounts' remembered statement columns, its accounts kept and the new
// column empty until a statement is loaded.
TEST(SchemaMigration, AVersionOneFileGetsTheAccountsStatementColumns) {
  TempDir dir;
  const fs::path file = dir / "orvanta.db";
  {
    SQLite::Database db(file.string(), SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE);
    // Applying only the first step leaves a file at version 1.
    migrate(db, {steps().front()});
    ASSERT_EQ(version_of(db), 1);
    // The account is inserted using only columns that exist at version 1, so its survival through
    // the later steps can be checked.
    db.exec(
        "INSERT INTO bank_accounts (id, name, currency, opening_balance, is_active, created_at, updated_at) "
        "VALUES ('c1', 'Operativa', 'MXN', '10.0', 1, '2024-01-01', '2024-01-01')");
  }
  db::configure(file.string());
  // init_db brings the configured file from version 1 to the latest.
  db::init_db();
  SQLite::Database db(file.string(), SQLite::OPEN_READONLY);
  EXPECT_EQ(version_of(db), latest_version());
  // Without a second step, this test would exercise no migration.
  EXPECT_GE(latest_version(), 2);
  SQLite::Statement st(db, "SELECT name, opening_balance, column_mapping FROM bank_accounts");
  ASSERT_TRUE(st.executeStep());
  EXPECT_EQ(st.getColumn(0).getString(), "Operativa");
  EXPECT_EQ(st.getColumn(1).getString(), "10.0");
  // After the migration, column_mapping reads NULL for the account that was already there.
  EXPECT_TRUE(st.getColumn(2).isNull());
  // Exactly one account: none was duplicated or added.
  EXPECT_FALSE(st.executeStep());
}

// The window, the command line and any later connection all refuse it, and the file stays byte for byte.
TEST(SchemaMigration, AFileOfANewerProgramIsRefusedAndLeftAlone) {
  TempDir dir;
  const fs::path file = dir / "orvanta.db";
  {
    SQLite::Database db(file.string(), SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE);
    // The file is fully migrated and given a row before its version is pushed past what this
    // program knows.
    migrate(db, steps());
    db.exec(
        "INSERT INTO organization (id, name, settings_json, created_at, updated_at) "
        "VALUES ('o1', 'Despacho futuro', '{}', '2031-01-01', '2031-01-01')");
    // user_version is set to one past the latest, which the expected message below names alongside
    // the latest.
    db.exec("PRAGMA user_version = " + std::to_string(latest_version() + 1));
  }
  // The bytes are captured after the writing connection closed, for the final comparison.
  const std::string bytes = test::read_file(file);
  // For example, with a latest version of 5 the text ends "(esquema 6; esta versión conoce hasta
  // el 5)".
  const std::string expected = "versión más reciente del programa (esquema " +
                               std::to_string(latest_version() + 1) + "; esta versión conoce hasta el " +
                               std::to_string(latest_version()) + ")";

  db::configure(file.string());
  // Both the startup path and a later plain session must fail with that message.
  EXPECT_NE(test::failure_of([] { db::init_db(); }).find(expected), std::string::npos);
  EXPECT_NE(test::failure_of([] { db::get_session().db(); }).find(expected), std::string::npos);

  // The child processes get the file through DB_PATH and a HOME inside the temp dir.
  // QT_QPA_PLATFORM=offscreen lets the window program start without a display.
  const std::map<std::string, std::string> env = {{"DB_PATH", file.string()},
                                                  {"FIEL_MASTER_PASSWORD", "clave"},
                                                  {"HOME", dir.path().string()},
                                                  {"QT_QPA_PLATFORM", "offscreen"},
                                                  {"UPDATE_SERVER_URL", "http://127.0.0.1:1"}};
  // The window program runs with no arguments; the command line runs its init subcommand.
  const std::vector<std::string> programs[] = {{ORVANTA_BIN}, {ORVANTA_CLI, "init"}};
  for (const auto& argv : programs) {
    const auto r = test::run_process(argv, env, dir.path());
    // argv.back() names the program, or init, in a failure message.
    EXPECT_NE(r.exit_code, 0) << argv.back();
    EXPECT_NE(r.err.find(expected), std::string::npos) << argv.back() << ": " << r.err;
  }
  // After all these attempts the file must be unchanged byte for byte.
  EXPECT_EQ(test::read_file(file), bytes);
}

}  // namespace
}  // namespace orvanta::schema
