// Bank reconciliation figures, printed as plain lines:
//
//   bank_bench match [--movements=5000] [--cfdis=20000] [--literal-movements=N] [--dir=DIR]
//     One RFC's automatic matching run over generated movements and CFDIs, with the indexed candidate
//     search and with the plain one that reads every document again per movement, each on its own
//     copy of the same database. When both see every movement, their answers and the rows they wrote
//     are compared. --literal-movements limits the plain run to the first N movements (its time grows
//     with movements x CFDIs) and its per-movement time is given too.
//
//   bank_bench gen-csv FILE [--mb=50]   writes a statement of about that many megabytes
//   bank_bench parse FILE               parses it with the generic preset: rows, errors, seconds, MB/s
//
// bench/run_bank_bench.sh builds the release preset and runs all three, the parse under
// /usr/bin/time -v for its peak memory.
#include <SQLiteCpp/Database.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "app/core/bank/bank_parser.h"
#include "app/core/bank/reconciliation_matcher.h"
#include "app/core/base/files.h"
#include "app/core/custody/rfc_service.h"
#include "app/core/data/db.h"
#include "app/core/data/models.h"
#include "app/core/data/store.h"
#include "tests/support/literal_matcher.h"

namespace {

namespace fs = std::filesystem;
using namespace orvanta;
using Clock = std::chrono::steady_clock;

constexpr const char* RFC = "EKU9003173C9";

std::string flag(int argc, char** argv, const std::string& name, const std::string& fallback) {
  const std::string prefix = "--" + name + "=";
  for (int i = 1; i < argc; ++i)
    if (std::string(argv[i]).rfind(prefix, 0) == 0) return std::string(argv[i]).substr(prefix.size());
  return fallback;
}

double seconds_since(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

std::string date_of(int day_of_year) {
  static constexpr int lengths[] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  int m = 0;
  while (day_of_year >= lengths[m]) day_of_year -= lengths[m++];
  char buf[16];
  std::snprintf(buf, sizeof buf, "2024-%02d-%02d", m + 1, day_of_year + 1);
  return buf;
}

std::string cents(long long c) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%lld.%02lld", c / 100, c % 100);
  return buf;
}

// The RFC, its CFDIs (some payments with the invoices they pay) and the movements of one account. A
// third of the movements copy a CFDI's total and date (give or take a few days), half of those with
// its UUID in the reference; the rest are amounts that may or may not meet a document.
void generate(int movements, int cfdis) {
  db::init_db();
  rfc_service::RfcInput in;
  in.rfc = RFC;
  rfc_service::crear_rfc(in);
  std::mt19937_64 rng(20240310);
  auto pick = [&](long long n) { return static_cast<long long>(rng() % static_cast<unsigned long long>(n)); };
  db::with_write_retry([&](db::Session& s) {
    auto& d = s.db();
    store::Inserter<models::CfdiDocument> insert_doc(d);
    store::Inserter<models::PagoRelacion> insert_rel(d);
    std::vector<models::CfdiDocument> docs;
    for (int i = 0; i < cfdis; ++i) {
      models::CfdiDocument c;
      char uuid[40];
      std::snprintf(uuid, sizeof uuid, "%08x-%04x-4000-8000-%012llx", i, i % 65536,
                    static_cast<unsigned long long>(pick(1LL << 40)));
      c.uuid_cfdi = uuid;
      const bool emitted = pick(2) == 0;
      c.rfc_emisor = emitted ? RFC : "URE180429TM6";
      c.rfc_receptor = emitted ? "URE180429TM6" : RFC;
      c.total = cents(10'000 + pick(5'000'000));
      c.fecha_emision = date_of(static_cast<int>(pick(366))) + "T10:00:00";
      c.tipo_comprobante = pick(20) == 0 ? "P" : "I";
      c.semaforo = pick(30) == 0 ? "rojo" : "verde";
      insert_doc(c);
      docs.push_back(std::move(c));
    }
    for (std::size_t i = 0; i < docs.size(); ++i) {
      if (docs[i].tipo_comprobante != "P") continue;
      for (int k = 0; k < 2; ++k) {
        models::PagoRelacion r;
        r.uuid_pago = docs[i].uuid_cfdi;
        r.uuid_factura = docs[static_cast<std::size_t>(pick(cfdis))].uuid_cfdi;
        r.num_parcialidad = std::to_string(i * 2 + k + 1);
        r.monto_pagado = cents(1'000 + pick(100'000));
        insert_rel(r);
      }
    }
    models::BankAccount a;
    a.name = "Operativa";
    store::insert(d, a);
    store::Inserter<models::BankMovement> insert_mov(d);
    for (int i = 0; i < movements; ++i) {
      models::BankMovement m;
      m.bank_account_id = a.id;
      m.type = "credit";
      if (pick(3) == 0) {
        const auto& c = docs[static_cast<std::size_t>(pick(cfdis))];
        m.amount = *c.total;
        const int day = std::min(365, std::max(0, static_cast<int>(pick(366))));
        m.date = pick(2) ? c.fecha_emision->substr(0, 10) : date_of(day);
        if (pick(2)) m.reference = "SPEI " + c.uuid_cfdi;
      } else {
        m.amount = cents(10'000 + pick(5'000'000));
        m.date = date_of(static_cast<int>(pick(366)));
      }
      insert_mov(m);
    }
  });
}

struct Outcome {
  reconciliation_matcher::AutoMatchResult result;
  double seconds = 0;
  std::vector<std::string> rows;
};

std::vector<std::string> written_rows() {
  auto s = db::get_session();
  auto out = store::value_list<std::string>(
      s.db(),
      "SELECT bank_movement_id || '|' || cfdi_document_id || '|' || amount_matched || '|' || "
      "confidence_score FROM reconciliation_matches ORDER BY rowid");
  for (auto& st : store::value_list<std::string>(
           s.db(), "SELECT id || reconciliation_status FROM bank_movements ORDER BY rowid"))
    out.push_back(std::move(st));
  return out;
}

// Leaves only the first `keep` movements in the database.
void keep_movements(int keep) {
  db::with_write_retry([&](db::Session& s) {
    store::Query(s.db(),
                 "DELETE FROM bank_movements WHERE rowid NOT IN (SELECT rowid FROM bank_movements ORDER BY "
                 "rowid LIMIT ?)")
        .exec(keep);
  });
}

int match(int argc, char** argv) {
  const int movements = std::stoi(flag(argc, argv, "movements", "5000"));
  const int cfdis = std::stoi(flag(argc, argv, "cfdis", "20000"));
  const int literal_movements = std::stoi(flag(argc, argv, "literal-movements", std::to_string(movements)));
  const fs::path dir = flag(argc, argv, "dir", fs::temp_directory_path().string()) /
                       fs::path("orvanta-bank-bench-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  const fs::path base = dir / "base.db", fast_db = dir / "fast.db", plain_db = dir / "plain.db";

  db::configure(base.string());
  auto t = Clock::now();
  generate(movements, cfdis);
  std::printf("generated %d movements and %d CFDIs in %.1f s\n", movements, cfdis, seconds_since(t));
  db::configure((dir / "idle.db").string());  // the base file is copied with no connection open to it
  fs::copy_file(base, fast_db);
  fs::copy_file(base, plain_db);

  Outcome fast, plain;
  db::configure(fast_db.string());
  t = Clock::now();
  fast.result = reconciliation_matcher::run_auto_match(RFC);
  fast.seconds = seconds_since(t);
  fast.rows = written_rows();
  std::printf(
      "indexed: %.3f s for %lld movements (%lld matched, %lld ambiguous, %lld without match, %zu match "
      "rows)\n",
      fast.seconds, static_cast<long long>(fast.result.total_movements_processed),
      static_cast<long long>(fast.result.auto_matched), static_cast<long long>(fast.result.ambiguous),
      static_cast<long long>(fast.result.no_match), fast.result.matches.size());

  db::configure(plain_db.string());
  if (literal_movements < movements) keep_movements(literal_movements);
  t = Clock::now();
  plain.result = test::run_literal(RFC);
  plain.seconds = seconds_since(t);
  plain.rows = written_rows();
  std::printf("plain:   %.3f s for %lld movements (%.2f ms per movement; %.0f s projected for %d)\n",
              plain.seconds, static_cast<long long>(plain.result.total_movements_processed),
              1000.0 * plain.seconds / std::max<long long>(1, plain.result.total_movements_processed),
              plain.seconds / std::max<long long>(1, plain.result.total_movements_processed) * movements,
              movements);
  int status = 0;
  if (literal_movements >= movements) {
    const bool same = fast.result.to_json() == plain.result.to_json() && fast.rows == plain.rows;
    std::printf("identical answers and rows: %s\n", same ? "yes" : "NO");
    status = same ? 0 : 1;
  }
  db::configure((dir / "idle.db").string());
  fs::remove_all(dir);
  return status;
}

int gen_csv(int argc, char** argv) {
  if (argc < 3) return 2;
  const double mb = std::stod(flag(argc, argv, "mb", "50"));
  std::ofstream out(argv[2], std::ios::binary);
  out << "Fecha;Concepto;Referencia;Importe;Tipo;Saldo\n";
  std::mt19937 rng(7);
  std::size_t written = 0, i = 0;
  const std::size_t target = static_cast<std::size_t>(mb * 1024 * 1024);
  char line[256];
  while (written < target) {
    const int n = std::snprintf(
        line, sizeof line, "%02u/%02u/2024;\"Transferencia SPEI; cliente %zu\";REF%08u;%u.%02u;%s;%u,%02u\n",
        static_cast<unsigned>(1 + rng() % 28), static_cast<unsigned>(1 + rng() % 12), i++,
        static_cast<unsigned>(rng() % 100000000), static_cast<unsigned>(rng() % 100000),
        static_cast<unsigned>(rng() % 100), rng() % 2 ? "Abono" : "Cargo",
        static_cast<unsigned>(rng() % 1000000), static_cast<unsigned>(rng() % 100));
    out.write(line, n);
    written += static_cast<std::size_t>(n);
  }
  return 0;
}

int parse(int argc, char** argv) {
  if (argc < 3) return 2;
  const std::string content = files::read_file(argv[2], bank_parser::MAX_STATEMENT_BYTES);
  const auto t = Clock::now();
  const auto r = bank_parser::parse_bank_file(content, std::string("generic_csv"));
  const double s = seconds_since(t);
  std::printf("parsed %.1f MB: %zu rows, %lld errors, %lld records in %.3f s (%.0f MB/s)\n",
              content.size() / 1048576.0, r.rows.size(), static_cast<long long>(r.error_count()),
              static_cast<long long>(r.total_rows), s, content.size() / 1048576.0 / s);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "uso: bank_bench match|gen-csv FILE|parse FILE [opciones]\n");
    return 2;
  }
  const std::string what = argv[1];
  if (what == "match") return match(argc, argv);
  if (what == "gen-csv") return gen_csv(argc, argv);
  if (what == "parse") return parse(argc, argv);
  std::fprintf(stderr, "uso: bank_bench match|gen-csv FILE|parse FILE [opciones]\n");
  return 2;
}
