// The command line killed with SIGKILL at random moments of an import and of a download: the database
// stays sound, every document it committed is whole (its row and the payment relations stored with it),
// the cut batch is left "processing" for the next start to close, and running the same work again
// completes it, the documents already stored counting as duplicates.
//
// The moments are drawn from a fixed seed over the length of an uninterrupted run measured first, so
// a failing round can be replayed.

#include <SQLiteCpp/SQLiteCpp.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <random>
#include <set>
#include <sstream>
#include <thread>
#include <tuple>

#include "app/core/base/json.h"
#include "app/core/custody/fiel_service.h"
#include "app/core/custody/rfc_service.h"
#include "tests/support/cfdi_builder.h"
#include "tests/support/fake_sat_download.h"
#include "tests/support/secrets.h"
#include "tests/support/test_fiel.h"
#include "tests/support/test_support.h"

extern char** environ;

namespace orvanta {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr const char* RFC = "EKU9003173C9";

// A command line process with its output in files, killed (or waited for) by the test.
class Cli {
 public:
  Cli(const std::vector<std::string>& args, const fs::path& db, const fs::path& out_dir) {
    out_ = out_dir / "cli.out";
    err_ = out_dir / "cli.err";
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) {
      const std::string_view v(*e);
      if (v.rfind("DB_PATH=", 0) != 0 && v.rfind("LOG_LEVEL=", 0) != 0) env.emplace_back(v);
    }
    env.push_back("DB_PATH=" + db.string());
    env.push_back("LOG_LEVEL=WARNING");
    std::vector<char*> envp;
    for (auto& e : env) envp.push_back(e.data());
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
    posix_spawn_file_actions_addchdir_np(&fa, out_dir.c_str());
    const int rc = posix_spawn(&pid_, argv[0], &fa, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&fa);
    if (rc != 0) throw std::runtime_error("posix_spawn failed");
  }
  ~Cli() {
    if (pid_ > 0) kill_now();
  }
  Cli(const Cli&) = delete;
  Cli& operator=(const Cli&) = delete;

  // The exit status; a negative signal number when killed.
  int wait() {
    int status = 0;
    ::waitpid(pid_, &status, 0);
    pid_ = -1;
    test::secrets::observe(out());
    test::secrets::observe(err());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status);
  }
  // Kills the process unless it ended already; true when the kill is what ended it.
  bool kill_now() {
    ::kill(pid_, SIGKILL);
    return wait() == -SIGKILL;
  }
  std::string out() const { return test::read_file(out_); }
  // Waits until standard error shows `line` (true) or the process closed it without (false).
  bool wait_for_line(const std::string& line) const {
    const auto limit = Clock::now() + std::chrono::seconds(120);
    while (err().find(line) == std::string::npos) {
      siginfo_t info{};
      // Ended (left for wait() to collect) or failed to ask: no line will come.
      if (Clock::now() > limit ||
          ::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT) != 0 ||
          info.si_pid != 0)
        return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
  }
  std::string err() const { return test::read_file(err_); }
  // The JSON object of the last line of standard output.
  json::Json result() const {
    std::istringstream in(out());
    std::string line, last;
    while (std::getline(in, line))
      if (!line.empty()) last = line;
    return json::parse(last);
  }

 private:
  fs::path out_, err_;
  pid_t pid_ = -1;
};

// What a database holds, in the terms that must survive a crash: each document's stored fields, and
// each payment's relations, by UUID.
struct Contents {
  std::map<std::string, std::string> documents;
  std::map<std::string, std::multiset<std::string>> relations;                            // by uuid_pago
  std::vector<std::tuple<std::string, std::string, std::int64_t, std::int64_t>> batches;  // id, status,
                                                                                          // success, errors
  std::map<std::string, std::string> batch_of;                                            // uuid -> batch id

  bool operator==(const Contents& o) const { return documents == o.documents && relations == o.relations; }
};

std::string integrity(const fs::path& db_file) {
  // Read-write: the first connection after a crash rolls the interrupted transaction back, as the
  // program's next start does.
  SQLite::Database db(db_file.string(), SQLite::OPEN_READWRITE);
  return db.execAndGet("PRAGMA integrity_check").getString();
}

Contents read_contents(const fs::path& db_file) {
  SQLite::Database db(db_file.string(), SQLite::OPEN_READONLY);
  Contents c;
  SQLite::Statement docs(
      db,
      "SELECT uuid_cfdi, batch_id, rfc_emisor || '|' || rfc_receptor || '|' || total || '|' || "
      "tipo_comprobante || '|' || IFNULL(fecha_emision, '') || '|' || IFNULL(impuestos_json, '') "
      "|| '|' || IFNULL(expresion_impresa, '') || '|' || IFNULL(sello_digital, '') || '|' || "
      "IFNULL(folio, '') || '|' || status || '|' || semaforo || '|' || IFNULL(file_name, '') || "
      "'|' || IFNULL(rfc_owner_id, '') FROM cfdi_documents");
  while (docs.executeStep()) {
    c.documents[docs.getColumn(0).getString()] = docs.getColumn(2).getString();
    c.batch_of[docs.getColumn(0).getString()] = docs.getColumn(1).getString();
  }
  SQLite::Statement rel(
      db,
      "SELECT uuid_pago, uuid_factura || '|' || monto_pagado || '|' || num_parcialidad || '|' || "
      "IFNULL(fecha_pago, '') || '|' || IFNULL(moneda, '') || '|' || IFNULL(rfc_emisor, '') "
      "FROM pagos_relaciones");
  while (rel.executeStep()) c.relations[rel.getColumn(0).getString()].insert(rel.getColumn(1).getString());
  SQLite::Statement b(
      db, "SELECT id, status, success_count, error_count FROM validation_batches ORDER BY created_at");
  while (b.executeStep())
    c.batches.emplace_back(b.getColumn(0).getString(), b.getColumn(1).getString(), b.getColumn(2).getInt64(),
                           b.getColumn(3).getInt64());
  return c;
}

// Invoices, and every fifth file a payment of the two invoices before it: files named by number.
std::vector<std::pair<std::string, std::string>> corpus(int count, int first = 0) {
  std::vector<std::pair<std::string, std::string>> files;
  for (int n = first; n < first + count; ++n) {
    test::CfdiFields f;
    if (n % 5 == 4) {
      test::CfdiPago pago;
      pago.monto = "1160.00";
      pago.doctos = {{test::numbered_uuid(n - 1), "580.00", "1", "MXN"},
                     {test::numbered_uuid(n - 2), "580.00", "1", "MXN"}};
      f = test::CfdiFields::pago({pago}, test::numbered_uuid(n));
    } else {
      f.uuid = test::numbered_uuid(n);
      f.total = std::to_string(1000 + n) + ".00";
    }
    f.folio = std::to_string(n);
    f.rfc_emisor = RFC;
    files.emplace_back(test::numbered_uuid(n) + ".xml", test::cfdi_xml(f));
  }
  return files;
}

// What every round checks right after the kill. `stored` gets the number of documents committed.
void expect_sound_after_kill(const fs::path& db_file, const Contents& reference, bool killed, bool one_batch,
                             std::int64_t& stored, std::string& cut_batch, std::int64_t& cut_stored) {
  ASSERT_EQ(integrity(db_file), "ok");
  const Contents now = read_contents(db_file);
  stored = static_cast<std::int64_t>(now.documents.size());
  for (const auto& [uuid, row] : now.documents) {
    ASSERT_TRUE(reference.documents.count(uuid)) << uuid;
    EXPECT_EQ(row, reference.documents.at(uuid)) << uuid;
    // A stored payment has all of its relations, an invoice none of its own.
    const auto ref = reference.relations.find(uuid);
    const auto got = now.relations.find(uuid);
    if (ref == reference.relations.end()) {
      EXPECT_TRUE(got == now.relations.end()) << uuid;
    } else {
      ASSERT_TRUE(got != now.relations.end()) << "payment without its relations: " << uuid;
      EXPECT_EQ(got->second, ref->second) << uuid;
    }
  }
  // No relation without the payment that brought it.
  for (const auto& [uuid_pago, _] : now.relations) EXPECT_TRUE(now.documents.count(uuid_pago)) << uuid_pago;
  if (!killed) return;
  if (!one_batch) {
    // A download imports package by package and gathers them in the request's batch: a kill leaves at
    // most the one import it cut "processing", and no document outside a stored batch.
    std::set<std::string> ids;
    for (const auto& [id, status, success, errors] : now.batches) {
      ids.insert(id);
      if (status != "processing") continue;
      EXPECT_TRUE(cut_batch.empty()) << "two batches left processing";
      cut_batch = id;
    }
    for (const auto& [uuid, batch] : now.batch_of) {
      EXPECT_TRUE(ids.count(batch)) << uuid;
      if (batch == cut_batch) ++cut_stored;
    }
    return;
  }
  // The cut batch is left as the import had it: "processing", counters not yet written. It holds
  // every document committed; a kill before the batch was stored leaves no batch and no document.
  ASSERT_LE(now.batches.size(), 1u);
  if (now.batches.empty()) {
    EXPECT_EQ(stored, 0);
    return;
  }
  const auto& [id, status, success, errors] = now.batches.front();
  if (status == "processing") {
    cut_batch = id;
    cut_stored = stored;
    EXPECT_EQ(success, 0);
    EXPECT_EQ(errors, 0);
  } else {
    // Killed after the batch was closed, on the way out: then the work was done.
    EXPECT_EQ(status, "completed");
    EXPECT_EQ(success, static_cast<std::int64_t>(reference.documents.size()));
    EXPECT_EQ(stored, success);
  }
  for (const auto& [uuid, batch] : now.batch_of) EXPECT_EQ(batch, id) << uuid;
}

// Every round: the kill, the checks, the run again. Rounds whose process ended before the kill still
// run the checks; the test asks that most rounds did cut the work in the middle.
struct KillRounds : ::testing::Test {
  test::TempDir dir;
  fs::path empty_db;  // a database with the schema (and what the test put in), copied for every round

  struct Round {
    bool killed = false;
    std::int64_t stored = 0;
    std::string cut_batch;
    std::int64_t cut_stored = 0;  // of `stored`, those in the cut batch
  };

  fs::path round_folder(const std::string& name) {
    const fs::path d = dir / name;
    fs::create_directories(d);
    fs::copy_file(empty_db, d / "orvanta.db");
    return d;
  }

  // Runs `make(db, folder)` to completion once for the reference and its duration (counted from the
  // moment its standard error shows `from_line`, when given), then `rounds` times killed at seeded
  // random moments within that span, each followed by the checks, a run to completion, and
  // `after_rerun(result, stored_before)`.
  void run_rounds(const std::string& label, unsigned seed, int rounds, const std::string& from_line,
                  bool one_batch, const std::function<std::unique_ptr<Cli>(const fs::path& folder)>& make,
                  const std::function<void(const Cli& rerun, std::int64_t stored_before)>& after_rerun) {
    const fs::path ref_folder = round_folder(label + "-reference");
    auto reference_run = make(ref_folder);
    if (!from_line.empty()) {
      ASSERT_TRUE(reference_run->wait_for_line(from_line)) << reference_run->err();
    }
    const auto t0 = Clock::now();
    ASSERT_EQ(reference_run->wait(), 0) << reference_run->err();
    const auto duration = std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - t0);
    const Contents reference = read_contents(ref_folder / "orvanta.db");
    ASSERT_FALSE(reference.documents.empty());

    std::mt19937 random(seed);
    std::uniform_int_distribution<std::int64_t> moment(0, duration.count());
    int cut_in_the_middle = 0;
    for (int round = 0; round < rounds; ++round) {
      const auto delay = std::chrono::microseconds(moment(random));
      SCOPED_TRACE(label + " round " + std::to_string(round) + ", killed after " +
                   std::to_string(delay.count() / 1000) + " ms of " +
                   std::to_string(duration.count() / 1000));
      const fs::path folder = round_folder(label + "-" + std::to_string(round));
      Round r;
      {
        auto cli = make(folder);
        if (!from_line.empty()) cli->wait_for_line(from_line);
        std::this_thread::sleep_for(delay);
        r.killed = cli->kill_now();
      }
      expect_sound_after_kill(folder / "orvanta.db", reference, r.killed, one_batch, r.stored, r.cut_batch,
                              r.cut_stored);
      if (r.killed && r.stored > 0 && r.stored < static_cast<std::int64_t>(reference.documents.size()))
        ++cut_in_the_middle;

      auto rerun = make(folder);
      ASSERT_EQ(rerun->wait(), 0) << rerun->err();
      after_rerun(*rerun, r.stored);
      ASSERT_EQ(integrity(folder / "orvanta.db"), "ok");
      const Contents done = read_contents(folder / "orvanta.db");
      EXPECT_TRUE(done == reference) << "documents: " << done.documents.size() << " of "
                                     << reference.documents.size();
      // The run's start closed the cut batch with what it had really stored.
      for (const auto& [id, status, success, errors] : done.batches) {
        if (id != r.cut_batch) continue;
        EXPECT_EQ(status, "partial");
        EXPECT_EQ(success, r.cut_stored);
      }
      if (HasFailure()) return;  // one broken round says enough
    }
    // Rounds that all missed the import (too early or too late) would prove nothing.
    EXPECT_GE(cut_in_the_middle, rounds / 3);
  }
};

struct KilledImport : KillRounds {
  static constexpr int FILES = 150;
  fs::path xml_dir;

  void SetUp() override {
    xml_dir = dir / "xml";
    for (const auto& [name, xml] : corpus(FILES)) test::write_file(xml_dir / name, xml);
    empty_db = dir / "empty.db";
    auto init = test::run_process({ORVANTA_CLI, "init"}, {{"DB_PATH", empty_db.string()}}, dir.path());
    ASSERT_EQ(init.exit_code, 0) << init.err;
  }

  void rounds(unsigned seed, int count) {
    run_rounds(
        "import", seed, count, "", true,
        [&](const fs::path& folder) {
          return std::make_unique<Cli>(std::vector<std::string>{"import", xml_dir.string()},
                                       folder / "orvanta.db", folder);
        },
        [&](const Cli& rerun, std::int64_t stored_before) {
          const json::Json j = rerun.result();
          EXPECT_EQ(j["insertados"], FILES - stored_before);
          EXPECT_EQ(j["duplicados"], stored_before);
          EXPECT_EQ(j["errores"], 0);
        });
  }
};

// Twenty kills in all, in two cases so that each stays short.
TEST_F(KilledImport, FirstTenMoments) { rounds(20240301, 10); }
TEST_F(KilledImport, TenMoreMoments) { rounds(20240302, 10); }

struct KilledDownload : KillRounds {
  static constexpr int PACKAGES = 4;
  static constexpr int PER_PACKAGE = 25;
  test::TempDatabase database;  // where the RFC and its e.firma are set up, copied for every round
  test::TestCa ca = test::make_test_ca(dir / "ca");
  test::FakeSatDownload fake{ca};
  std::string rfc_id;

  void SetUp() override {
    rfc_service::RfcInput in;
    in.rfc = RFC;
    rfc_id = rfc_service::crear_rfc(in).id;
    auto fiel = test::make_test_fiel(RFC);
    auto [cer, key] = fiel.write(dir / "fiel");
    fiel_service::guardar_fiel(rfc_id, cer, key, fiel.password);
    empty_db = database.file();

    test::Verificacion lista;
    lista.numero_cfdis = std::to_string(PACKAGES * PER_PACKAGE);
    for (int p = 0; p < PACKAGES; ++p) {
      std::vector<test::ZipMember> members;
      for (const auto& [name, xml] : corpus(PER_PACKAGE, p * PER_PACKAGE)) members.push_back({name, xml});
      const std::string id = "PAQ_0" + std::to_string(p);
      fake.set_paquete(id, test::make_zip(members));
      lista.paquetes.push_back(id);
    }
    fake.script_verificaciones({lista});
  }

  void rounds(unsigned seed, int count) {
    run_rounds(
        // From the first package on: the saving and importing of packages is what is cut.
        "download", seed, count, "Descargando paquete", false,
        [&](const fs::path& folder) {
          return std::make_unique<Cli>(
              std::vector<std::string>{"download", "--rfc-id", rfc_id, "--tipo", "emitidos", "--desde",
                                       "2024-03-01", "--hasta", "2024-03-31", "--dir",
                                       (folder / "xml").string(), "--poll-seconds", "0", "--sat-base",
                                       fake.base_url(), "--ca-file", ca.ca_cert.string()},
              folder / "orvanta.db", folder);
        },
        [&](const Cli& rerun, std::int64_t stored_before) {
          // The run again takes up the stored request and fetches only the packages not recorded as
          // imported; a package cut in the middle comes again, its stored documents as duplicates.
          const json::Json j = rerun.result();
          EXPECT_EQ(j["xml_importados"], PACKAGES * PER_PACKAGE - stored_before);
          EXPECT_LE(j["paquetes_descargados"].get<int>(), PACKAGES);
          EXPECT_EQ(j["xml_importados"].get<int>() + j["duplicados"].get<int>(),
                    PER_PACKAGE * j["paquetes_descargados"].get<int>());
          EXPECT_EQ(j["errores"], 0);
        });
    EXPECT_EQ(fake.rechazos(), std::vector<std::string>{});
  }
};

// Eight kills in two cases: every download signs several requests, which a sanitized build makes slow.
TEST_F(KilledDownload, WhileSavingAndImportingPackages) { rounds(20240303, 4); }
TEST_F(KilledDownload, WhileSavingAndImportingPackagesAgain) { rounds(20240304, 4); }

}  // namespace
}  // namespace orvanta
