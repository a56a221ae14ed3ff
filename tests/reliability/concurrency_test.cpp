// The window and the scheduler on one database at once: a large import, a scheduled SAT download and a
// batch validation, each on its own thread as the program runs them. Nothing may be stored twice or
// lost, the counters must agree with the rows, and a lock between the three must never reach the user.

#include <gtest/gtest.h>
#include <spdlog/sinks/ostream_sink.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <future>
#include <mutex>
#include <sstream>
#include <thread>

#include "app/core/base/log.h"
#include "app/core/cfdi/import_service.h"
#include "app/core/custody/fiel_service.h"
#include "app/core/custody/rfc_service.h"
#include "app/core/data/db.h"
#include "app/core/data/models.h"
#include "app/core/data/store.h"
#include "app/core/download/download_scheduler.h"
#include "app/core/download/download_service.h"
#include "app/core/validation/validation_service.h"
#include "tests/support/cfdi_builder.h"
#include "tests/support/fake_sat_download.h"
#include "tests/support/fake_sat_status.h"
#include "tests/support/secrets.h"
#include "tests/support/test_fiel.h"
#include "tests/support/test_support.h"

namespace orvanta {
namespace {

namespace fs = std::filesystem;

constexpr const char* RFC = "EKU9003173C9";
constexpr int IMPORT_FILES = 2000;
// The download brings the last DOWNLOAD_OVERLAP documents of the import again, and as many new ones.
constexpr int DOWNLOAD_OVERLAP = 100;
constexpr int DOWNLOAD_NEW = 100;
constexpr int PACKAGES = 4;

// Lets one thread wait until another has got far enough, without a fixed sleep.
class Milestone {
 public:
  void advance(int value) {
    {
      std::lock_guard lock(m_);
      value_ = std::max(value_, value);
    }
    cv_.notify_all();
  }
  // False when `limit` passed first: the caller then goes on, and the test's checks show why.
  bool wait_for(int value, std::chrono::seconds limit = std::chrono::seconds(120)) {
    std::unique_lock lock(m_);
    return cv_.wait_for(lock, limit, [&] { return value_ >= value; });
  }

 private:
  std::mutex m_;
  std::condition_variable cv_;
  int value_ = 0;
};

bool mentions_lock(const std::string& text) {
  return text.find("locked") != std::string::npos || text.find("bloquead") != std::string::npos ||
         text.find("busy") != std::string::npos;
}

struct ImportDownloadValidation : ::testing::Test {
  test::TempDatabase database;
  test::TempDir dir;
  test::TestCa ca = test::make_test_ca(dir / "ca");
  test::FakeSatDownload sat_download{ca};
  test::FakeSatStatus sat_status{ca};
  std::string rfc_id;
  std::ostringstream log_lines;

  void SetUp() override {
    rfc_service::RfcInput in;
    in.rfc = RFC;
    rfc_id = rfc_service::crear_rfc(in).id;
    auto fiel = test::make_test_fiel(RFC);
    auto [cer, key] = fiel.write(dir / "fiel");
    fiel_service::guardar_fiel(rfc_id, cer, key, fiel.password);
    log::set_sink_for_tests(std::make_shared<spdlog::sinks::ostream_sink_mt>(log_lines));
  }
  void TearDown() override {
    log::set_sink_for_tests(nullptr);
    test::secrets::observe(log_lines.str());
  }

  static test::CfdiFields invoice(int n) {
    test::CfdiFields f;
    f.uuid = test::numbered_uuid(n);
    f.folio = std::to_string(n);
    f.rfc_emisor = RFC;
    return f;
  }
};

TEST_F(ImportDownloadValidation, EveryDocumentIsStoredOnceAndTheCountersAddUp) {
  // The import's files: small invoices, one file each.
  std::vector<import_service::Archivo> files;
  for (int n = 0; n < IMPORT_FILES; ++n) {
    const fs::path p = dir / "xml" / ("f" + std::to_string(n) + ".xml");
    test::write_file(p, test::cfdi_xml(invoice(n)));
    files.emplace_back(p.string());
  }
  // SAT's packages: documents the import also has, and new ones, spread over several packages.
  const int first_downloaded = IMPORT_FILES - DOWNLOAD_OVERLAP;
  const int last_downloaded = IMPORT_FILES + DOWNLOAD_NEW;  // exclusive
  std::vector<std::vector<test::ZipMember>> packages(PACKAGES);
  for (int n = first_downloaded; n < last_downloaded; ++n)
    packages[static_cast<std::size_t>(n % PACKAGES)].push_back(
        {test::numbered_uuid(n) + ".xml", test::cfdi_xml(invoice(n))});
  test::Verificacion en_proceso;
  en_proceso.estado = "2";
  test::Verificacion lista;
  lista.numero_cfdis = std::to_string(last_downloaded - first_downloaded);
  for (int p = 0; p < PACKAGES; ++p) {
    const std::string id = "PKG_0" + std::to_string(p);
    sat_download.set_paquete(id, test::make_zip(packages[static_cast<std::size_t>(p)]));
    lista.paquetes.push_back(id);
  }
  sat_download.script_verificaciones({en_proceso, lista});

  Milestone imported;                     // files the import has handled
  std::promise<std::string> first_batch;  // the import batch the validation runs on

  // The window's import: the whole selection, batch after batch.
  std::vector<import_service::ImportResult> import_results;
  std::string import_failure;
  std::thread import_thread([&] {
    bool batch_given = false;
    try {
      const std::size_t chunk = import_service::MAX_FILES_PER_BATCH;
      for (std::size_t start = 0; start < files.size(); start += chunk) {
        std::vector<import_service::Archivo> part(
            files.begin() + static_cast<std::ptrdiff_t>(start),
            files.begin() + static_cast<std::ptrdiff_t>(std::min(files.size(), start + chunk)));
        import_service::ImportOptions o;
        o.on_progress = [&, start](std::int64_t done, std::int64_t) {
          imported.advance(static_cast<int>(start) + static_cast<int>(done));
        };
        import_results.push_back(import_service::importar_xml(part, o));
        if (start == 0) {
          first_batch.set_value(import_results.back().batch_id.value_or(""));
          batch_given = true;
        }
      }
    } catch (const std::exception& e) {
      import_failure = e.what();
    }
    if (!batch_given) first_batch.set_value("");
    imported.advance(IMPORT_FILES);
  });

  // The scheduler's cycle: its polling pause lets the import get well under way, so that the packages
  // are stored while the import and the validation still write.
  download_service::Conexion conexion;
  conexion.sat_base = sat_download.base_url();
  conexion.ca_file = ca.ca_cert;
  conexion.pausa = [&](std::chrono::seconds) { imported.wait_for(IMPORT_FILES / 3); };
  const fs::path download_dir = dir / "descarga";
  download_scheduler::Descargador descargar =
      [&](const std::string& id, const std::string& tipo, download_service::FechaHora desde,
          download_service::FechaHora hasta, const std::optional<std::string>&,
          const std::optional<std::string>& owner, const download_service::Conexion& c) {
        return download_service::descargar_cfdi(id, tipo, desde, hasta, download_dir.string(), owner, c);
      };
  download_scheduler::crear_config(rfc_id, "emitidos", "diaria");
  download_scheduler::DownloadScheduler scheduler(std::chrono::seconds(60), descargar, conexion);
  std::string download_failure;
  std::thread download_thread([&] {
    try {
      scheduler.ejecutar_ciclo();
    } catch (const std::exception& e) {
      download_failure = e.what();
    }
  });

  // The window's validation of the first batch, once that batch is in.
  sat_validator::Options consulta;
  consulta.endpoint = sat_status.endpoint();
  consulta.ca_file = ca.ca_cert;
  consulta.pause = [](std::chrono::seconds) {};
  validation_service::ValidationStats stats;
  std::string validation_failure;
  std::thread validation_thread([&] {
    try {
      const std::string batch_id = first_batch.get_future().get();
      stats = validation_service::validar_lote(batch_id, consulta);
    } catch (const std::exception& e) {
      validation_failure = e.what();
    }
  });

  import_thread.join();
  download_thread.join();
  validation_thread.join();

  // No failure, and no lock, reached any caller.
  EXPECT_EQ(import_failure, "");
  EXPECT_EQ(download_failure, "");
  EXPECT_EQ(validation_failure, "");
  std::int64_t imported_new = 0, imported_dup = 0;
  for (const auto& r : import_results) {
    EXPECT_EQ(r.errores, 0) << (r.errores_detalle.empty() ? "" : r.errores_detalle.front());
    imported_new += r.insertados;
    imported_dup += r.duplicados;
  }
  ASSERT_EQ(import_results.size(), IMPORT_FILES / import_service::MAX_FILES_PER_BATCH);
  const auto configs = download_scheduler::listar_configs();
  ASSERT_EQ(configs.size(), 1u);
  ASSERT_TRUE(configs[0].ultimo_resultado);
  const std::string& resumen = *configs[0].ultimo_resultado;
  EXPECT_FALSE(mentions_lock(resumen)) << resumen;
  EXPECT_EQ(resumen.rfind("Error", 0), std::string::npos) << resumen;
  EXPECT_EQ(sat_download.rechazos(), std::vector<std::string>{});
  EXPECT_FALSE(mentions_lock(log_lines.str())) << log_lines.str();
  EXPECT_EQ(stats.errores, 0);

  // Every document once: what the import and the download each stored adds up to the distinct set.
  const int distinct = last_downloaded;
  auto s = db::get_session();
  auto& db = s.db();
  EXPECT_EQ(store::count<models::CfdiDocument>(db), distinct);
  EXPECT_EQ(
      store::value<std::int64_t>(db, "SELECT COUNT(DISTINCT uuid_cfdi) FROM cfdi_documents").value_or(-1),
      distinct);
  // The download's counts, from its batch (the summary text carries the same two numbers).
  auto download_batch = store::find_one<models::ValidationBatch>(db, "WHERE name LIKE 'Descarga SAT %'");
  ASSERT_TRUE(download_batch);
  const std::int64_t downloaded_new = download_batch->success_count;
  const std::int64_t downloaded_dup = download_batch->processed_documents - download_batch->success_count;
  EXPECT_EQ(resumen, std::to_string(downloaded_new) + " XML importados, " + std::to_string(downloaded_dup) +
                         " duplicados");
  EXPECT_EQ(imported_new + downloaded_new, distinct);
  EXPECT_EQ(imported_dup + downloaded_dup, DOWNLOAD_OVERLAP);
  EXPECT_EQ(store::count<models::CfdiDocument>(db, "WHERE batch_id = ?", download_batch->id), downloaded_new);
  EXPECT_EQ(store::count<models::CfdiDocument>(db, "WHERE rfc_owner_id = ?", rfc_id), downloaded_new);

  // Each batch's counters agree with its own rows.
  for (const auto& b : store::select<models::ValidationBatch>(db, "")) {
    SCOPED_TRACE(b.name.value_or(""));
    EXPECT_EQ(b.processed_documents, b.total_documents);
    EXPECT_EQ(b.error_count, 0);
    EXPECT_EQ(store::count<models::CfdiDocument>(db, "WHERE batch_id = ?", b.id), b.success_count);
  }

  // The validated batch: every document answered once, the dashboard's counts match.
  const std::int64_t validated_batch_size = import_service::MAX_FILES_PER_BATCH;
  EXPECT_EQ(stats.total, validated_batch_size);
  EXPECT_EQ(stats.validados, validated_batch_size);
  EXPECT_EQ(stats.semaforo("verde"), validated_batch_size);
  EXPECT_EQ(store::count<models::CfdiDocument>(db, "WHERE semaforo = 'verde'"), validated_batch_size);
  EXPECT_EQ(store::count<models::CfdiDocument>(db, "WHERE semaforo = 'pendiente'"),
            distinct - validated_batch_size);
  EXPECT_EQ(store::count<models::CfdiDocument>(db, "WHERE status = 'validated'"), validated_batch_size);
  EXPECT_EQ(store::count<models::ValidationBatch>(db), IMPORT_FILES / validated_batch_size + 1);
  EXPECT_EQ(store::count<models::ValidationBatch>(db, "WHERE status = 'completed'"),
            IMPORT_FILES / validated_batch_size + 1);
}

}  // namespace
}  // namespace orvanta
