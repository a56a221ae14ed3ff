/*
 * Exercises the database layer against a throwaway database from test::TempDatabase: path
 * resolution, sessions as units of work, the connection pool across threads, and repeatable schema
 * creation and seeding. Each Session from get_session wraps one connection, and its work is kept
 * only if commit() runs before the Session leaves scope. A commit ends one unit, so later
 * statements on the same Session start another. Some tests change process-wide state with setenv,
 * which stays set for later tests in the same run.
 */
#include "app/core/db.h"

#include <SQLiteCpp/Database.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <thread>

#include "app/core/models.h"
#include "app/core/security.h"
#include "app/core/store.h"
#include "tests/support/test_support.h"

namespace fs = std::filesystem;

namespace orvanta::db {
namespace {

using test::TempDir;

TEST(DbPath, TildeGoesToHomeAndMissingFoldersAreCreated) {
  TempDir home;
  // setenv overwrites HOME for the whole process, so this test and any later test in the run see
  // the temporary home.
  setenv("HOME", home.path().c_str(), 1);
  // Neither "despacho" nor "datos" exists beforehand, so the resolver must expand the tilde and
  // also create both folders.
  fs::path p = resolve_db_path("~/despacho/datos/orvanta.db");
  // Compared against the canonical home because the resolved path has its links followed.
  EXPECT_EQ(p, fs::canonical(home.path()) / "despacho/datos/orvanta.db");
  EXPECT_TRUE(fs::is_directory(p.parent_path()));
}

TEST(DbPath, RelativeToTheCurrentFolderAndLinksResolved) {
  TempDir dir;
  fs::create_directories(dir / "real");
  fs::create_directory_symlink(dir / "real", dir / "link");
  auto old = fs::current_path();
  // The relative paths below resolve against this folder; it is restored before any assertion so
  // later tests keep the original working folder.
  fs::current_path(dir.path());
  fs::path rel = resolve_db_path("data/orvanta.db");
  fs::path linked = resolve_db_path("link/orvanta.db");
  fs::current_path(old);
  EXPECT_EQ(rel, fs::canonical(dir.path()) / "data/orvanta.db");
  EXPECT_TRUE(fs::is_directory(rel.parent_path()));
  // The "link" segment is followed to "real", so the result names the target folder, not the link.
  EXPECT_EQ(linked, fs::canonical(dir.path()) / "real/orvanta.db");
}

TEST(Session, UncommittedWorkIsDiscardedAtScopeExit) {
  test::TempDatabase tdb;
  {
    // This Session inserts but never commits, so its destruction must roll the insert back; the
    // count of 0 below proves it.
    Session s = get_session();
    models::Rfc r;
    r.rfc = "AAA010101AAA";
    store::insert(s.db(), r);
  }
  {
    Session s = get_session();
    EXPECT_EQ(s.db().execAndGet("SELECT COUNT(*) FROM rfcs").getInt(), 0);
    models::Rfc r;
    r.rfc = "AAA010101AAA";
    store::insert(s.db(), r);
    s.commit();
  }
  Session s = get_session();
  EXPECT_EQ(s.db().execAndGet("SELECT COUNT(*) FROM rfcs").getInt(), 1);
}

TEST(Session, WorkAfterACommitIsItsOwnUnitOfWork) {
  test::TempDatabase tdb;
  {
    Session s = get_session(Intent::Write);
    models::Rfc a;
    a.rfc = "AAA010101AAA";
    store::insert(s.db(), a);
    s.commit();
    models::Rfc b;
    b.rfc = "BBB010101BBB";
    // This insert comes after commit() and is never committed, so only row a survives, giving a
    // count of 1.
    store::insert(s.db(), b);
  }
  Session s = get_session();
  EXPECT_EQ(s.db().execAndGet("SELECT COUNT(*) FROM rfcs").getInt(), 1);
}

TEST(Session, CommitWithoutWorkIsHarmless) {
  test::TempDatabase tdb;
  Session s = get_session(Intent::Write);
  // commit() and rollback() with nothing pending must neither throw nor change the table.
  s.commit();
  s.rollback();
  EXPECT_EQ(s.db().execAndGet("SELECT COUNT(*) FROM rfcs").getInt(), 0);
}

// A unit of work that reads and then writes, started while another connection holds the write lock,
// waits for it instead of failing.
TEST(Session, WriteIntentWaitsForAnotherWriter) {
  test::TempDatabase tdb;
  // holder keeps its write transaction open, with an uncommitted row, until commit() below.
  Session holder = get_session(Intent::Write);
  models::Rfc a;
  a.rfc = "AAA010101AAA";
  store::insert(holder.db(), a);

  // Shared with the thread and read only after join(), which makes the thread's writes visible to
  // the checks.
  std::atomic<bool> started{false};
  std::string failure;
  long long seen = -1;
  std::thread writer([&] {
    try {
      // get_session must return before holder commits, or the main thread would spin forever on
      // started; the wait for the lock happens at the statements that follow.
      Session s = get_session(Intent::Write);
      started = true;
      seen = s.db().execAndGet("SELECT COUNT(*) FROM rfcs").getInt64();
      models::Rfc b;
      b.rfc = "BBB010101BBB";
      store::insert(s.db(), b);
      s.commit();
    } catch (const std::exception& e) {
      failure = e.what();
    }
  });
  while (!started) std::this_thread::yield();
  // Gives the writer time to reach its first statement and wait on the lock, so the result shows
  // real waiting rather than a lucky ordering.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  holder.commit();
  writer.join();
  // An empty failure means no busy or locked exception escaped the writer.
  EXPECT_EQ(failure, "");
  EXPECT_EQ(seen, 1);  // it began after the other writer committed
  Session s = get_session();
  EXPECT_EQ(s.db().execAndGet("SELECT COUNT(*) FROM rfcs").getInt(), 2);
}

TEST(Engine, ForeignKeysAreEnforcedOnConnectionsOfOtherThreads) {
  test::TempDatabase tdb;
  // SQLite checks foreign keys per connection, so a connection used on another thread must have
  // them on too; inserting a Fiel for a nonexistent RFC must throw in both places.
  auto attempt = [] {
    Session s = get_session();
    models::Fiel f;
    f.rfc_id = "no-such-rfc";
    f.cert_b64 = "x";
    f.encrypted_key = {1, 2, 3};
    try {
      store::insert(s.db(), f);
      return false;
    } catch (const SQLite::Exception&) {
      return true;
    }
  };
  EXPECT_TRUE(attempt());
  bool refused_elsewhere = false;
  std::thread t([&] { refused_elsewhere = attempt(); });
  t.join();
  EXPECT_TRUE(refused_elsewhere);
}

TEST(Engine, PooledConnectionsAreUsableAcrossThreads) {
  test::TempDatabase tdb;
  std::vector<std::thread> threads;
  // Four threads each commit 20 distinct rows such as "T2X7", so 4 × 20 = 80 rows must exist if no
  // commit is lost or fails.
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([t] {
      for (int i = 0; i < 20; ++i) {
        Session s = get_session();
        models::Rfc r;
        r.rfc = "T" + std::to_string(t) + "X" + std::to_string(i);
        store::insert(s.db(), r);
        s.commit();
      }
    });
  }
  for (auto& th : threads) th.join();
  Session s = get_session();
  EXPECT_EQ(s.db().execAndGet("SELECT COUNT(*) FROM rfcs").getInt(), 80);
}

TEST(Seed, TwiceOnOneFileSeedsOnceAndKeepsRows) {
  test::TempDatabase tdb;
  seed_default();
  {
    Session s = get_session();
    // An edit made after the first seed; a second seed must neither overwrite nor duplicate it.
    s.db().exec("UPDATE organization SET name = 'Despacho Pérez'");
    s.commit();
  }
  // Running init_db and seed_default again acts like a second start on the same file.
  init_db();
  seed_default();
  Session s = get_session();
  EXPECT_EQ(s.db().execAndGet("SELECT COUNT(*) FROM organization").getInt(), 1);
  EXPECT_EQ(s.db().execAndGet("SELECT COUNT(*) FROM users").getInt(), 1);
  EXPECT_EQ(s.db().execAndGet("SELECT name FROM organization").getString(), "Despacho Pérez");
  // The seeded organization keeps its fixed id across both runs.
  auto org = store::get<models::Organization>(s.db(), "00000000-0000-0000-0000-000000000001");
  ASSERT_TRUE(org);
  auto users = store::select<models::User>(s.db(), "");
  ASSERT_EQ(users.size(), 1u);
  EXPECT_EQ(users[0].username, "admin");
  EXPECT_EQ(users[0].full_name, "Administrador");
  EXPECT_EQ(users[0].role, "admin");
  EXPECT_TRUE(users[0].must_change_password);
  EXPECT_TRUE(users[0].is_active);
  // The admin password is stored hashed: the value starts with the "$2b$12$" scheme and cost
  // prefix.
  EXPECT_EQ(users[0].password_hash.rfind("$2b$12$", 0), 0u);
}

TEST(Seed, EachTableIsSeededIndependently) {
  test::TempDatabase tdb;
  // Read by seed_default as the admin's initial password; setenv leaves it set for the rest of the
  // process.
  setenv("ADMIN_INITIAL_PASSWORD", "Cambiar123", 1);
  {
    Session s = get_session();
    models::Organization org;
    org.name = "Otro despacho";
    // An organization that already exists stops only the organization seed; users is still empty,
    // so the admin is still created.
    store::insert(s.db(), org);
    s.commit();
  }
  seed_default();
  Session s = get_session();
  EXPECT_EQ(s.db().execAndGet("SELECT COUNT(*) FROM organization").getInt(), 1);
  EXPECT_EQ(s.db().execAndGet("SELECT name FROM organization").getString(), "Otro despacho");
  auto users = store::select<models::User>(s.db(), "");
  ASSERT_EQ(users.size(), 1u);
  // Verifying against the stored hash confirms that the environment value was used.
  EXPECT_TRUE(security::verify_password("Cambiar123", users[0].password_hash));
}

TEST(InitDb, LeavesExistingTablesAlone) {
  test::TempDatabase tdb;
  {
    Session s = get_session();
    // Replaces the table with a two-column version that differs from the one init_db would create.
    s.db().exec("DROP TABLE movement_classifications");
    s.db().exec("CREATE TABLE movement_classifications (id TEXT PRIMARY KEY, custom TEXT)");
    s.commit();
  }
  init_db();
  Session s = get_session();
  // Two columns means init_db kept the existing table instead of recreating or altering it, and
  // the table total stays at its usual count.
  EXPECT_EQ(s.db().execAndGet("SELECT COUNT(*) FROM pragma_table_info('movement_classifications')").getInt(), 2);
  EXPECT_EQ(s.db().execAndGet("SELECT COUNT(*) FROM sqlite_master WHERE type = 'table'").getInt(), 16);
}

}  // namespace
}  // namespace orvanta::db
