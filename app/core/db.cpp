/*
 * Keeps a small pool of SQLite connections to one file and wraps each borrowed connection in a
 * Session that opens its transaction lazily and rolls back whatever it did not commit.
 * Engine::connect hands out a Connection, whose destructor returns the database to give_back. A
 * process-wide Layer holds the Engine that configure builds, and engine(), DB_PATH and get_session
 * throw until configure has run. init_db and seed_default each run as one Write session.
 */
#include "app/core/db.h"

#include <SQLiteCpp/Database.h>
#include <openssl/crypto.h>
#include <sqlite3.h>

#include <cstdlib>
#include <mutex>
#include <utility>
#include <vector>

#include "app/core/config.h"
#include "app/core/errors.h"
#include "app/core/models.h"
#include "app/core/security.h"
#include "app/core/store.h"

namespace fs = std::filesystem;

namespace orvanta::db {

struct Engine::Pool {
  std::mutex mutex;
  std::vector<std::unique_ptr<SQLite::Database>> idle;
};

// Idle connections kept open; more are opened on demand and closed when given back.
static constexpr size_t kMaxIdle = 4;

Engine::Engine(fs::path path) : path_(std::move(path)), pool_(std::make_unique<Pool>()) {}
Engine::~Engine() = default;

// Reuses the most recently returned idle connection under the lock; a new one is opened after the
// lock is released, so a slow open does not block other threads.
Engine::Connection Engine::connect() {
  {
    std::lock_guard lock(pool_->mutex);
    if (!pool_->idle.empty()) {
      auto db = std::move(pool_->idle.back());
      pool_->idle.pop_back();
      return Connection(this, std::move(db));
    }
  }
  auto db = std::make_unique<SQLite::Database>(path_.string(), SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE |
                                                                   SQLite::OPEN_FULLMUTEX);
  db->exec("PRAGMA foreign_keys=ON");
  db->setBusyTimeout(5000);
  return Connection(this, std::move(db));
}

// Rolls back any transaction left open, so the next borrower starts in autocommit. When four
// connections are already idle, db is not kept and is closed as it leaves scope.
void Engine::give_back(std::unique_ptr<SQLite::Database> db) noexcept {
  if (!db) return;
  try {
    if (db->getHandle() && sqlite3_get_autocommit(db->getHandle()) == 0) {
      db->exec("ROLLBACK");
    }
    std::lock_guard lock(pool_->mutex);
    if (pool_->idle.size() < kMaxIdle) pool_->idle.push_back(std::move(db));
  } catch (...) {
    // A connection that cannot even roll back is dropped rather than reused.
  }
}

Engine::Connection::Connection(Engine* owner, std::unique_ptr<SQLite::Database> db)
    : owner_(owner), db_(std::move(db)) {}
// The moved-from handle keeps a null db_, so its destructor gives nothing back.
Engine::Connection::Connection(Connection&& o) noexcept : owner_(o.owner_), db_(std::move(o.db_)) {}
Engine::Connection::~Connection() {
  if (db_) owner_->give_back(std::move(db_));
}

Session::Session(Engine& engine, Intent intent) : conn_(engine.connect()), intent_(intent) {}

Session::Session(Session&& other) noexcept
    : conn_(std::move(other.conn_)), intent_(other.intent_), open_(std::exchange(other.open_, false)) {}

Session::~Session() {
  if (open_) {
    try {
      conn_->exec("ROLLBACK");
    } catch (...) {
      // The connection's own give-back retries; a destructor must not throw.
    }
  }
}

// The transaction starts here, not in the constructor, so a session that never touches the
// database takes no lock.
SQLite::Database& Session::db() {
  if (!open_) {
    conn_->exec(intent_ == Intent::Write ? "BEGIN IMMEDIATE" : "BEGIN");
    open_ = true;
  }
  return *conn_;
}

void Session::commit() {
  if (!open_) return;
  conn_->exec("COMMIT");
  open_ = false;
}

void Session::rollback() {
  if (!open_) return;
  // open_ is cleared before the ROLLBACK, so a throwing ROLLBACK is not retried by the destructor;
  // give_back still rolls back when autocommit is off.
  open_ = false;
  conn_->exec("ROLLBACK");
}

fs::path resolve_db_path(const std::string& db_path) {
  std::string p = db_path;
  // Only a bare "~" or "~/…" is expanded, so "~user/x" stays relative. With HOME=/home/ana,
  // "~/d.db" becomes "/home/ana/d.db"; with HOME unset it becomes "/d.db".
  if (!p.empty() && p[0] == '~' && (p.size() == 1 || p[1] == '/')) {
    const char* home = std::getenv("HOME");
    p = std::string(home ? home : "") + p.substr(1);
  }
  fs::path path = fs::absolute(fs::path(p));
  // Follow links of whatever part exists; the file itself may not exist yet.
  path = fs::weakly_canonical(path);
  fs::create_directories(path.parent_path());
  return path;
}

namespace {
struct Layer {
  std::mutex mutex;
  fs::path path;
  std::unique_ptr<Engine> engine;
};
Layer& layer() {
  static Layer l;
  return l;
}
}  // namespace

// The path is resolved before the lock is taken. A second call replaces the Engine, which closes
// its idle connections.
void configure(const std::string& db_path) {
  auto path = resolve_db_path(db_path);
  auto& l = layer();
  std::lock_guard lock(l.mutex);
  l.path = path;
  l.engine = std::make_unique<Engine>(path);
}

// Reads the layer without its mutex, so it relies on configure having finished first.
const fs::path& DB_PATH() {
  auto& l = layer();
  if (!l.engine) throw RuntimeError("La base de datos no está configurada.");
  return l.path;
}

Engine& engine() {
  auto& l = layer();
  if (!l.engine) throw RuntimeError("La base de datos no está configurada.");
  return *l.engine;
}

Session get_session(Intent intent) { return Session(engine(), intent); }

void init_db() {
  Session s = get_session(Intent::Write);
  for (const auto& sql : models::schema_statements()) s.db().exec(sql);
  s.commit();
}

namespace {
bool table_empty(SQLite::Database& db, const char* table) {
  return db.execAndGet(std::string("SELECT COUNT(*) FROM ") + table).getInt64() == 0;
}
}  // namespace

void seed_default() {
  Session s = get_session(Intent::Write);
  // Each table is checked on its own, so a file that already has users but no organization gets
  // only the organization.
  if (table_empty(s.db(), "organization")) {
    models::Organization org;
    org.id = "00000000-0000-0000-0000-000000000001";
    org.name = "Mi Despacho";
    store::insert(s.db(), org);
  }
  if (table_empty(s.db(), "users")) {
    const auto& cfg = config::get_settings();
    // A configured initial password wins; otherwise a random token is used. The plaintext is wiped
    // once it has been hashed.
    std::string password =
        cfg.admin_initial_password.empty() ? security::generate_token() : cfg.admin_initial_password;
    models::User admin;
    admin.username = "admin";
    admin.full_name = "Administrador";
    admin.role = "admin";
    admin.must_change_password = true;
    admin.password_hash = security::hash_password(password);
    OPENSSL_cleanse(password.data(), password.size());
    store::insert(s.db(), admin);
  }
  s.commit();
}

}  // namespace orvanta::db
