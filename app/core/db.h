#pragma once

#include <filesystem>
#include <memory>
#include <string>

namespace SQLite {
class Database;
}

namespace orvanta::db {

// The connection source: a pool of SQLite connections to one file. Every new connection runs
// "PRAGMA foreign_keys=ON" first and waits up to 5 seconds on a lock. Safe to use from any thread.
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

 private:
  void give_back(std::unique_ptr<SQLite::Database> db) noexcept;
  struct Pool;
  std::filesystem::path path_;
  std::unique_ptr<Pool> pool_;
};

// What a unit of work means to do. A Read session's transactions begin deferred: no lock until the first
// statement. A Write session's transactions begin IMMEDIATE: the write lock is taken up front, waiting up
// to 5 seconds for another writer like any write does. Use Write for a unit of work that reads and then
// writes: a deferred transaction that already read cannot wait for the write lock, and SQLite refuses it
// at once ("database is locked") while another connection is committing.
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

 private:
  Engine::Connection conn_;
  Intent intent_ = Intent::Read;
  bool open_ = false;
};

// Resolves a db_path setting: leading "~" to the home folder, relative to the current folder,
// symbolic links followed. Creates the file's folder with its parents.
std::filesystem::path resolve_db_path(const std::string& db_path);

// Points the database layer at a file (program load does this from the settings; tests point it at
// a temporary file). Creates the folder. Throws std::filesystem::filesystem_error when it cannot.
void configure(const std::string& db_path);

// The resolved absolute path of the database file.
const std::filesystem::path& DB_PATH();
Engine& engine();
Session get_session(Intent intent = Intent::Read);

// Creates every table, index and constraint that does not exist yet; existing tables are untouched.
void init_db();
// Inserts the firm's row and the first user into empty tables, each independently, in one unit of work.
void seed_default();

}  // namespace orvanta::db
