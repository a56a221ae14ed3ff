// Several writers on one database file at once: imports in separate processes, an RFC loop beside
// them, an import cut off by SIGKILL, and an import still running when another process starts.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <sstream>
#include <thread>

#include "app/core/base/json.h"
#include "app/core/cfdi/import_service.h"
#include "app/core/custody/rfc_service.h"
#include "app/core/data/db.h"
#include "app/core/data/models.h"
#include "app/core/data/store.h"
#include "tests/support/cfdi_builder.h"
#include "tests/support/test_support.h"

extern char** environ;

namespace orvanta::cli {
namespace {

namespace fs = std::filesystem;
using test::ProcessResult;

// A CLI process running in the background, its standard output and error in files.
class Background {
 public:
  Background(const std::vector<std::string>& args, const fs::path& dir, const std::string& tag)
      : out_(dir / (tag + ".out")), err_(dir / (tag + ".err")) {
    std::vector<std::string> env_store;
    for (char** e = environ; *e; ++e) env_store.emplace_back(*e);
    env_store.push_back("DB_PATH=" + (dir / "orvanta.db").string());
    env_store.push_back("FIEL_MASTER_PASSWORD=clave");
    env_store.push_back("LOG_LEVEL=WARNING");
    std::vector<char*> envp;
    for (auto& e : env_store) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::vector<std::string> argv_store{ORVANTA_CLI};
    argv_store.insert(argv_store.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& a : argv_store) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 1, out_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&fa, 2, err_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addchdir_np(&fa, dir.c_str());
    const int rc = posix_spawn(&pid_, argv[0], &fa, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&fa);
    if (rc != 0) throw std::runtime_error("posix_spawn failed");
  }
  ~Background() {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  Background(const Background&) = delete;
  Background& operator=(const Background&) = delete;

  ProcessResult wait() {
    int status = 0;
    ::waitpid(pid_, &status, 0);
    pid_ = -1;
    ProcessResult r;
    r.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status);
    r.out = test::read_file(out_);
    r.err = test::read_file(err_);
    return r;
  }
  // What the process has written on standard error so far.
  std::string err_so_far() const { return test::read_file(err_); }
  void kill_now() {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }

 private:
  fs::path out_, err_;
  pid_t pid_ = -1;
};

struct ConcurrentWriters : ::testing::Test {
  test::TempDir dir;

  fs::path db_file() const { return dir / "orvanta.db"; }

  ProcessResult run(std::vector<std::string> args) {
    args.insert(args.begin(), ORVANTA_CLI);
    return test::run_process(
        args, {{"DB_PATH", db_file().string()}, {"FIEL_MASTER_PASSWORD", "clave"}, {"LOG_LEVEL", "WARNING"}},
        dir.path());
  }

  // Invoices numbered [from, to) in a folder.
  void folder(const std::string& name, int from, int to) {
    for (int n = from; n < to; ++n) {
      test::CfdiFields f;
      f.uuid = test::numbered_uuid(n);
      test::write_file(dir / name / ("f" + std::to_string(n) + ".xml"), test::cfdi_xml(f));
    }
  }

  void use_db() {
    db::configure(db_file().string());
    db::init_db();
  }
  std::int64_t documents() {
    db::Session s = db::get_session();
    return store::count<models::CfdiDocument>(s.db());
  }
  std::optional<models::ValidationBatch> only_batch() {
    db::Session s = db::get_session();
    auto all = store::select<models::ValidationBatch>(s.db(), "");
    if (all.size() != 1) return std::nullopt;
    return all.front();
  }
};

// Three imports of overlapping folders in three processes and an RFC loop beside them: every document
// is stored once, no process meets a lock error, every process prints its result.
TEST_F(ConcurrentWriters, ThreeImportProcessesAndAnRfcLoopLoseNothing) {
  folder("a", 0, 150);
  folder("b", 75, 225);
  folder("c", 150, 300);
  ASSERT_EQ(run({"init"}).exit_code, 0);

  std::vector<std::unique_ptr<Background>> imports;
  for (const char* f : {"a", "b", "c"})
    imports.push_back(std::make_unique<Background>(std::vector<std::string>{"import", f}, dir.path(), f));
  std::vector<ProcessResult> rfc_runs;
  for (int i = 0; i < 15; ++i) {
    char rfc[32];
    std::snprintf(rfc, sizeof rfc, "AAA0101%02dAAA", i);
    rfc_runs.push_back(run({"rfc", "add", rfc}));
  }
  std::int64_t inserted = 0, duplicates = 0;
  for (auto& p : imports) {
    ProcessResult r = p->wait();
    EXPECT_EQ(r.err.find("locked"), std::string::npos) << r.err;
    EXPECT_EQ(r.out.find("locked"), std::string::npos) << r.out;
    std::istringstream in(r.out);
    std::string last, line;
    while (std::getline(in, line))
      if (!line.empty()) last = line;
    ASSERT_FALSE(last.empty()) << "no result printed: " << r.err;
    json::Json j = json::parse(last);
    EXPECT_EQ(j["errores"], 0) << last;
    inserted += j["insertados"].get<std::int64_t>();
    duplicates += j["duplicados"].get<std::int64_t>();
  }
  for (const auto& r : rfc_runs) EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(inserted, 300);
  EXPECT_EQ(duplicates, 150);

  use_db();
  EXPECT_EQ(documents(), 300);
  db::Session s = db::get_session();
  EXPECT_EQ(store::count<models::Rfc>(s.db()), 15);
  EXPECT_EQ(store::count<models::ValidationBatch>(s.db(), "WHERE status = 'completed'"), 3);
}

// An import and another writer in one process: the other writer's units of work and every file go in.
TEST_F(ConcurrentWriters, AnImportAndAnotherWriterInOneProcess) {
  folder("a", 0, 200);
  use_db();
  std::vector<import_service::Archivo> files;
  for (int n = 0; n < 200; ++n) files.emplace_back((dir / "a" / ("f" + std::to_string(n) + ".xml")).string());
  std::atomic<bool> importing{true};
  std::atomic<int> writes{0}, failures{0};
  std::thread other([&] {
    // Stands in for a validation writing its results while the import runs.
    int i = 0;
    while (importing || i < 5) {
      try {
        char rfc[32];
        std::snprintf(rfc, sizeof rfc, "BBB01%04dBBB", (i++) % 10000);
        rfc_service::RfcInput in;
        in.rfc = rfc;
        rfc_service::crear_rfc(in);
        ++writes;
      } catch (const std::exception&) {
        ++failures;
      }
    }
  });
  import_service::ImportResult r = import_service::importar_xml(files);
  importing = false;
  other.join();
  EXPECT_EQ(r.insertados, 200);
  EXPECT_EQ(r.errores, 0) << (r.errores_detalle.empty() ? "" : r.errores_detalle.front());
  EXPECT_EQ(failures, 0);
  EXPECT_GE(writes, 5);
  EXPECT_EQ(documents(), 200);
}

// SIGKILL in the middle of an import, then a start: the batch is closed with what was really stored.
TEST_F(ConcurrentWriters, AKilledImportIsClosedAtTheNextStart) {
  folder("a", 0, 500);
  ASSERT_EQ(run({"init"}).exit_code, 0);
  use_db();
  {
    Background import({"import", "a"}, dir.path(), "import");
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    // The import's own progress lines say how far it is: a count from the database could wait behind
    // its commits, one a file, until it had finished.
    while (import.err_so_far().find("Importando: 40/") == std::string::npos &&
           std::chrono::steady_clock::now() < limit)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    import.kill_now();
  }
  auto cut = only_batch();
  ASSERT_TRUE(cut);
  ASSERT_EQ(cut->status, "processing") << "the import ended before it was killed";
  const std::int64_t stored = documents();
  ASSERT_GT(stored, 0);
  ASSERT_LT(stored, 500);

  ProcessResult start = run({"rfc", "list"});
  EXPECT_EQ(start.exit_code, 0) << start.err;
  auto closed = only_batch();
  ASSERT_TRUE(closed);
  EXPECT_EQ(closed->status, "partial");
  EXPECT_EQ(closed->processed_documents, stored);
  EXPECT_EQ(closed->success_count, stored);
  EXPECT_EQ(closed->error_count, 500 - stored);
  EXPECT_EQ(closed->error_message, "Importación interrumpida");
  EXPECT_TRUE(closed->completed_at);
  // Nothing of the cut-off import is left beside the database.
  for (const auto& e : fs::directory_iterator(dir.path()))
    EXPECT_EQ(e.path().filename().string().find(".lock"), std::string::npos) << e.path();
}

// A start while another import runs (here: in this process, held at its 10th file) leaves that batch
// alone, whether the start is another process or this one.
TEST_F(ConcurrentWriters, AStartLeavesABatchThatALiveImportFillsAlone) {
  folder("a", 0, 30);
  use_db();
  std::vector<import_service::Archivo> files;
  for (int n = 0; n < 30; ++n) files.emplace_back((dir / "a" / ("f" + std::to_string(n) + ".xml")).string());
  std::mutex m;
  std::condition_variable cv;
  bool held = false, go_on = false;
  import_service::ImportOptions opts;
  opts.on_progress = [&](std::int64_t done, std::int64_t) {
    if (done != 10) return;
    std::unique_lock lock(m);
    held = true;
    cv.notify_all();
    cv.wait(lock, [&] { return go_on; });
  };
  import_service::ImportResult result;
  std::thread importer([&] { result = import_service::importar_xml(files, opts); });
  {
    std::unique_lock lock(m);
    cv.wait(lock, [&] { return held; });
  }
  ProcessResult other = run({"rfc", "list"});
  EXPECT_EQ(other.exit_code, 0) << other.err;
  EXPECT_TRUE(import_service::cerrar_lotes_interrumpidos().empty());
  auto during = only_batch();
  {
    std::lock_guard lock(m);
    go_on = true;
  }
  cv.notify_all();
  importer.join();
  ASSERT_TRUE(during);
  EXPECT_EQ(during->status, "processing");
  EXPECT_FALSE(during->error_message);
  auto after = only_batch();
  ASSERT_TRUE(after);
  EXPECT_EQ(after->status, "completed");
  EXPECT_EQ(after->success_count, 30);
  EXPECT_EQ(result.insertados, 30);
}

}  // namespace
}  // namespace orvanta::cli
