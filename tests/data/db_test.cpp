/*
 * Exercises the database layer: path resolution, sessions as units of work, the in-process writer
 * queue, retries on lock errors, file permissions, foreign keys on other threads, default seeding
 * and schema creation that leaves existing tables alone. Most tests start from a
 * test::TempDatabase, open Sessions with get_session, write through store::insert and then count
 * rows in a fresh Session to see only what was committed. Contention is produced with extra
 * threads or with a raw second connection, and the tests check that it leads to waiting rather
 * than to errors. Tests that call setenv or change the working folder alter state for the whole
 * process.
 */
#include "app/core/data/db.h"

#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Exception.h>
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <stdexcept>
#include <thread>
#include <vector>

#include "app/core/base/security.h"
#include "app/core/data/models.h"
#include "app/core/data/store.h"
#include "tests/support/test_support.h"

namespace fs = std::filesystem;

namespace orvanta::db {
namespace {

using test::TempDir;

TEST(DbPath, TildeGoesToHomeAndMissingFoldersAreCreated) {
  TempDir home;
  // The third argument 1 overwrites HOME for the whole process, so the tilde expands under the
  // temporary folder; HOME is not restored afterwards.
  setenv("HOME", home.path().c_str(), 1);
  fs::path p = resolve_db_path("~/despacho/datos/orvanta.db");
  // canonical is applied to the expected side because the temporary folder may itself sit behind a
  // link; the file does not exist yet, but its folders must.
  EXPECT_EQ(p, fs::canonical(home.path()) / "despacho/datos/orvanta.db");
  EXPECT_TRUE(fs::is_directory(p.parent_path()));
}

TEST(DbPath, RelativeToTheCurrentFolderAndLinksResolved) {
  TempDir dir;
  fs::create_directories(dir / "real");
  fs::create_directory_symlink(dir / "real", dir / "link");
  auto old = fs::current_path();
  // The working folder is process-wide, so it is put back before any check runs and a failing
  // EXPECT cannot leave it changed.
  fs::current_path(dir.path());
  fs::path rel = resolve_db_path("data/orvanta.db");
  fs::path linked = resolve_db_path("link/orvanta.db");
  fs::current_path(old);
  EXPECT_EQ(rel, fs::canonical(dir.path()) / "data/orvanta.db");
  EXPECT_TRUE(fs::is_directory(rel.parent_path()));
  // The link spelling resolves to its target, so both spellings of one location give the same
  // path.
  EXPECT_EQ(linked, fs::canonical(dir.path()) / "real/orvanta.db");
}

TEST(Session, UncommittedWorkIsDiscardedAtScopeExit) {
  test::TempDatabase tdb;
  {
    // This Session goes out of scope without commit; the next block expects zero rows, which shows
    // that a dropped Session rolls back its work.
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
    // Committed this time, so the final fresh Session must see exactly one row.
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
    // The Session stays usable after commit, but the next insert starts a new transaction that is
    // dropped at scope exit, leaving one row.
    s.commit();
    models::Rfc b;
    b.rfc = "BBB010101BBB";
    store::insert(s.db(), b);
  }
  Session s = get_session();
  EXPECT_EQ(s.db().execAndGet("SELECT COUNT(*) FROM rfcs").getInt(), 1);
}

TEST(Session, CommitWithoutWorkIsHarmless) {
  test::TempDatabase tdb;
  Session s = get_session(Intent::Write);
  // Both calls must not throw when nothing is pending, and a rollback after a commit has nothing
  // left to undo.
  s.commit();
  s.rollback();
  EXPECT_EQ(s.db().execAndGet("SELECT COUNT(*) FROM rfcs").getInt(), 0);
}

// A unit of work that reads and then writes, started while another connection holds the write lock,
// waits for it instead of failing.
TEST(Session, WriteIntentWaitsForAnotherWriter) {
  test::TempDatabase tdb;
  // holder keeps its transaction open with one uncommitted row until holder.commit() below.
  Session holder = get_session(Intent::Write);
  models::Rfc a;
  a.rfc = "AAA010101AAA";
  store::insert(holder.db(), a);

  std::atomic<bool> started{false};
  std::string failure;
  long long seen = -1;
  std::thread writer([&] {
    try {
      Session s = get_session(Intent::Write);
      // started is set before the first s.db() because, as the writer queue test shows, the write
      // turn is taken on that call, and that is where the thread should block.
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
  // The pause lets the writer reach its query while holder is still uncommitted; seen == 1 then
  // shows the count ran only after holder committed.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  holder.commit();
  writer.join();
  EXPECT_EQ(failure, "");
  EXPECT_EQ(seen, 1);  // it began after the other writer committed
  Session s = get_session();
  EXPECT_EQ(s.db().execAndGet("SELECT COUNT(*) FROM rfcs").getInt(), 2);
}

// A writer that commits one row after another does not starve a writer of the same process that
// asks for its turn meanwhile: the second gets in right after the transaction under way.
TEST(WriterQueue, AWaitingWriterGetsTheNextTurn) {
  test::TempDatabase tdb;
  constexpr int kRows = 300;
  std::atomic<int> done{0};
  std::atomic<bool> other_done{false};
  int rows_before_other = -1;
  // steady commits 300 single-row transactions in one Session, releasing its turn after each
  // commit and asking again on the next insert.
  std::thread steady([&] {
    Session s = get_session(Intent::Write);
    for (int i = 0; i < kRows; ++i) {
      models::DiotClasificacion d;
      d.rfc_receptor = "R";
      d.rfc_emisor = "E" + std::to_string(i);
      d.tipo_operacion = "85";
      store::insert(s.db(), d);
      s.commit();
      ++done;
    }
  });
  while (done < 5) std::this_thread::yield();
  std::string failure;
  try {
    with_write_retry([&](Session& s) {
      // Records how far steady had got when this unit of work got its turn; a value below 300
      // means it did not wait for the whole loop.
      rows_before_other = static_cast<int>(store::count<models::DiotClasificacion>(s.db()));
      models::Rfc r;
      r.rfc = "AAA010101AAA";
      store::insert(s.db(), r);
    });
    other_done = true;
  } catch (const std::exception& e) {
    failure = e.what();
  }
  steady.join();
  EXPECT_EQ(failure, "");
  EXPECT_TRUE(other_done);
  // A couple of rows at most went in while it queued, not the rest of the loop.
  EXPECT_LT(rows_before_other, kRows);
}

TEST(WriterQueue, AThreadAskingForASecondTurnFailsInsteadOfWaitingOnItself) {
  test::TempDatabase tdb;
  // first.db() takes the write turn; a second request from the same thread could only wait on
  // itself, so db() throws std::logic_error instead.
  Session first = get_session(Intent::Write);
  first.db();
  Session second = get_session(Intent::Write);
  EXPECT_THROW(second.db(), std::logic_error);
  first.commit();
  EXPECT_NO_THROW(second.db());  // the turn went on after the refusal
  second.commit();
}

// Many threads writing at once, each unit of work on its own: none fails, none is lost.
TEST(WriterQueue, ThreadsOfOneProcessNeverSeeALockError) {
  // 6 threads times 40 units of work must leave 240 rows and no exception of any kind.
  test::TempDatabase tdb;
  constexpr int kThreads = 6, kEach = 40;
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kEach; ++i) {
        try {
          Session s = get_session(Intent::Write);
          // A read first, then a write: the pattern that a deferred transaction cannot survive.
          store::count<models::DiotClasificacion>(s.db());
          models::DiotClasificacion d;
          d.rfc_receptor = "R" + std::to_string(t);
          d.rfc_emisor = "E" + std::to_string(i);
          d.tipo_operacion = "85";
          store::insert(s.db(), d);
          s.commit();
        } catch (const std::exception&) {
          ++failures;
        }
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(failures, 0);
  Session s = get_session();
  // kThreads * kEach is 240, so every unit of work was kept.
  EXPECT_EQ(store::count<models::DiotClasificacion>(s.db()), kThreads * kEach);
}

TEST(WriteRetry, LockErrorsAreTriedAgainOtherFailuresAreNot) {
  // Each callable throws a SQLite::Exception with the case's code for its first busy_times calls
  // and then returns. Busy twice: calls 1 and 2 throw, call 3 succeeds, giving 3 calls and no
  // throw. A constraint error escapes after 1 call. Busy 1000 times with a 150 ms limit: retrying
  // stops at the limit and the lock error escapes.
  struct Case {
    const char* name;
    int busy_times;
    int code;
    std::chrono::milliseconds limit;
    int expect_calls;
    bool expect_throw;
  };
  const Case cases[] = {
      {"busy twice, then done", 2, SQLITE_BUSY, std::chrono::milliseconds(5000), 3, false},
      {"locked table once, then done", 1, SQLITE_LOCKED, std::chrono::milliseconds(5000), 2, false},
      {"a constraint is not a lock", 100, SQLITE_CONSTRAINT, std::chrono::milliseconds(5000), 1, true},
      {"busy past the limit", 1000, SQLITE_BUSY, std::chrono::milliseconds(150), -1, true},
  };
  for (const auto& c : cases) {
    int calls = 0;
    bool threw = false;
    try {
      retry_while_locked(
          [&] {
            ++calls;
            if (calls <= c.busy_times) throw SQLite::Exception("database is locked", c.code);
          },
          c.limit);
    } catch (const SQLite::Exception& e) {
      threw = true;
      // is_locked_error must hold for the SQLITE_BUSY and SQLITE_LOCKED cases and not for
      // SQLITE_CONSTRAINT.
      EXPECT_EQ(is_locked_error(e), c.code != SQLITE_CONSTRAINT) << c.name;
    }
    EXPECT_EQ(threw, c.expect_throw) << c.name;
    // -1 marks the case whose call count depends on timing, so only more than 2 calls is required.
    if (c.expect_calls >= 0)
      EXPECT_EQ(calls, c.expect_calls) << c.name;
    else
      EXPECT_GT(calls, 2) << c.name;
  }
}

// Another process (here: a connection of its own, outside the engine) holds the write lock past the
// busy wait: the unit of work waits for it instead of failing, and is done once.
TEST(WriteRetry, AUnitOfWorkOutwaitsAnotherProcessHoldingTheLock) {
  test::TempDatabase tdb;
  // A raw connection outside the Engine; BEGIN IMMEDIATE takes the write lock at once and keeps it
  // until the release thread commits.
  SQLite::Database other(tdb.file().string(), SQLite::OPEN_READWRITE);
  other.exec("BEGIN IMMEDIATE");
  Engine engine(tdb.file());
  // 20 seconds is well past the 6.5-second hold, so retrying outlasts the lock.
  engine.set_write_retry_limit(std::chrono::seconds(20));
  std::thread release([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(6500));  // past the 5-second busy wait
    other.exec("COMMIT");
  });
  int runs = 0;
  std::string failure;
  try {
    with_write_retry(engine, [&](Session& s) {
      ++runs;
      models::Rfc r;
      r.rfc = "AAA010101AAA";
      store::insert(s.db(), r);
    });
  } catch (const std::exception& e) {
    failure = e.what();
  }
  release.join();
  EXPECT_EQ(failure, "");
  // Two runs: the first gives up after the busy wait while the lock is still held, the second
  // succeeds after the release; the count of 1 shows the failed run left no row.
  EXPECT_EQ(runs, 2);
  // Built directly on engine so it reads the same file as the unit of work.
  Session s(engine);
  EXPECT_EQ(store::count<models::Rfc>(s.db()), 1);
}

TEST(Privacy, TheDatabaseItsJournalAndTheFoldersMadeForItAreTheUsersOnly) {
  TempDir dir;
  fs::create_directories(dir / "elegida");
  // elegida stands for a folder the user picked, with 0755; only nueva and datos below it are
  // created by init_db.
  fs::permissions(dir / "elegida", fs::perms(0755), fs::perm_options::replace);
  const fs::path file = dir / "elegida/nueva/datos/orvanta.db";
  configure(file.string());
  init_db();
  // Masks off the file type, keeping the nine permission bits for comparison.
  auto mode = [](const fs::path& p) { return fs::status(p).permissions() & fs::perms::all; };
  EXPECT_EQ(mode(file), fs::perms(0600));
  EXPECT_EQ(mode(dir / "elegida/nueva/datos"), fs::perms(0700));
  EXPECT_EQ(mode(dir / "elegida/nueva"), fs::perms(0700));
  EXPECT_EQ(mode(dir / "elegida"), fs::perms(0755));  // the user's own folder is left as it is

  Session s = get_session(Intent::Write);
  models::Rfc r;
  r.rfc = "AAA010101AAA";
  store::insert(s.db(), r);
  // ASSERT, since the journal's mode cannot be checked if the file is missing; it exists only
  // while the write transaction is open, before commit.
  ASSERT_TRUE(fs::exists(file.string() + "-journal"));
  EXPECT_EQ(mode(file.string() + "-journal"), fs::perms(0600));
  s.commit();
}

TEST(Engine, ForeignKeysAreEnforcedOnConnectionsOfOtherThreads) {
  test::TempDatabase tdb;
  // The Fiel points at an rfc id that has no row, so the insert throws only if foreign keys are on
  // for that connection.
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
  // The same attempt on a new thread checks a connection made for that thread, not the one already
  // used above.
  std::thread t([&] { refused_elsewhere = attempt(); });
  t.join();
  EXPECT_TRUE(refused_elsewhere);
}

TEST(Engine, PooledConnectionsAreUsableAcrossThreads) {
  test::TempDatabase tdb;
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([t] {
      for (int i = 0; i < 20; ++i) {
        Session s = get_session();
        models::Rfc r;
        // Values such as T0X0 to T3X19 are all distinct, giving 4 times 20 = 80 rows.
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
  // Seed, edit the name, then run init_db and seed_default again: neither may add a second
  // organization or user or overwrite the edit.
  seed_default();
  {
    Session s = get_session();
    s.db().exec("UPDATE organization SET name = 'Despacho Pérez'");
    s.commit();
  }
  init_db();
  seed_default();
  Session s = get_session();
  EXPECT_EQ(s.db().execAndGet("SELECT COUNT(*) FROM organization").getInt(), 1);
  EXPECT_EQ(s.db().execAndGet("SELECT COUNT(*) FROM users").getInt(), 1);
  EXPECT_EQ(s.db().execAndGet("SELECT name FROM organization").getString(), "Despacho Pérez");
  // The seeded organization is looked up by its fixed id.
  auto org = store::get<models::Organization>(s.db(), "00000000-0000-0000-0000-000000000001");
  ASSERT_TRUE(org);
  auto users = store::select<models::User>(s.db(), "");
  ASSERT_EQ(users.size(), 1u);
  EXPECT_EQ(users[0].username, "admin");
  EXPECT_EQ(users[0].full_name, "Administrador");
  EXPECT_EQ(users[0].role, "admin");
  EXPECT_TRUE(users[0].must_change_password);
  EXPECT_TRUE(users[0].is_active);
  // rfind with position 0 returns 0 only when password_hash starts with the given prefix.
  EXPECT_EQ(users[0].password_hash.rfind("$2b$12$", 0), 0u);
}

TEST(Seed, EachTableIsSeededIndependently) {
  test::TempDatabase tdb;
  // setenv affects the whole process and is left set; the seeded admin must get this password.
  setenv("ADMIN_INITIAL_PASSWORD", "Cambiar123", 1);
  {
    Session s = get_session();
    models::Organization org;
    org.name = "Otro despacho";
    store::insert(s.db(), org);
    s.commit();
  }
  // An organization inserted beforehand suppresses only the organization seed; the users table is
  // still seeded.
  seed_default();
  Session s = get_session();
  EXPECT_EQ(s.db().execAndGet("SELECT COUNT(*) FROM organization").getInt(), 1);
  EXPECT_EQ(s.db().execAndGet("SELECT name FROM organization").getString(), "Otro despacho");
  auto users = store::select<models::User>(s.db(), "");
  ASSERT_EQ(users.size(), 1u);
  EXPECT_TRUE(security::verify_password("Cambiar123", users[0].password_hash));
}

TEST(InitDb, LeavesExistingTablesAlone) {
  test::TempDatabase tdb;
  {
    Session s = get_session();
    // Replaces the table with a two-column version; init_db must neither recreate nor extend it,
    // and the table count stays at 21.
    s.db().exec("DROP TABLE movement_classifications");
    s.db().exec("CREATE TABLE movement_classifications (id TEXT PRIMARY KEY, custom TEXT)");
    s.commit();
  }
  init_db();
  Session s = get_session();
  EXPECT_EQ(s.db().execAndGet("SELECT COUNT(*) FROM pragma_table_info('movement_classifications')").getInt(),
            2);
  EXPECT_EQ(s.db().execAndGet("SELECT COUNT(*) FROM sqlite_master WHERE type = 'table'").getInt(), 21);
}

}  // namespace
}  // namespace orvanta::db
