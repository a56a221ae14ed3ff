/*
 * Test helpers that run beside gtest: scratch folders and a throwaway database, checks on SQLite
 * query plans, file I/O, and running the program as a child process with its output captured.
 * TempDatabase builds on TempDir, and both process runners share spawn and wait_exit. Every text a
 * test sees from a child process or a failure goes to secrets::observe, so the secret scan after
 * each test can inspect it. query_plan feeds expect_indexed_plan, and plan_text formats the plan
 * lines for its failure messages.
 */
#include "tests/support/test_support.h"

#include <SQLiteCpp/Statement.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "app/core/data/db.h"
#include "tests/support/secrets.h"

namespace fs = std::filesystem;

namespace orvanta::test {

TempDir::TempDir() {
  std::string tmpl = (fs::temp_directory_path() / "orvanta-test-XXXXXX").string();
  // mkdtemp rewrites the trailing XXXXXX in place, so it needs the string's own writable buffer,
  // and only then is the name known.
  if (!mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
  path_ = tmpl;
}

TempDir::~TempDir() {
  std::error_code ec;
  // The error_code overload keeps the destructor from throwing when the folder is already gone or
  // cannot be removed.
  fs::remove_all(path_, ec);
}

void seen_by_test(const std::string& text) { secrets::observe(text); }

TempDatabase::TempDatabase() {
  // The layer must be pointed at the file before init_db creates the schema there; dir_ already
  // exists because members are built before this body runs.
  db::configure(file().string());
  db::init_db();
}

std::vector<std::string> query_plan(SQLite::Database& db, const std::string& sql) {
  SQLite::Statement st(db, "EXPLAIN QUERY PLAN " + sql);
  std::vector<std::string> out;
  while (st.executeStep()) out.push_back(st.getColumn(3).getString());
  return out;
}

std::string plan_text(const std::vector<std::string>& lines) {
  std::string out;
  for (const auto& l : lines) out += "\n  " + l;
  return out;
}

void expect_indexed_plan(SQLite::Database& db, const std::string& name, const std::string& sql,
                         const std::string& required, const std::vector<std::string>& tables) {
  const auto lines = query_plan(db, sql);
  if (lines.empty()) {
    ADD_FAILURE() << name << ": no plan";
    return;
  }
  bool uses = false;
  for (const auto& l : lines) {
    uses = uses || l.find(required) != std::string::npos;
    // This is a whole-line match, so "SCAN t USING COVERING INDEX ix" passes and only a bare "SCAN
    // t" fails.
    for (const auto& t : tables) EXPECT_NE(l, "SCAN " + t) << name << plan_text(lines);
    EXPECT_EQ(l.find("TEMP B-TREE"), std::string::npos) << name << plan_text(lines);
  }
  EXPECT_TRUE(uses) << name << ": expected " << required << " in" << plan_text(lines);
}

void write_file(const fs::path& path, const std::string& content) {
  fs::create_directories(path.parent_path());
  std::ofstream f(path, std::ios::binary);
  f << content;
  if (!f) throw std::runtime_error("cannot write " + path.string());
}

std::string read_file(const fs::path& path) {
  std::ifstream f(path, std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

namespace {
std::string drain(int fd) {
  std::string out;
  char buf[4096];
  ssize_t n;
  while ((n = read(fd, buf, sizeof buf)) > 0) out.append(buf, static_cast<size_t>(n));
  close(fd);
  return out;
}
}  // namespace

namespace {

struct Child {
  pid_t pid = -1;
  int in = -1;
  int out = -1;
  int err = -1;
};

Child spawn(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env,
            const fs::path& cwd) {
  int out_pipe[2], err_pipe[2], in_pipe[2];
  // Three pipes: the parent writes stdin through in_pipe[1] and reads stdout and stderr through
  // the read ends of the other two.
  if (pipe(out_pipe) || pipe(err_pipe) || pipe(in_pipe)) throw std::runtime_error("pipe failed");
  pid_t pid = fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    dup2(in_pipe[0], 0);
    dup2(out_pipe[1], 1);
    dup2(err_pipe[1], 2);
    close(in_pipe[1]);
    close(out_pipe[0]);
    close(err_pipe[0]);
    // 126 and 127 tell a failed chdir apart from a failed execv in the exit code the parent sees.
    if (chdir(cwd.c_str()) != 0) _exit(126);
    // The program refreshes the 69-B list from SAT once its scheduler runs; a test never reaches an
    // outside address, so unless it names one the list is asked of a closed local port.
    setenv("LISTA_69B_URL", "https://127.0.0.1:1/Listado_Completo_69-B.csv", 0);
    for (const auto& [k, v] : env) {
      // The value "\x01unset" marks a variable to remove from the inherited environment rather
      // than set.
      if (v == "\x01unset")
        unsetenv(k.c_str());
      else
        setenv(k.c_str(), v.c_str(), 1);
    }
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    // execv does no PATH search, so argv[0] must be a path to the program.
    execv(args[0], args.data());
    _exit(127);
  }
  close(in_pipe[0]);
  close(out_pipe[1]);
  close(err_pipe[1]);
  return Child{pid, in_pipe[1], out_pipe[0], err_pipe[0]};
}

int wait_exit(pid_t pid) {
  int status = 0;
  waitpid(pid, &status, 0);
  // A death by signal maps to 128 plus the signal number, as shells report it: SIGTERM (15) gives
  // 143.
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

}  // namespace

json::Json json_of_success(const ProcessResult& r) {
  // EXPECT rather than ASSERT, so parsing is still attempted and a bad exit shows stderr along
  // with any parse failure.
  EXPECT_EQ(r.exit_code, 0) << r.err;
  try {
    return json::parse(r.out);
  } catch (const std::exception&) {
    ADD_FAILURE() << "not JSON: " << r.out << r.err;
    return nullptr;
  }
}

ProcessResult run_process(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env,
                          const fs::path& cwd, const std::string& stdin_text) {
  Child child = spawn(argv, env, cwd);
  // Stdin is fed on its own thread while stdout and stderr drain on two others, so a child that
  // blocks on a full pipe cannot deadlock the parent.
  std::thread writer([&] {
    size_t off = 0;
    while (off < stdin_text.size()) {
      ssize_t n = write(child.in, stdin_text.data() + off, stdin_text.size() - off);
      if (n <= 0) break;
      off += static_cast<size_t>(n);
    }
    close(child.in);
  });
  ProcessResult r;
  std::thread err_reader([&] { r.err = drain(child.err); });
  r.out = drain(child.out);
  err_reader.join();
  writer.join();
  // Reaping happens only after both streams hit end of file, that is, once the child and anything
  // holding its pipes has closed them.
  r.exit_code = wait_exit(child.pid);
  secrets::observe(r.out);
  secrets::observe(r.err);
  return r;
}

ProcessResult run_until_ready(const std::vector<std::string>& argv,
                              const std::map<std::string, std::string>& env, const fs::path& cwd,
                              const std::function<bool(const std::string& err)>& ready,
                              std::chrono::seconds limit) {
  Child child = spawn(argv, env, cwd);
  close(child.in);
  ProcessResult r;
  bool asked = false;
  bool out_open = true, err_open = true;
  auto deadline = std::chrono::steady_clock::now() + limit;
  while (out_open || err_open) {
    // poll ignores entries whose fd is negative, so a stream that has already closed drops out of
    // the wait.
    pollfd fds[2] = {{out_open ? child.out : -1, POLLIN, 0}, {err_open ? child.err : -1, POLLIN, 0}};
    poll(fds, 2, 50);
    char buf[4096];
    for (int i = 0; i < 2; ++i) {
      if (!(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      // After POLLHUP or POLLERR, a read of 0 or less marks that stream closed.
      ssize_t n = read(fds[i].fd, buf, sizeof buf);
      if (n > 0) {
        (i == 0 ? r.out : r.err).append(buf, static_cast<size_t>(n));
      } else {
        close(fds[i].fd);
        (i == 0 ? out_open : err_open) = false;
      }
    }
    if (!asked && ready(r.err)) {
      // SIGTERM is sent once, the first time ready accepts the stderr gathered so far.
      kill(child.pid, SIGTERM);
      asked = true;
    }
    if (std::chrono::steady_clock::now() > deadline) {
      kill(child.pid, SIGKILL);
      // Pushing the deadline to max sends SIGKILL only once; the loop still ends only when both
      // pipes close.
      deadline = std::chrono::steady_clock::time_point::max();
    }
  }
  r.exit_code = wait_exit(child.pid);
  secrets::observe(r.out);
  secrets::observe(r.err);
  return r;
}

void como_archivo_sin_versiones(SQLite::Database& db) {
  // The range index is dropped before tipo_solicitud because SQLite will not drop a column an
  // index uses, and it is then rebuilt without that column.
  db.exec(
      "ALTER TABLE bank_accounts DROP COLUMN column_mapping;"
      "DROP INDEX ix_sat_solicitudes_rango;"
      "ALTER TABLE sat_solicitudes DROP COLUMN tipo_solicitud;"
      "CREATE INDEX ix_sat_solicitudes_rango ON sat_solicitudes (rfc_id, tipo, fecha_inicial, fecha_final);"
      "ALTER TABLE cfdi_documents DROP COLUMN semaforo_origen;"
      "DROP TABLE sat_metadatos; DROP TABLE sat_metadatos_cambios; DROP TABLE lista_69b;"
      "DROP TABLE lista_69b_origen;"
      "PRAGMA user_version = 0;");
}

}  // namespace orvanta::test
