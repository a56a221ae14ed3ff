#pragma once

#include <atomic>
#include <chrono>
#include <exception>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>

namespace SQLite {
class Database;
}

namespace orvanta::db {

// How long a unit of work that finds the database locked by another process keeps trying.
inline constexpr std::chrono::milliseconds WRITE_RETRY_LIMIT{60'000};

// The connection source: a pool of SQLite connections to one file. Every new connection runs
// "PRAGMA foreign_keys=ON" first and waits up to 5 seconds on a lock. Safe to use from any thread.
// A file that does not exist yet is created readable by its owner only (0600); SQLite gives its journal
// the same mode.
//
// Write transactions of one engine take turns in arrival order (a ticket queue ahead of BEGIN IMMEDIATE),
// so writers inside one process never meet SQLite's lock: its busy handler polls, and a writer that
// commits one row after another would otherwise starve a waiting one.
class Engine {
 public:
  explicit Engine(std::filesystem::path path);
  ~Engine();
  Engine(const Engine&) = delete;
  Engine& operator=(const Engine&) = delete;

  const std::filesystem::path& path() const { return path_; }

  // A connection of the pool, given back when the handle goes out of scope.
  class Connection {
   public:
    Connection(Engine* owner, std::unique_ptr<SQLite::Database> db);
    Connection(Connection&&) noexcept;
    Connection& operator=(Connection&&) = delete;
    ~Connection();
    SQLite::Database& operator*() const { return *db_; }
    SQLite::Database* operator->() const { return db_.get(); }

   private:
    Engine* owner_;
    std::unique_ptr<SQLite::Database> db_;
  };
  Connection connect();

  // The writer queue. acquire_writer() blocks until every earlier caller has released; a thread that
  // already holds the turn and asks again gets a std::logic_error instead of waiting on itself.
  void acquire_writer();
  void release_writer() noexcept;

  // How long with_write_retry() keeps trying against another process's lock (tests shorten it).
  std::chrono::milliseconds write_retry_limit() const;
  void set_write_retry_limit(std::chrono::milliseconds limit);

  // Throws, before anything is read or written, when the file comes from a newer program. Asked inside
  // every session's first transaction until one connection has passed it.
  void check_schema(SQLite::Database& db);

 private:
  void give_back(std::unique_ptr<SQLite::Database> db) noexcept;
  struct Pool;
  struct WriterQueue;
  std::filesystem::path path_;
  std::unique_ptr<Pool> pool_;
  std::unique_ptr<WriterQueue> writers_;
  std::atomic<bool> schema_checked_{false};
};

// What a unit of work means to do. A Read session's transactions begin deferred: no lock until the first
// statement. A Write session's transactions begin IMMEDIATE after the engine's writer queue gives them
// their turn: the write lock is taken up front, waiting up to 5 seconds for another process's writer. Use
// Write for a unit of work that reads and then writes: a deferred transaction that already read cannot wait
// for the write lock, and SQLite refuses it at once ("database is locked") while another connection is
// committing.
enum class Intent { Read, Write };

// One unit of work: a pooled connection inside one transaction. The transaction begins at the first db()
// (again after each commit() or rollback()); whatever was not committed is rolled back when the session
// leaves scope. Call db() for each use rather than keeping the reference across a commit.
class Session {
 public:
  explicit Session(Engine& engine, Intent intent = Intent::Read);
  ~Session();
  Session(Session&& other) noexcept;
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  SQLite::Database& db();
  // Writes the current transaction, if one was begun; the next db() begins another.
  void commit();
  void rollback();

  Engine& engine() const { return *engine_; }

 private:
  void end_turn() noexcept;
  Engine* engine_;
  Engine::Connection conn_;
  Intent intent_ = Intent::Read;
  bool open_ = false;
  bool has_turn_ = false;
};

// Whether a failure is SQLite's "database is locked" (SQLITE_BUSY, SQLITE_LOCKED): another connection,
// mostly another process, holds the lock longer than the busy wait.
bool is_locked_error(const std::exception& e);

// Calls `attempt` again while it fails with a lock error, pausing between tries (from 20 ms, doubling
// up to 1 s), until `limit` has passed since the first try; then its last failure is thrown. Any other
// failure is thrown at once. `attempt` must leave nothing half-done when it throws: each try starts over.
void retry_while_locked(const std::function<void()>& attempt, std::chrono::milliseconds limit);

// Runs `work(Session&)` as one write unit of work of its own on `engine` and commits it; when the
// database stays locked by another process, the unit is rolled back and run again, up to the engine's
// write_retry_limit(). Returns what `work` returns. A unit that never got the lock fails with the lock
// error: it is never reported as done.
template <class F>
auto with_write_retry(Engine& engine, F&& work) -> std::invoke_result_t<F&, Session&> {
  using R = std::invoke_result_t<F&, Session&>;
  if constexpr (std::is_void_v<R>) {
    retry_while_locked(
        [&] {
          Session s(engine, Intent::Write);
          work(s);
          s.commit();
        },
        engine.write_retry_limit());
  } else {
    std::optional<R> out;
    retry_while_locked(
        [&] {
          Session s(engine, Intent::Write);
          R r = work(s);
          s.commit();
          out.emplace(std::move(r));
        },
        engine.write_retry_limit());
    return std::move(*out);
  }
}

// Resolves a db_path setting: leading "~" to the home folder, relative to the current folder,
// symbolic links followed. Creates the file's folder with its parents; the folders it creates are
// private to the user (0700). A folder that already exists keeps its mode: it may be the user's home.
std::filesystem::path resolve_db_path(const std::string& db_path);

// Points the database layer at a file (program load does this from the settings; tests point it at
// a temporary file). Creates the folder. Throws std::filesystem::filesystem_error when it cannot.
void configure(const std::string& db_path);

// The resolved absolute path of the database file.
const std::filesystem::path& DB_PATH();
Engine& engine();
Session get_session(Intent intent = Intent::Read);

// with_write_retry() on the configured engine.
template <class F>
auto with_write_retry(F&& work) -> std::invoke_result_t<F&, Session&> {
  return with_write_retry(engine(), std::forward<F>(work));
}

// Creates every table, index and constraint that does not exist yet; existing tables are untouched.
void init_db();
// Inserts the firm's row and the first user into empty tables, each independently, in one unit of work.
void seed_default();

}  // namespace orvanta::db
