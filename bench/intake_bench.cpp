// Throughput of CFDI intake over a generated corpus (bench/gen_corpus), side by side with what bounds
// it from below: a bare libxml2 parse of the same files, and SQLite's own cost of one commit per
// inserted row in the default journal mode. Every figure is files (or rows) per second.
//
//   intake_bench --corpus=DIR [--db-dir=DIR] [Google Benchmark flags]
//
// The import and the SQLite floor write fresh databases under --db-dir (default: the system's temporary
// folder), which must be on the disk whose commits are being measured.
#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>
#include <benchmark/benchmark.h>
#include <libxml/parser.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "app/core/base/json.h"
#include "app/core/base/xml.h"
#include "app/core/cfdi/import_service.h"
#include "app/core/cfdi/xml_parser.h"
#include "app/core/data/db.h"
#include "app/core/data/models.h"
#include "app/core/data/store.h"

namespace {

namespace fs = std::filesystem;
namespace xp = orvanta::xml_parser;

std::vector<std::string> g_files;
fs::path g_db_dir;

void report(benchmark::State& state, std::size_t n) {
  state.counters["files/s"] = benchmark::Counter(
      static_cast<double>(n) * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

// A fresh database file for one run, removed with its journal afterwards.
struct FreshDb {
  fs::path path;
  FreshDb() {
    std::string tmpl = (g_db_dir / "intake-bench-XXXXXX").string();
    const int fd = mkstemp(tmpl.data());
    if (fd < 0) throw std::runtime_error("mkstemp");
    ::close(fd);
    fs::remove(tmpl);
    path = tmpl;
    orvanta::db::configure(path.string());
    orvanta::db::init_db();
  }
  ~FreshDb() {
    std::error_code ec;
    fs::remove(path, ec);
    fs::remove(path.string() + "-journal", ec);
  }
};

// The floor under everything: reading each file and building libxml2's tree, nothing else.
void BM_Libxml2BareParse(benchmark::State& state) {
  for (auto _ : state) {
    for (const auto& f : g_files) {
      const std::string xml = orvanta::import_service::read_xml_file(f);
      const orvanta::xml::Document doc = orvanta::xml::parse(xml);
      benchmark::DoNotOptimize(doc.get());
    }
  }
  report(state, g_files.size());
}

// What the import reads of each file: one parse, the record, the tax summary, the currency and, for
// payments, the related documents.
void BM_ReaderImportViews(benchmark::State& state) {
  std::size_t failed = 0;
  for (auto _ : state) {
    failed = 0;
    for (const auto& f : g_files) {
      try {
        const xp::CfdiXml doc(orvanta::import_service::read_xml_file(f));
        const xp::ParsedCfdi p = doc.parsed();
        benchmark::DoNotOptimize(doc.summary());
        benchmark::DoNotOptimize(doc.moneda());
        benchmark::DoNotOptimize(doc.tipo_cambio());
        if (p.tipo_comprobante == "P") benchmark::DoNotOptimize(doc.doctos_relacionados());
      } catch (const std::exception&) {
        ++failed;
      }
    }
  }
  report(state, g_files.size());
  state.counters["failed"] = static_cast<double>(failed);
}

// What `orvanta-cli parse` does for each file: one parse, the three views, one JSON line.
void BM_ReaderAllViewsJson(benchmark::State& state) {
  std::size_t bytes = 0;
  for (auto _ : state) {
    for (const auto& f : g_files) {
      try {
        std::string line;
        orvanta::json::Writer w(line);
        xp::write_file_record(w, f, xp::CfdiXml(orvanta::import_service::read_xml_file(f)));
        bytes += line.size();
      } catch (const std::exception& e) {
        bytes += std::string(e.what()).size();
      }
    }
  }
  benchmark::DoNotOptimize(bytes);
  report(state, g_files.size());
}

// The rows the import stores for the corpus, made ahead: each file's document and, for a payment, the
// relations it adds (the first payment of an invoice and instalment keeps it).
struct Rows {
  bool stored = false;  // false for a file the import refuses
  orvanta::models::CfdiDocument document;
  std::vector<orvanta::models::PagoRelacion> relations;
};

std::vector<Rows> corpus_rows() {
  std::vector<Rows> out;
  std::set<std::pair<std::string, std::string>> paid;
  std::string buffer;
  for (const auto& f : g_files) {
    Rows r;
    try {
      orvanta::import_service::read_xml_file(f, buffer);
      const xp::CfdiXml doc(buffer);
      const xp::ParsedCfdi p = doc.parsed();
      doc.summary();  // a file whose amounts cannot be read is refused too
      r.stored = true;
      auto& d = r.document;
      d.uuid_cfdi = p.uuid;
      d.rfc_emisor = p.rfc_emisor;
      d.rfc_receptor = p.rfc_receptor;
      d.nombre_emisor = p.nombre_emisor;
      d.nombre_receptor = p.nombre_receptor;
      d.total = p.total;
      d.sello_digital = p.sello;
      d.expresion_impresa = p.expresion_impresa;
      if (!p.fecha.empty()) d.fecha_emision = p.fecha.substr(0, 10);
      d.tipo_comprobante = p.tipo_comprobante;
      d.serie = p.serie;
      d.folio = p.folio;
      d.forma_pago = p.forma_pago;
      d.metodo_pago = p.metodo_pago;
      d.moneda = doc.moneda();
      d.tipo_cambio = doc.tipo_cambio();
      d.impuestos_json = orvanta::json::dump(xp::to_json(doc.summary()));
      d.file_name = fs::path(f).filename().string();
      d.file_path = f;
      if (p.tipo_comprobante == "P") {
        for (const auto& dr : doc.doctos_relacionados()) {
          if (dr.idDocumento.empty() || !paid.emplace(dr.idDocumento, dr.numParcialidad).second) continue;
          orvanta::models::PagoRelacion rel;
          rel.uuid_factura = dr.idDocumento;
          rel.uuid_pago = p.uuid;
          rel.rfc_emisor = p.rfc_emisor;
          rel.rfc_receptor = p.rfc_receptor;
          rel.monto_pagado = dr.impPagado;
          rel.num_parcialidad = dr.numParcialidad;
          rel.fecha_pago = d.fecha_emision;
          rel.moneda = dr.moneda;
          r.relations.push_back(std::move(rel));
        }
      }
    } catch (const std::exception&) {
      r = Rows{};  // a broken file stores nothing
    }
    out.push_back(std::move(r));
  }
  return out;
}

template <class T>
std::unique_ptr<SQLite::Statement> insert_statement(SQLite::Database& db) {
  std::string sql = "INSERT INTO " + std::string(orvanta::store::Table<T>::name) + " (" +
                    orvanta::store::columns<T>() + ") VALUES (";
  for (std::size_t i = 0; i < orvanta::store::Table<T>::columns().size(); ++i) sql += i ? ", ?" : "?";
  return std::make_unique<SQLite::Statement>(db, sql + ")");
}

template <class T>
void insert_row(SQLite::Statement& st, T& rec) {
  rec.id = orvanta::models::new_uuid();
  rec.created_at = orvanta::models::now_utc();
  if constexpr (requires { rec.updated_at; }) rec.updated_at = rec.created_at;
  int i = 1;
  for (const auto& c : orvanta::store::Table<T>::columns())
    orvanta::store::detail::bind_field(st, i++, rec, c.field);
  st.exec();
  st.reset();
}

double seconds_since(std::chrono::steady_clock::time_point t0) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// The real import into a fresh database, next to SQLite's floor for the same work: the rows the import
// stores for the same files, with their real values, each file's rows in one transaction and one commit
// in the default journal mode, statements prepared once, nothing read or parsed. The import cannot beat
// the floor; the gap between them is what reading and checking cost.
//
// Commits on a shared disk vary by a factor of several from one minute to the next, so the two are not
// run one after the other but in turns, MAX_FILES_PER_BATCH files each, into two databases that grow
// alike; the figures then see the same disk. The time shown is the import's.
void BM_ImportAgainstFloor(benchmark::State& state) {
  std::vector<Rows> rows = corpus_rows();  // before the loop: not timed
  const std::size_t chunk = orvanta::import_service::MAX_FILES_PER_BATCH;
  double floor_s = 0, import_s = 0;
  std::int64_t inserted = 0, failed = 0, floor_rows = 0;
  for (auto _ : state) {
    FreshDb floor_db;
    SQLite::Database db(floor_db.path.string(), SQLite::OPEN_READWRITE);
    db.exec("PRAGMA foreign_keys=ON");
    auto documents = insert_statement<orvanta::models::CfdiDocument>(db);
    auto relations = insert_statement<orvanta::models::PagoRelacion>(db);
    FreshDb import_db;  // the database layer now points here

    floor_s = import_s = 0;
    inserted = failed = floor_rows = 0;
    for (std::size_t start = 0; start < g_files.size(); start += chunk) {
      const std::size_t end = std::min(g_files.size(), start + chunk);
      auto t0 = std::chrono::steady_clock::now();
      for (std::size_t i = start; i < end; ++i) {
        Rows& r = rows[i];
        if (!r.stored) continue;
        db.exec("BEGIN");
        insert_row(*documents, r.document);
        for (auto& rel : r.relations) insert_row(*relations, rel);
        db.exec("COMMIT");
        ++floor_rows;
      }
      floor_s += seconds_since(t0);

      std::vector<orvanta::import_service::Archivo> batch(
          g_files.begin() + static_cast<std::ptrdiff_t>(start),
          g_files.begin() + static_cast<std::ptrdiff_t>(end));
      t0 = std::chrono::steady_clock::now();
      const auto result = orvanta::import_service::importar_xml(batch);
      import_s += seconds_since(t0);
      inserted += result.insertados;
      failed += result.errores;
    }
    state.SetIterationTime(import_s);
  }
  const auto n = static_cast<double>(g_files.size());
  state.counters["import_files/s"] = n / import_s;
  state.counters["floor_files/s"] = n / floor_s;
  state.counters["import/floor"] = floor_s / import_s;
  state.counters["inserted"] = static_cast<double>(inserted);
  state.counters["failed"] = static_cast<double>(failed);
}

}  // namespace

int main(int argc, char** argv) {
  std::string corpus;
  g_db_dir = fs::temp_directory_path();
  std::vector<char*> rest;
  for (int i = 0; i < argc; ++i) {
    const std::string a = argv[i];
    if (a.rfind("--corpus=", 0) == 0)
      corpus = a.substr(9);
    else if (a.rfind("--db-dir=", 0) == 0)
      g_db_dir = a.substr(9);
    else
      rest.push_back(argv[i]);
  }
  int rest_argc = static_cast<int>(rest.size());
  benchmark::Initialize(&rest_argc, rest.data());
  if (corpus.empty()) {
    std::cerr << "Uso: intake_bench --corpus=CARPETA [--db-dir=CARPETA] [opciones de Google Benchmark]\n";
    return 2;
  }
  for (const auto& e : fs::directory_iterator(corpus))
    if (e.is_regular_file() && e.path().extension() == ".xml") g_files.push_back(e.path().string());
  std::sort(g_files.begin(), g_files.end());
  if (g_files.empty()) {
    std::cerr << "No hay archivos .xml en " << corpus << "\n";
    return 2;
  }
  xmlInitParser();

  // The parsing figures are a few seconds each: several runs, the median kept. The import takes minutes
  // and is measured against the floor in turns (see there): one run.
  const auto files = static_cast<int>(g_files.size());
  for (auto* b : {benchmark::RegisterBenchmark("libxml2_bare_parse", BM_Libxml2BareParse),
                  benchmark::RegisterBenchmark("reader_import_views", BM_ReaderImportViews),
                  benchmark::RegisterBenchmark("reader_all_views_json", BM_ReaderAllViewsJson)}) {
    b->Iterations(1)->Repetitions(5)->ReportAggregatesOnly(true)->UseRealTime()->Unit(
        benchmark::kMillisecond);
  }
  benchmark::RegisterBenchmark("importar_xml_vs_sqlite_floor", BM_ImportAgainstFloor)
      ->Iterations(1)
      ->UseManualTime()
      ->Unit(benchmark::kMillisecond);
  std::cerr << files << " archivos en " << corpus << "\n";
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
