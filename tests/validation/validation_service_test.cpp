#include "app/core/validation/validation_service.h"

#include <SQLiteCpp/Database.h>
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <spdlog/sinks/ostream_sink.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <regex>
#include <set>
#include <sstream>
#include <thread>

#include "app/core/base/errors.h"
#include "app/core/base/log.h"
#include "app/core/data/db.h"
#include "app/core/data/models.h"
#include "app/core/data/store.h"
#include "tests/support/fake_sat_status.h"
#include "tests/support/test_support.h"

namespace orvanta::validation_service {
namespace {

using namespace std::chrono_literals;
using models::CfdiDocument;
using models::ValidationBatch;
using test::FakeSatStatus;
using test::SatReply;

// Text of a document's failure after the fake answers HTTP 500 to each of the three attempts;
// tests compare both the stored error_message and the logged warning against it.
const std::string ERROR_500 = "Error consultando el SAT después de 3 intentos: Respuesta HTTP 500 del SAT";

class Validation : public ::testing::Test {
 protected:
  // The cache is cleared so that an answer kept from an earlier test or run is not reused for an
  // expression that now has a different reply queued.
  void SetUp() override {
    sat_validator::detail::clear_cache();
    // Log lines go to log_ so that warnings() can read them back; TearDown detaches the sink
    // before log_ is destroyed with the fixture.
    log::set_sink_for_tests(std::make_shared<spdlog::sinks::ostream_sink_mt>(log_));
    opts_.endpoint = fake_.endpoint();
    opts_.ca_file = ca_.ca_cert;
    // A no-op pause lets the three attempts against a failing reply run without waiting the
    // seconds the validator would ask for between them.
    opts_.pause = [](std::chrono::seconds) {};
  }
  void TearDown() override { log::set_sink_for_tests(nullptr); }

  // A batch as the import leaves it.
  ValidationBatch batch(std::int64_t docs) {
    // Counts equal to docs and status "completed" reproduce an import that finished; the tests
    // then check which of these fields a validation run recounts or leaves alone.
    ValidationBatch b;
    b.name = "Lote de prueba";
    b.total_documents = docs;
    b.processed_documents = docs;
    b.success_count = docs;
    b.status = "completed";
    b.completed_at = "2024-05-01T10:00:00+00:00";
    auto s = db::get_session();
    store::insert(s.db(), b);
    s.commit();
    return b;
  }

  CfdiDocument doc(const std::optional<std::string>& batch_id, const std::string& status = "pending",
                   std::optional<std::string> expresion = std::nullopt) {
    // The default expression embeds the new uuid, so each document gets its own key in the fake;
    // without a queued reply the fake answers with its default, which the tests read as verde.
    // Passing "" stores an empty expression instead.
    CfdiDocument d;
    d.uuid_cfdi = models::new_uuid();
    d.batch_id = batch_id;
    d.rfc_emisor = "AAA010101AAA";
    d.rfc_receptor = "BBB010101BBB";
    d.total = "1160.00";
    d.expresion_impresa =
        expresion ? *expresion
                  : "?re=AAA010101AAA&rr=BBB010101BBB&tt=1160.00&id=" + d.uuid_cfdi + "&fe=sello123";
    d.status = status;
    d.created_at = "2024-05-01T10:00:00+00:00";
    d.updated_at = d.created_at;
    auto s = db::get_session();
    store::insert(s.db(), d);
    s.commit();
    return d;
  }

  CfdiDocument load(const std::string& id) {
    auto s = db::get_session();
    auto d = store::get<CfdiDocument>(s.db(), id);
    // Throws instead of dereferencing an empty result, so a deleted row fails the test with the
    // id.
    if (!d) throw std::runtime_error("document vanished: " + id);
    return *d;
  }

  ValidationBatch load_batch(const std::string& id) {
    auto s = db::get_session();
    return *store::get<ValidationBatch>(s.db(), id);
  }

  std::vector<std::string> warnings() const {
    // Keeps only the text after the warning prefix of the validation service's logger, so each
    // entry is the message alone and other loggers' lines are skipped.
    std::vector<std::string> out;
    std::istringstream in(log_.str());
    for (std::string line; std::getline(in, line);) {
      const std::string prefix = "[WARNING] app.core.services.validation_service: ";
      auto at = line.find(prefix);
      if (at != std::string::npos) out.push_back(line.substr(at + prefix.size()));
    }
    return out;
  }

  // Declaration order is initialization order: ca_ is built inside dir_, and fake_ is built from
  // ca_, so these three must stay in this order.
  test::TempDatabase database_;
  test::TempDir dir_;
  test::TestCa ca_ = test::make_test_ca(dir_ / "ca");
  FakeSatStatus fake_{ca_};
  std::ostringstream log_;
  sat_validator::Options opts_;
};

// Matches stored timestamps: UTC ISO 8601 to the second, with an optional six-digit fraction,
// ending in +00:00.
const std::regex TIMESTAMP(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(\.\d{6})?\+00:00)");

// Five documents, of which three are taken: the one already validated and the one outside the
// batch are neither asked for nor touched.
TEST_F(Validation, BatchWithVerdeRojoAndAFailureEndsPartial) {
  ValidationBatch b = batch(4);
  CfdiDocument verde = doc(b.id);
  CfdiDocument rojo = doc(b.id);
  CfdiDocument falla = doc(b.id);
  CfdiDocument ya_validado = doc(b.id, "validated");
  CfdiDocument otro_lote = doc(std::nullopt);
  fake_.answer(*rojo.expresion_impresa, {SatReply::cancelado()});
  fake_.answer(*falla.expresion_impresa, {SatReply::http_500()});

  std::vector<std::pair<std::int64_t, std::int64_t>> progress;
  ValidationStats stats = validar_lote(
      b.id, opts_, [&](std::int64_t done, std::int64_t total) { progress.emplace_back(done, total); });

  EXPECT_EQ(json::dump(stats.to_json()),
            "{\"total\": 3, \"validados\": 2, \"errores\": 1, \"por_semaforo\": "
            "{\"verde\": 1, \"amarillo\": 0, \"rojo\": 1, \"gris\": 0, \"pendiente\": 1}}");
  // The first call, {0, 3}, comes before any document is asked; then one call after each document,
  // including the failed one.
  EXPECT_EQ(progress, (std::vector<std::pair<std::int64_t, std::int64_t>>{{0, 3}, {1, 3}, {2, 3}, {3, 3}}));

  // Counted from the batch's documents: the one validated by an earlier run counts too.
  ValidationBatch after = load_batch(b.id);
  EXPECT_EQ(after.status, "partial");
  // Recount from the rows: 4 documents, 3 validated (verde, rojo and the earlier one), 1 error,
  // hence "partial".
  EXPECT_EQ(after.processed_documents, 4);
  EXPECT_EQ(after.success_count, 3);
  EXPECT_EQ(after.error_count, 1);
  EXPECT_EQ(after.total_documents, 4);  // the import's own count stays
  ASSERT_TRUE(after.completed_at);
  EXPECT_TRUE(std::regex_match(*after.completed_at, TIMESTAMP)) << *after.completed_at;
  // Both are fixed-format UTC strings, so comparing them as text orders them in time; the run's
  // completion must be later than the import's.
  EXPECT_GT(*after.completed_at, *b.completed_at);

  CfdiDocument v = load(verde.id);
  EXPECT_EQ(v.status, "validated");
  EXPECT_EQ(v.semaforo, "verde");
  EXPECT_EQ(v.validacion_codigo, "S - Comprobante obtenido satisfactoriamente.");
  EXPECT_EQ(v.validacion_mensaje, "Vigente");
  EXPECT_EQ(v.validacion_efos, "200");
  ASSERT_TRUE(v.validated_at);
  EXPECT_TRUE(std::regex_match(*v.validated_at, TIMESTAMP)) << *v.validated_at;
  // One timestamp is written to both fields on success.
  EXPECT_EQ(v.updated_at, *v.validated_at);
  EXPECT_EQ(v.error_message, std::nullopt);

  CfdiDocument r = load(rojo.id);
  EXPECT_EQ(r.status, "validated");
  EXPECT_EQ(r.semaforo, "rojo");
  EXPECT_EQ(r.validacion_mensaje, "Cancelado");

  CfdiDocument f = load(falla.id);
  EXPECT_EQ(f.status, "error");
  EXPECT_EQ(f.error_message, ERROR_500);
  // A failed query leaves the semaforo at "pendiente" and no answer fields or validated_at.
  EXPECT_EQ(f.semaforo, "pendiente");
  EXPECT_EQ(f.validacion_codigo, std::nullopt);
  EXPECT_EQ(f.validated_at, std::nullopt);
  EXPECT_GT(f.updated_at, falla.updated_at);

  EXPECT_EQ(load(ya_validado.id).updated_at, ya_validado.updated_at);
  EXPECT_EQ(load(otro_lote.id).status, "pending");
  EXPECT_EQ(fake_.count(*ya_validado.expresion_impresa), 0);
  EXPECT_EQ(fake_.count(*otro_lote.expresion_impresa), 0);

  // Exactly one warning, for the failed document, with its id and the query's message.
  EXPECT_EQ(warnings(), (std::vector<std::string>{"Error validando doc " + falla.id + ": " + ERROR_500}));
}

TEST_F(Validation, SecondRunOverAValidatedBatchAsksNothingAndKeepsItsCounts) {
  ValidationBatch b = batch(2);
  doc(b.id);
  doc(b.id);
  // The first run validates both documents and sets the batch's counts; the second finds nothing
  // pending or in error.
  EXPECT_EQ(validar_lote(b.id, opts_).validados, 2);
  const auto first = load_batch(b.id);
  const auto requests = fake_.requests().size();

  // An empty run sends no request and still rewrites the batch from its rows, so counts and status
  // stay the same and completed_at is not earlier.
  ValidationStats again = validar_lote(b.id, opts_);
  EXPECT_EQ(json::dump(again.to_json()),
            "{\"total\": 0, \"validados\": 0, \"errores\": 0, \"por_semaforo\": "
            "{\"verde\": 0, \"amarillo\": 0, \"rojo\": 0, \"gris\": 0, \"pendiente\": 0}}");
  ValidationBatch after = load_batch(b.id);
  EXPECT_EQ(after.status, "completed");
  EXPECT_EQ(after.processed_documents, 2);
  EXPECT_EQ(after.success_count, 2);
  EXPECT_EQ(after.error_count, 0);
  EXPECT_GE(*after.completed_at, *first.completed_at);
  EXPECT_EQ(fake_.requests().size(), requests);
}

TEST_F(Validation, PendingRunTakesAtMostTheLimitFromAnyBatchAndLeavesBatchesAlone) {
  ValidationBatch a = batch(3), b = batch(2);
  std::vector<CfdiDocument> docs = {doc(a.id), doc(a.id), doc(a.id), doc(b.id), doc(std::nullopt)};
  doc(a.id, "error");

  // The limit of 2 takes documents from either batch and from none alike; the one in "error" is
  // not a pending document and is never taken here.
  ValidationStats stats = validar_pendientes(2, opts_);
  EXPECT_EQ(stats.total, 2);
  EXPECT_EQ(stats.validados, 2);
  EXPECT_EQ(stats.semaforo("verde"), 2);
  int validated = 0, pending = 0;
  for (const auto& d : docs) {
    auto s = load(d.id).status;
    validated += s == "validated";
    pending += s == "pending";
  }
  EXPECT_EQ(validated, 2);
  EXPECT_EQ(pending, 3);
  EXPECT_EQ(fake_.requests().size(), 2u);
  // A pending run leaves every batch row as the import left it: no status, count or completion
  // change.
  for (const auto& original : {a, b}) {
    ValidationBatch now = load_batch(original.id);
    EXPECT_EQ(now.status, original.status);
    EXPECT_EQ(now.processed_documents, original.processed_documents);
    EXPECT_EQ(now.completed_at, original.completed_at);
  }

  // The remaining three pending documents; a limit of 0 or below is an empty run rather than a
  // failure.
  EXPECT_EQ(validar_pendientes(100, opts_).total, 3);  // the rest, not the one in "error"
  for (std::int64_t none : {0, -1}) EXPECT_EQ(validar_pendientes(none, opts_).total, 0) << none;
}

TEST_F(Validation, ABatchRunTriesItsFailedDocumentsAgainAndRecountsTheBatch) {
  ValidationBatch b = batch(3);
  CfdiDocument pendiente = doc(b.id);
  CfdiDocument con_error = doc(b.id);
  CfdiDocument ya_validado = doc(b.id, "validated");
  // Replies are handed out in order: the first run's three attempts use up the three 500s, and the
  // retry receives the fourth, vigente with the issuer listed, which gives amarillo.
  fake_.answer(*con_error.expresion_impresa,
               {SatReply::http_500(), SatReply::http_500(), SatReply::http_500(), SatReply::vigente_efos()});

  ValidationStats first = validar_lote(b.id, opts_);
  EXPECT_EQ(first.total, 2);
  EXPECT_EQ(first.errores, 1);
  EXPECT_EQ(load(con_error.id).status, "error");
  ValidationBatch partial = load_batch(b.id);
  EXPECT_EQ(partial.status, "partial");
  EXPECT_EQ(partial.success_count, 2);
  EXPECT_EQ(partial.error_count, 1);
  // lote_validado is false while the batch holds a document in error.
  EXPECT_TRUE(!lote_validado(b.id));

  // The retry takes only the failed one; the batch's account is of all its documents.
  ValidationStats retry = validar_lote(b.id, opts_);
  EXPECT_EQ(retry.total, 1);
  EXPECT_EQ(retry.validados, 1);
  EXPECT_EQ(retry.semaforo("amarillo"), 1);
  EXPECT_EQ(fake_.count(*pendiente.expresion_impresa), 1);
  EXPECT_EQ(fake_.count(*ya_validado.expresion_impresa), 0);
  CfdiDocument d = load(con_error.id);
  EXPECT_EQ(d.status, "validated");
  EXPECT_EQ(d.error_message, ERROR_500);  // a later success keeps the earlier message
  ValidationBatch after = load_batch(b.id);
  EXPECT_EQ(after.status, "completed");
  EXPECT_EQ(after.processed_documents, 3);
  EXPECT_EQ(after.success_count, 3);
  EXPECT_EQ(after.error_count, 0);
  EXPECT_TRUE(lote_validado(b.id));
}

// A batch in "processing" keeps its row for the import: its document is still validated, but
// status and counts are not rewritten.
TEST_F(Validation, ABatchStillBeingImportedKeepsItsRowToItsImport) {
  ValidationBatch b = batch(2);
  {
    auto s = db::get_session();
    s.db().exec("UPDATE validation_batches SET status = 'processing'");
    s.commit();
  }
  doc(b.id);
  EXPECT_EQ(validar_lote(b.id, opts_).validados, 1);
  ValidationBatch after = load_batch(b.id);
  EXPECT_EQ(after.status, "processing");
  EXPECT_EQ(after.success_count, b.success_count);
}

// A port of 127.0.0.1 where nothing listens: bound by the system, then let go.
int closed_port() {
  // Binding to port 0 (left zero by addr{}) lets the system pick a free port; getsockname reads
  // which one, and closing the socket leaves nothing listening there, so a connection is refused.
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0)
    throw std::runtime_error("no port");
  ::close(fd);
  return ntohs(addr.sin_port);
}

// Three ways to fail to reach the service: a refused connection, a certificate the options no
// longer trust, and a reply slower than the timeout.
TEST_F(Validation, UnreachableSatStopsTheRunAtTheFirstDocumentAndLeavesTheRestAsTheyWere) {
  struct Case {
    const char* name;
    std::function<void(sat_validator::Options&)> setup;
  };
  const Case cases[] = {
      {"nothing listens",
       [](sat_validator::Options& o) {
         o.endpoint = "https://127.0.0.1:" + std::to_string(closed_port()) + FakeSatStatus::PATH;
       }},
      {"certificate not trusted", [](sat_validator::Options& o) { o.ca_file.reset(); }},
      {"no answer in time",
       [this](sat_validator::Options& o) {
         fake_.set_default(SatReply::lenta(5s));
         o.timeout = 300ms;
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    sat_validator::detail::clear_cache();
    // Each case starts from the vigente default, since the slow case replaces it; the cache is
    // cleared so no earlier answer stands in for a request.
    fake_.set_default(SatReply::vigente());
    // Each case changes its own copy, so opts_ stays as SetUp left it for the next case.
    sat_validator::Options o = opts_;
    c.setup(o);
    ValidationBatch b = batch(4);
    std::vector<CfdiDocument> docs = {doc(b.id), doc(b.id), doc(b.id), doc(b.id, "error")};
    // Requests from earlier cases stay in the fake's list; only those after this index belong to
    // this case.
    const auto before = fake_.requests().size();

    ValidationStats stats = validar_lote(b.id, o);
    ASSERT_TRUE(stats.sin_conexion);
    EXPECT_FALSE(stats.sin_conexion->empty());
    EXPECT_EQ(stats.total, 4);
    EXPECT_EQ(stats.validados, 0);
    // A service that cannot be reached is reported in sin_conexion and counts no document as
    // failed; all four remain unvalidated.
    EXPECT_EQ(stats.errores, 0);  // the service failed, not the documents
    EXPECT_EQ(stats.sin_validar(), 4);
    // Only the first document was asked, its three attempts; no one after it.
    std::set<std::string> asked;
    const auto reqs = fake_.requests();
    for (std::size_t i = before; i < reqs.size(); ++i) asked.insert(reqs[i].expresion);
    // At most one distinct expression was sent, so the run stopped at its first document instead
    // of failing each one.
    EXPECT_LE(asked.size(), 1u);
    for (const auto& d : docs) {
      const CfdiDocument now = load(d.id);
      // Status and error_message are unchanged for each document, including the one already in
      // "error".
      EXPECT_EQ(now.status, d.status);
      EXPECT_EQ(now.error_message, d.error_message);
    }
    EXPECT_EQ(load_batch(b.id).status, "partial");
    EXPECT_EQ(stats.to_json()["sin_validar"], 4);
  }
}

TEST_F(Validation, AnAnswerThatIsNoUseIsTheDocumentsFailureAndTheRunGoesOn) {
  ValidationBatch b = batch(2);
  doc(b.id);
  doc(b.id);
  // A reply twice the allowed size is a failure of each document, not of the connection:
  // sin_conexion stays empty and both are counted as errors.
  fake_.set_default(SatReply::enorme(2 * sat_validator::MAX_ANSWER_BYTES));
  ValidationStats stats = validar_lote(b.id, opts_);
  EXPECT_FALSE(stats.sin_conexion);
  EXPECT_EQ(stats.errores, 2);
}

TEST_F(Validation, CancelStopsBetweenDocumentsAndKeepsWhatWasValidated) {
  ValidationBatch b = batch(3);
  std::vector<CfdiDocument> docs = {doc(b.id), doc(b.id), doc(b.id)};
  cancel::Token token;
  ValidationStats stats = validar_lote(
      b.id, opts_,
      [&](std::int64_t hechos, std::int64_t) {
        // Cancelling from the progress call after the first document stops the run before the
        // second is asked.
        if (hechos == 1) token.pedir();
      },
      &token);
  EXPECT_TRUE(stats.cancelado);
  EXPECT_EQ(stats.validados, 1);
  EXPECT_EQ(stats.sin_validar(), 2);
  EXPECT_EQ(fake_.requests().size(), 1u);
  int validated = 0;
  for (const auto& d : docs) validated += load(d.id).status == "validated";
  EXPECT_EQ(validated, 1);
  ValidationBatch after = load_batch(b.id);
  EXPECT_EQ(after.status, "partial");
  EXPECT_EQ(after.success_count, 1);
  EXPECT_EQ(after.error_count, 0);

  // Asked before the first document: nothing is asked of SAT at all.
  cancel::Token ya;
  ya.pedir();
  // With the token already set, the pending run asks nothing; {} passes no progress callback.
  EXPECT_EQ(validar_pendientes(10, opts_, {}, &ya).validados, 0);
  EXPECT_EQ(fake_.requests().size(), 1u);
}

TEST_F(Validation, FailedQueryKeepsTheLastAnswerAndRecordsTheError) {
  CfdiDocument d = doc(std::nullopt);
  fake_.answer(*d.expresion_impresa, {SatReply::cancelado()});
  EXPECT_EQ(validar_documento(d.id, opts_), "rojo");
  CfdiDocument first = load(d.id);

  // Without clearing the cache the earlier rojo answer could be reused and the failing reply never
  // asked for.
  sat_validator::detail::clear_cache();
  fake_.answer(*d.expresion_impresa, {SatReply::no_xml()});
  try {
    validar_documento(d.id, opts_);
    FAIL() << "expected the query's failure";
  } catch (const RuntimeError& e) {
    // The exception's text is exactly what is stored as the document's error_message.
    EXPECT_EQ(load(d.id).error_message, std::string(e.what()));
  }
  CfdiDocument after = load(d.id);
  EXPECT_EQ(after.status, "error");
  // A failed query keeps the previous answer's semaforo, code, message and validated_at, and
  // changes only status and error.
  EXPECT_EQ(after.semaforo, "rojo");
  EXPECT_EQ(after.validacion_codigo, first.validacion_codigo);
  EXPECT_EQ(after.validacion_mensaje, "Cancelado");
  EXPECT_EQ(after.validated_at, first.validated_at);
}

TEST_F(Validation, AbsentAnswerValuesAreStoredAsNull) {
  CfdiDocument d = doc(std::nullopt);
  // A reply with only the code, "N - 602", gives gris, and each absent value is stored as NULL
  // rather than an empty string.
  fake_.answer(*d.expresion_impresa, {SatReply::acuse("N - 602: Comprobante no encontrado.", std::nullopt,
                                                      std::nullopt, std::nullopt, std::nullopt)});
  EXPECT_EQ(validar_documento(d.id, opts_), "gris");
  CfdiDocument after = load(d.id);
  EXPECT_EQ(after.validacion_codigo, "N - 602: Comprobante no encontrado.");
  EXPECT_EQ(after.validacion_mensaje, std::nullopt);
  EXPECT_EQ(after.validacion_efos, std::nullopt);
  EXPECT_EQ(after.status, "validated");
}

TEST_F(Validation, RefusedDocumentsAreLeftUnchanged) {
  // Passing "" stores an empty expression; the NULL case has to be written with SQL below, because
  // the helper fills in an expression when given none.
  CfdiDocument sin_timbre = doc(std::nullopt, "pending", "");
  CfdiDocument sin_expresion = doc(std::nullopt);
  {
    auto s = db::get_session();
    SQLite::Statement st(s.db(), "UPDATE cfdi_documents SET expresion_impresa = NULL WHERE id = ?");
    st.bind(1, sin_expresion.id);
    st.exec();
    s.commit();
  }
  struct Case {
    std::string id, message;
  } cases[] = {
      {"00000000-0000-4000-8000-000000000000", "Documento no encontrado."},
      {"", "Documento no encontrado."},
      {sin_timbre.id, "El documento no tiene expresión impresa (XML sin timbre)."},
      {sin_expresion.id, "El documento no tiene expresión impresa (XML sin timbre)."},
  };
  for (const auto& c : cases) {
    try {
      validar_documento(c.id, opts_);
      ADD_FAILURE() << c.id;
    } catch (const ValueError& e) {
      EXPECT_STREQ(e.what(), c.message.c_str());
    }
  }
  EXPECT_EQ(load(sin_timbre.id).updated_at, sin_timbre.updated_at);
  EXPECT_EQ(load(sin_timbre.id).status, "pending");
  auto s = db::get_session();
  // Refusals create no rows and write no error_message, and the fake received no request.
  EXPECT_EQ(s.db().execAndGet("SELECT COUNT(*) FROM cfdi_documents").getInt(), 2);
  EXPECT_EQ(s.db().execAndGet("SELECT COUNT(*) FROM cfdi_documents WHERE error_message IS NOT NULL").getInt(),
            0);
  EXPECT_TRUE(fake_.requests().empty());
}

TEST_F(Validation, DocumentWithoutExpressionCountsAsFailedAndStaysPendingForTheNextRun) {
  ValidationBatch b = batch(2);
  CfdiDocument bueno = doc(b.id);
  CfdiDocument sin_timbre = doc(b.id, "pending", "");
  // The document without an expression is counted as an error with semaforo "pendiente", yet keeps
  // its status "pending", so the next run takes it again.
  ValidationStats stats = validar_lote(b.id, opts_);
  EXPECT_EQ(stats.total, 2);
  EXPECT_EQ(stats.validados, 1);
  EXPECT_EQ(stats.errores, 1);
  EXPECT_EQ(stats.semaforo("pendiente"), 1);
  EXPECT_EQ(load_batch(b.id).status, "partial");
  EXPECT_EQ(load(sin_timbre.id).status, "pending");
  EXPECT_EQ(load(bueno.id).status, "validated");

  ValidationStats next = validar_lote(b.id, opts_);
  EXPECT_EQ(next.total, 1);
  EXPECT_EQ(next.errores, 1);
}

TEST_F(Validation, UnknownBatchIsAnEmptyRunThatCreatesNothing) {
  doc(std::nullopt);
  // An unknown batch id gives an empty run: no batch row is created and the document outside any
  // batch stays pending.
  ValidationStats stats = validar_lote("no-existe", opts_);
  EXPECT_EQ(stats.total, 0);
  auto s = db::get_session();
  EXPECT_EQ(s.db().execAndGet("SELECT COUNT(*) FROM validation_batches").getInt(), 0);
  EXPECT_EQ(s.db().execAndGet("SELECT COUNT(*) FROM cfdi_documents WHERE status = 'pending'").getInt(), 1);
}

TEST_F(Validation, StoreFailureAfterAGoodAnswerMarksTheDocumentAndTheRunGoesOn) {
  ValidationBatch b = batch(2);
  CfdiDocument rojo = doc(b.id);
  CfdiDocument verde = doc(b.id);
  fake_.answer(*rojo.expresion_impresa, {SatReply::cancelado()});
  {
    auto s = db::get_session();
    // The trigger aborts only an update that sets semaforo to rojo, so the cancelado answer cannot
    // be stored while the error write and the verde write still succeed.
    s.db().exec(
        "CREATE TRIGGER no_rojo BEFORE UPDATE OF semaforo ON cfdi_documents WHEN NEW.semaforo = 'rojo' "
        "BEGIN SELECT RAISE(ABORT, 'escritura rechazada'); END");
    s.commit();
  }
  ValidationStats stats = validar_lote(b.id, opts_);
  EXPECT_EQ(stats.validados, 1);
  EXPECT_EQ(stats.errores, 1);
  CfdiDocument r = load(rojo.id);
  // The failed store is recorded as the document's error with the database's message, and the run
  // goes on to the next document.
  EXPECT_EQ(r.status, "error");
  EXPECT_EQ(r.semaforo, "pendiente");
  ASSERT_TRUE(r.error_message);
  EXPECT_NE(r.error_message->find("escritura rechazada"), std::string::npos) << *r.error_message;
  EXPECT_EQ(load(verde.id).semaforo, "verde");
  EXPECT_EQ(load_batch(b.id).status, "partial");
}

TEST_F(Validation, DatabaseStaysWritableWhileSatIsBeingAsked) {
  CfdiDocument held = doc(std::nullopt);
  CfdiDocument other = doc(std::nullopt);
  // The retained reply is held by the fake until release(), keeping the query open while the test
  // writes through another session.
  fake_.answer(*held.expresion_impresa, {SatReply::retenida()});
  std::atomic<bool> done = false;
  std::string semaforo;
  std::thread t([&] {
    semaforo = validar_documento(held.id, opts_);
    done = true;
  });
  ASSERT_TRUE(fake_.wait_for_request(*held.expresion_impresa, 10s));
  {
    auto s = db::get_session();
    // This write succeeds only if validar_documento holds no write lock on the database while it
    // waits for the service.
    SQLite::Statement st(s.db(), "UPDATE cfdi_documents SET folio = 'F-1' WHERE id = ?");
    st.bind(1, other.id);
    EXPECT_NO_THROW({
      st.exec();
      s.commit();
    });
  }
  // The query is still waiting here, so the write above happened during it.
  EXPECT_FALSE(done);
  fake_.release();
  t.join();
  EXPECT_EQ(semaforo, "verde");
  EXPECT_EQ(load(other.id).folio, "F-1");
}

TEST_F(Validation, EndpointWithoutTlsIsRefusedWithoutTouchingDocuments) {
  ValidationBatch b = batch(1);
  CfdiDocument d = doc(b.id);
  sat_validator::Options plain = opts_;
  // A plain http endpoint is refused with ValueError by all three entry points before any document
  // or batch is changed.
  plain.endpoint = "http://127.0.0.1:1/ConsultaCFDIService.svc";
  EXPECT_THROW(validar_lote(b.id, plain), ValueError);
  EXPECT_THROW(validar_pendientes(10, plain), ValueError);
  EXPECT_THROW(validar_documento(d.id, plain), ValueError);
  EXPECT_EQ(load(d.id).status, "pending");
  EXPECT_EQ(load_batch(b.id).status, "completed");
}

}  // namespace
}  // namespace orvanta::validation_service
