#include "app/core/data/db.h"

#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Exception.h>
#include <fcntl.h>
#include <openssl/crypto.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <mutex>
#include <stdexcept>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "app/core/base/config.h"
#include "app/core/base/errors.h"
#include "app/core/base/security.h"
#include "app/core/data/models.h"
#include "app/core/data/schema.h"
#include "app/core/data/store.h"

namespace fs = std::filesystem;

namespace orvanta::db {

struct Engine::Pool {
  std::mutex mutex;
  std::vector<std::unique_ptr<SQLite::Database>> idle;
};

// Tickets handed out in arrival order; the holder of `serving` may write.
struct Engine::WriterQueue {
  std::mutex mutex;
  std::condition_variable turn;
  std::uint64_t next_ticket = 0;
  std::uint64_t serving = 0;
  std::thread::id holder;
  std::atomic<std::int64_t> retry_limit_ms{WRITE_RETRY_LIMIT.count()};
};

// Idle connections kept open; more are opened on demand and closed when given back.
static constexpr size_t kMaxIdle = 4;

Engine::Engine(fs::path path)
    : path_(std::move(path)), pool_(std::make_unique<Pool>()), writers_(std::make_unique<WriterQueue>()) {}
Engine::~Engine() = default;

void Engine::acquire_writer() {
  std::unique_lock lock(writers_->mutex);
  if (writers_->next_ticket != writers_->serving && writers_->holder == std::this_thread::get_id()) {
    throw std::logic_error("A thread asked for the write turn it already holds.");
  }
  const std::uint64_t ticket = writers_->next_ticket++;
  writers_->turn.wait(lock, [&] { return writers_->serving == ticket; });
  writers_->holder = std::this_thread::get_id();
}

void Engine::release_writer() noexcept {
  {
    std::lock_guard lock(writers_->mutex);
    writers_->holder = std::thread::id();
    ++writers_->serving;
  }
  writers_->turn.notify_all();
}

std::chrono::milliseconds Engine::write_retry_limit() const {
  return std::chrono::milliseconds(writers_->retry_limit_ms.load());
}

void Engine::set_write_retry_limit(std::chrono::milliseconds limit) {
  writers_->retry_limit_ms = limit.count();
}

namespace {
// Creates the database file, when it does not exist yet, readable by its owner only: it holds the
// sealed keys and the clients' invoices. SQLite opens an existing file as it is and gives its journal
// the file's mode. When this fails, SQLite's own open reports why.
void create_private_file(const fs::path& path) {
  if (path.empty() || path == ":memory:") return;
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd >= 0) ::close(fd);
}
}  // namespace

Engine::Connection Engine::connect() {
  {
    std::lock_guard lock(pool_->mutex);
    if (!pool_->idle.empty()) {
      auto db = std::move(pool_->idle.back());
      pool_->idle.pop_back();
      return Connection(this, std::move(db));
    }
  }
  create_private_file(path_);
  auto db = std::make_unique<SQLite::Database>(
      path_.string(), SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE | SQLite::OPEN_FULLMUTEX);
  db->exec("PRAGMA foreign_keys=ON");
  db->setBusyTimeout(5000);
  return Connection(this, std::move(db));
}

void Engine::check_schema(SQLite::Database& db) {
  if (schema_checked_.load(std::memory_order_acquire)) return;
  schema::refuse_newer(db);
  schema_checked_.store(true, std::memory_order_release);
}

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
Engine::Connection::Connection(Connection&& o) noexcept : owner_(o.owner_), db_(std::move(o.db_)) {}
Engine::Connection::~Connection() {
  if (db_) owner_->give_back(std::move(db_));
}

Session::Session(Engine& engine, Intent intent)
    : engine_(&engine), conn_(engine.connect()), intent_(intent) {}

Session::Session(Session&& other) noexcept
    : engine_(other.engine_),
      conn_(std::move(other.conn_)),
      intent_(other.intent_),
      open_(std::exchange(other.open_, false)),
      has_turn_(std::exchange(other.has_turn_, false)) {}

Session::~Session() {
  if (open_) {
    try {
      conn_->exec("ROLLBACK");
    } catch (...) {
      // The connection's own give-back retries; a destructor must not throw.
    }
  }
  end_turn();
}

void Session::end_turn() noexcept {
  if (has_turn_) {
    has_turn_ = false;
    engine_->release_writer();
  }
}

SQLite::Database& Session::db() {
  if (!open_) {
    if (intent_ == Intent::Write) {
      engine_->acquire_writer();
      has_turn_ = true;
    }
    try {
      conn_->exec(intent_ == Intent::Write ? "BEGIN IMMEDIATE" : "BEGIN");
    } catch (...) {
      end_turn();
      throw;
    }
    // Inside the transaction the check takes no lock of its own, so a writer waiting for its turn is
    // not held back by it; every command that opens the file leaves a newer program's file alone.
    try {
      engine_->check_schema(*conn_);
    } catch (...) {
      conn_->exec("ROLLBACK");
      end_turn();
      throw;
    }
    open_ = true;
  }
  return *conn_;
}

void Session::commit() {
  if (!open_) return;
  // A COMMIT refused for a lock leaves the transaction open (and the turn held) for a rollback.
  conn_->exec("COMMIT");
  open_ = false;
  end_turn();
}

void Session::rollback() {
  if (!open_) return;
  open_ = false;
  struct TurnEnd {
    Session* s;
    ~TurnEnd() { s->end_turn(); }
  } turn_end{this};
  conn_->exec("ROLLBACK");
}

bool is_locked_error(const std::exception& e) {
  const auto* sql = dynamic_cast<const SQLite::Exception*>(&e);
  if (!sql) return false;
  const int code = sql->getErrorCode() & 0xff;
  return code == SQLITE_BUSY || code == SQLITE_LOCKED;
}

void retry_while_locked(const std::function<void()>& attempt, std::chrono::milliseconds limit) {
  using clock = std::chrono::steady_clock;
  const auto deadline = clock::now() + limit;
  auto pause = std::chrono::milliseconds(20);
  for (;;) {
    try {
      attempt();
      return;
    } catch (const std::exception& e) {
      if (!is_locked_error(e) || clock::now() + pause >= deadline) throw;
    }
    std::this_thread::sleep_for(pause);
    pause = std::min(pause * 2, std::chrono::milliseconds(1000));
  }
}

namespace {
// fs::create_directories, with each folder it makes private to the user (the database's folder also
// holds its journal and the import's lock files). Folders that exist are left as they are.
void create_private_directories(const fs::path& dir) {
  if (dir.empty() || fs::is_directory(dir)) return;
  if (dir.has_relative_path() && dir.parent_path() != dir) create_private_directories(dir.parent_path());
  if (::mkdir(dir.c_str(), 0700) == 0) {
    // mkdir's mode passes through the umask; the folder is private whatever the umask says.
    ::chmod(dir.c_str(), 0700);
    return;
  }
  const int err = errno;
  if (err == EEXIST && fs::is_directory(dir)) return;
  throw fs::filesystem_error("cannot create directory", dir, std::error_code(err, std::generic_category()));
}
}  // namespace

fs::path resolve_db_path(const std::string& db_path) {
  std::string p = db_path;
  if (!p.empty() && p[0] == '~' && (p.size() == 1 || p[1] == '/')) {
    const char* home = std::getenv("HOME");
    p = std::string(home ? home : "") + p.substr(1);
  }
  fs::path path = fs::absolute(fs::path(p));
  // Follow links of whatever part exists; the file itself may not exist yet.
  path = fs::weakly_canonical(path);
  create_private_directories(path.parent_path());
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

void configure(const std::string& db_path) {
  auto path = resolve_db_path(db_path);
  auto& l = layer();
  std::lock_guard lock(l.mutex);
  l.path = path;
  l.engine = std::make_unique<Engine>(path);
}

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
  with_write_retry([](Session& s) { schema::migrate(s.db()); });
}

void seed_default() {
  with_write_retry([](Session& s) {
    if (store::count<models::Organization>(s.db()) == 0) {
      models::Organization org;
      org.id = "00000000-0000-0000-0000-000000000001";
      org.name = "Mi Despacho";
      store::insert(s.db(), org);
    }
    if (store::count<models::User>(s.db()) == 0) {
      const auto& cfg = config::get_settings();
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
  });
}

}  // namespace orvanta::db
