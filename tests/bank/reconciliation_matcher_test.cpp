/*
 * Exercises the automatic matcher that pairs an RFC's bank movements still open for reconciliation
 * with its CFDI documents. It first checks the pure rules: amount window, score, decision and
 * tuning ranges. It then runs end to end on a temporary database, where helpers insert an RFC, an
 * account, a movement or a document and return the stored id. A default Doc paired with a 1000.0
 * movement dated 2024-03-10 whose reference carries UUID_A scores a full 1.0. Each end-to-end case
 * calls run_auto_match and checks both its counters and what it wrote, movement statuses and
 * reconciliation_matches rows. The last test compares the indexed search against test::run_literal
 * on twin copies of one generated database.
 */
#include "app/core/bank/reconciliation_matcher.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <random>
#include <string>

#include "app/core/base/numfmt.h"
#include "app/core/custody/rfc_service.h"
#include "app/core/data/db.h"
#include "app/core/data/store.h"
#include "tests/support/literal_matcher.h"
#include "tests/support/test_support.h"

namespace orvanta::reconciliation_matcher {
namespace {

using test::TempDatabase;

// RFC is the one registered in most tests and the default issuer of a Doc; OTHER is the
// counterparty. The UUIDs are lower case here while references carry them in upper case, so the
// 1.0 scores below require the UUID search to ignore case.
constexpr const char* RFC = "EKU9003173C9";
constexpr const char* OTHER = "URE180429TM6";
constexpr const char* UUID_A = "6b9f3e2a-1c4d-4e5f-8a7b-9c0d1e2f3a4b";
constexpr const char* UUID_B = "7c0a4f3b-2d5e-4f60-9b8c-0d1e2f3a4b5c";
constexpr const char* UUID_C = "8d1b5a4c-3e6f-4a71-8c9d-1e2f3a4b5c6d";

// The default tipo "ambos" lets the RFC's documents count whether it issued or received them, as
// DocumentsThatAreNeverCandidates shows against "emisor".
void register_rfc(const std::string& rfc, const std::string& tipo = "ambos") {
  rfc_service::RfcInput in;
  in.rfc = rfc;
  in.tipo = tipo;
  rfc_service::crear_rfc(in);
}

// The counter is static, so accounts get numbers n0, n1 and so on across every TempDatabase of the
// run; the table refuses a repeated account number (see the service tests). The id returned is the
// one the insert leaves on the record.
std::string account() {
  static int n = 0;
  models::BankAccount a;
  a.name = "Cuenta";
  a.account_number = "n" + std::to_string(n++);
  db::with_write_retry([&](db::Session& s) { store::insert(s.db(), a); });
  return a.id;
}

// Every movement is a credit. Amount and date are stored as given, so a date such as 2024-02-31
// reaches the matcher unchecked (see AnUnreadableMovementDateHasNoCandidates).
std::string movement(const std::string& cuenta, const std::string& amount, const std::string& date,
                     const models::Text& reference = std::nullopt) {
  models::BankMovement m;
  m.bank_account_id = cuenta;
  m.date = date;
  m.amount = amount;
  m.type = "credit";
  m.reference = reference;
  db::with_write_retry([&](db::Session& s) { store::insert(s.db(), m); });
  return m.id;
}

// The defaults describe a verde income document (tipo I) for 1000.00, issued by RFC at noon on the
// movement's day. Tests change one field to move one factor of the score, or to make the document
// no candidate; total and fecha are optional so a missing value can be tested.
struct Doc {
  std::string uuid = UUID_A;
  models::Text total = "1000.00";
  models::Text fecha = "2024-03-10T12:00:00";
  std::string emisor = RFC;
  std::string receptor = OTHER;
  std::string tipo = "I";
  std::string semaforo = "verde";
};

std::string cfdi(const Doc& d) {
  models::CfdiDocument c;
  c.uuid_cfdi = d.uuid;
  c.total = d.total;
  c.fecha_emision = d.fecha;
  c.rfc_emisor = d.emisor;
  c.rfc_receptor = d.receptor;
  c.tipo_comprobante = d.tipo;
  c.semaforo = d.semaforo;
  db::with_write_retry([&](db::Session& s) { store::insert(s.db(), c); });
  return c.id;
}

// The movement must exist, since the result of the lookup is dereferenced.
std::string status_of(const std::string& movement_id) {
  auto s = db::get_session();
  return store::get<models::BankMovement>(s.db(), movement_id)->reconciliation_status;
}

// The window is the fraction of the absolute amount with a floor of 1.0. For example 50 × 0.01 =
// 0.5 is raised to 1.0, -300 gives 3.0, and 0 still gives 1.0.
TEST(MatcherRules, AmountTolerance) {
  EXPECT_EQ(get_amount_tolerance(50.0, 0.01), 1.0);
  EXPECT_EQ(get_amount_tolerance(-300.0, 0.01), 3.0);
  EXPECT_EQ(get_amount_tolerance(0.0, 0.01), 1.0);
}

// Read together, the cases give the rule. A top score below 0.5 is no-match. Auto-match needs the
// top score to reach the threshold and to lead the second by about 0.1: 1.0 over 0.8999 leads by
// 0.1001 and passes. Anything between is ambiguous, such as 0.95 over 0.86, which leads by only
// 0.09.
TEST(MatcherRules, Decisions) {
  struct Case {
    double top, second, threshold;
    const char* want;
  };
  const Case cases[] = {
      {1.0, 0.9, 0.85, "ambiguous"},  // 1.0 - 0.9 is just under 0.1 in double precision
      {1.0, 0.8999, 0.85, "auto-match"}, {0.85, 0.0, 0.85, "auto-match"}, {0.8499, 0.0, 0.85, "ambiguous"},
      {0.5, 0.0, 0.85, "ambiguous"},     {0.4999, 0.0, 0.85, "no-match"}, {0.95, 0.86, 0.9, "ambiguous"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(determine_match_action(c.top, c.second, c.threshold), c.want) << c.top << " " << c.second;
}

// The expected scores fit three parts: 0.5 for the amount, shrunk by its relative gap (50 against
// 49 loses 0.01), and 0.2 for the document's UUID in the reference. The third is 0.3 for the date,
// less 0.3 divided by the tolerance days for each day apart: one day off gives 0.94 at 5 days and
// 0.9 at 3. The date part never goes below zero. It is zero for a missing or impossible date or a
// zero-day window.
TEST(MatcherRules, Scores) {
  // The UUID is upper case and inside other text, and still earns the reference part.
  const std::string ref = std::string("SPEI ") + "6B9F3E2A-1C4D-4E5F-8A7B-9C0D1E2F3A4B";
  struct Case {
    double amount, total;
    const char* mdate;
    std::optional<std::string> ddate;
    std::optional<std::string> reference;
    int days;
    double want;
  };
  const Case cases[] = {
      {1000, 1000, "2024-03-10", "2024-03-10T09:00:00", ref, 5, 1.0},
      {1000, 1000, "2024-03-10", "2024-03-11", ref, 5, 0.94},
      {1000, 1000, "2024-03-10", "2024-03-08", ref, 5, 0.88},
      {1000, 1000, "2024-03-10", "2024-03-13", ref, 5, 0.82},
      {1000, 1000, "2024-03-10", "2024-03-15", ref, 5, 0.7},
      {1000, 1000, "2024-03-10", "2024-03-20", ref, 5, 0.7},  // never below zero
      {1000, 1000, "2024-03-10", "2024-03-10", std::nullopt, 5, 0.8},
      {1000, 1000, "2024-03-10", std::nullopt, ref, 5, 0.7},
      {1000, 1000, "2024-03-10", "2024-02-30", ref, 5, 0.7},  // not a date of the calendar
      {1000, 1000, "2024-03-10", "2024-03-10", ref, 0, 0.7},
      {50, 49, "2024-03-10", "2024-03-10", ref, 5, 0.99},
      {0, 0, "2024-03-10", "2024-03-10", std::nullopt, 5, 0.8},
      {1000, 1000, "2024-03-10", "2024-03-11", ref, 3, 0.9},
  };
  for (const auto& c : cases) {
    EXPECT_DOUBLE_EQ(score_candidate(c.amount, c.total, c.mdate, c.ddate, c.reference, UUID_A, c.days),
                     c.want)
        << c.ddate.value_or("-") << " days " << c.days;
  }
}

// With default settings the scores equal the 5-day cases above. 0.88 is matched, while 0.82, with
// no rival, is left ambiguous.
TEST(Matcher, ScoresByDistanceAndDecides) {
  struct Case {
    const char* fecha;
    double score;
    bool matched;
  };
  const Case cases[] = {{"2024-03-10T08:00:00", 1.0, true},
                        {"2024-03-11T08:00:00", 0.94, true},
                        {"2024-03-08T08:00:00", 0.88, true},
                        {"2024-03-13T08:00:00", 0.82, false}};
  // A fresh database per case, so every run starts with one unreconciled movement and one
  // document.
  for (const auto& c : cases) {
    TempDatabase db;
    register_rfc(RFC);
    const auto mov =
        movement(account(), "1000.0", "2024-03-10", std::string("PAGO 6B9F3E2A-1C4D-4E5F-8A7B-9C0D1E2F3A4B"));
    Doc d;
    d.fecha = c.fecha;
    const auto doc = cfdi(d);
    // With only the RFC, run_auto_match uses its default tolerances and threshold.
    const auto r = run_auto_match(RFC);
    EXPECT_EQ(r.total_movements_processed, 1);
    EXPECT_EQ(r.auto_matched, c.matched ? 1 : 0) << c.fecha;
    EXPECT_EQ(r.ambiguous, c.matched ? 0 : 1) << c.fecha;
    EXPECT_EQ(status_of(mov), c.matched ? "reconciled" : "unreconciled");
    if (c.matched) {
      ASSERT_EQ(r.matches.size(), 1u);
      EXPECT_EQ(r.matches[0].document_id, doc);
      // The returned score is the number itself. The stored row keeps it as text through
      // numfmt::format_float, and keeps the matched amount as the movement's own text "1000.0",
      // not the document's "1000.00".
      EXPECT_EQ(r.matches[0].confidence_score, c.score);
      EXPECT_EQ(r.auto_matched_amount, 1000.0);
      auto s = db::get_session();
      const auto m = store::find_one<models::ReconciliationMatch>(s.db(), "WHERE bank_movement_id = ?", mov);
      ASSERT_TRUE(m);
      EXPECT_EQ(m->amount_matched, "1000.0");
      EXPECT_EQ(m->confidence_score, numfmt::format_float(c.score));
      EXPECT_EQ(m->match_type, "auto");
      EXPECT_EQ(m->notes, std::nullopt);
    }
    // A second run finds nothing left to do for the reconciled movement.
    EXPECT_EQ(run_auto_match(RFC).total_movements_processed, c.matched ? 0 : 1);
  }
}

// Amount and date are exact but the reference names no UUID: 0.8, below the default threshold, so
// ambiguous rather than matched.
TEST(Matcher, WithoutTheUuidTheBestIsAmbiguous) {
  TempDatabase db;
  register_rfc(RFC);
  movement(account(), "1000.0", "2024-03-10", std::string("SPEI sin uuid"));
  cfdi(Doc{});
  const auto r = run_auto_match(RFC);
  EXPECT_EQ(r.ambiguous, 1);
  EXPECT_EQ(r.auto_matched, 0);
}

// Both documents are named in the reference. With 3 tolerance days A scores 1.0 and B, one day
// off, scores 0.9, so the lead of 0.1 falls just short and nothing is written.
TEST(Matcher, OneAndNineTenthsIsAmbiguous) {
  TempDatabase db;
  register_rfc(RFC);
  movement(account(), "1000.0", "2024-03-10", std::string(UUID_A) + " " + UUID_B);
  Doc a;
  a.fecha = "2024-03-10";
  cfdi(a);
  Doc b;
  b.uuid = UUID_B;
  b.fecha = "2024-03-11";
  cfdi(b);
  // The third argument is the tolerance in days; the amount fraction before it keeps its default.
  const auto r = run_auto_match(RFC, std::nullopt, 3);
  EXPECT_EQ(r.ambiguous, 1);
  EXPECT_TRUE(r.matches.empty());
}

// For a 50.0 movement the window reaches 1.0 either side. Totals of 49.00 and 51.00 are candidates
// and score 0.99, enough to match; 48.99 and 51.01 leave the movement with no candidate.
TEST(Matcher, TheAmountWindowHasAFloorOfOne) {
  struct Case {
    const char* total;
    bool candidate;
  };
  for (const Case& c :
       {Case{"49.00", true}, Case{"48.99", false}, Case{"51.00", true}, Case{"51.01", false}}) {
    TempDatabase db;
    register_rfc(RFC);
    movement(account(), "50.0", "2024-03-10", std::string(UUID_A));
    Doc d;
    d.total = c.total;
    cfdi(d);
    const auto r = run_auto_match(RFC);
    EXPECT_EQ(r.no_match, c.candidate ? 0 : 1) << c.total;
    EXPECT_EQ(r.auto_matched, c.candidate ? 1 : 0) << c.total;
  }
  // A negative total is in the window by its absolute value, but scored with its sign: far too low.
  TempDatabase db;
  register_rfc(RFC);
  movement(account(), "50.0", "2024-03-10", std::string(UUID_A));
  Doc d;
  d.total = "-50.00";
  cfdi(d);
  const auto r = run_auto_match(RFC);
  EXPECT_EQ(r.no_match, 1);
  EXPECT_EQ(r.ambiguous, 0);
}

// Three documents fail one rule each: a rojo semáforo, no total, and one where the registered RFC
// is the receiver while its tipo is "emisor". None is a candidate, so the movement counts as
// no-match.
TEST(Matcher, DocumentsThatAreNeverCandidates) {
  TempDatabase db;
  register_rfc(RFC, "emisor");
  movement(account(), "1000.0", "2024-03-10", std::string(UUID_A));
  Doc red;
  red.semaforo = "rojo";
  cfdi(red);
  Doc no_total;
  no_total.uuid = UUID_B;
  no_total.total = std::nullopt;
  cfdi(no_total);
  Doc as_receiver;
  as_receiver.uuid = UUID_C;
  as_receiver.emisor = OTHER;
  as_receiver.receptor = RFC;
  cfdi(as_receiver);
  const auto r = run_auto_match(RFC);
  EXPECT_EQ(r.no_match, 1);
  // For an RFC of either role, the receiver's document is one.
  db::with_write_retry(
      [&](db::Session& s) { store::Query(s.db(), "UPDATE rfcs SET tipo = 'receptor'").exec(); });
  EXPECT_EQ(run_auto_match(RFC).ambiguous, 1);  // same day, but its UUID is not the reference's
}

// With zero tolerance days only documents on the movement's own day, or with no date at all, are
// candidates, and neither gets any date part.
TEST(Matcher, ZeroToleranceDays) {
  TempDatabase db;
  register_rfc(RFC);
  const auto cuenta = account();
  movement(cuenta, "1000.0", "2024-03-10", std::string(UUID_A));
  movement(cuenta, "2000.0", "2024-03-10", std::string(UUID_B));
  movement(cuenta, "3000.0", "2024-03-10", std::string(UUID_C));
  Doc same_day;
  cfdi(same_day);
  Doc next_day;
  next_day.uuid = UUID_B;
  next_day.total = "2000";
  next_day.fecha = "2024-03-11";
  cfdi(next_day);
  Doc undated;
  undated.uuid = UUID_C;
  undated.total = "3000";
  undated.fecha = std::nullopt;
  cfdi(undated);
  const auto r = run_auto_match(RFC, std::nullopt, 0);
  // Same day and undated are candidates with no date proximity: 0.7, ambiguous.
  EXPECT_EQ(r.ambiguous, 2);
  // The 2000 movement's document is a day late, so that movement has no candidate.
  EXPECT_EQ(r.no_match, 1);
  // With a threshold of 0.7 both are matched.
  const auto low = run_auto_match(RFC, std::nullopt, 0, 0.7);
  EXPECT_EQ(low.auto_matched, 2);
}

// A payment document (tipo P) named in the reference is matched at 1.0 and brings the invoices its
// PagoRelacion rows point to, each for the amount paid on it. The third relation names a UUID with
// no document and yields no row. Only the movement counts toward auto_matched and
// auto_matched_amount. The invoices, dated two months earlier, still get a confidence of 0.9.
TEST(Matcher, APaymentBringsItsInvoices) {
  TempDatabase db;
  register_rfc(RFC);
  const auto mov = movement(account(), "1000.0", "2024-03-10", std::string("REP ") + UUID_A);
  Doc pago;
  pago.tipo = "P";
  const auto pago_id = cfdi(pago);
  Doc f1;
  f1.uuid = UUID_B;
  f1.total = "600.00";
  f1.fecha = "2024-01-05";
  const auto f1_id = cfdi(f1);
  Doc f2;
  f2.uuid = UUID_C;
  f2.total = "400.00";
  f2.fecha = "2024-01-06";
  const auto f2_id = cfdi(f2);
  db::with_write_retry([&](db::Session& s) {
    for (const auto& [factura, monto] : {std::pair{UUID_B, "600.00"}, std::pair{UUID_C, "400.00"},
                                         std::pair{"ffffffff-0000-4000-8000-000000000000", "1.00"}}) {
      models::PagoRelacion r;
      r.uuid_factura = factura;
      r.uuid_pago = UUID_A;
      r.monto_pagado = monto;
      store::insert(s.db(), r);
    }
  });
  const auto r = run_auto_match(RFC);
  EXPECT_EQ(r.auto_matched, 1);
  EXPECT_EQ(r.auto_matched_amount, 1000.0);
  // The payment comes first, then the invoices in the order of their relations.
  ASSERT_EQ(r.matches.size(), 3u);
  EXPECT_EQ(r.matches[0].document_id, pago_id);
  EXPECT_EQ(r.matches[0].amount_matched, 1000.0);
  EXPECT_EQ(r.matches[1].document_id, f1_id);
  EXPECT_EQ(r.matches[1].amount_matched, 600.0);
  EXPECT_EQ(r.matches[1].confidence_score, 0.9);
  EXPECT_EQ(r.matches[2].document_id, f2_id);
  EXPECT_EQ(r.matches[2].amount_matched, 400.0);
  EXPECT_EQ(status_of(mov), "reconciled");
  auto s = db::get_session();
  const auto rows =
      store::select<models::ReconciliationMatch>(s.db(), "WHERE bank_movement_id = ? ORDER BY rowid", mov);
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[1].amount_matched, "600.00");  // as stored
  EXPECT_EQ(rows[1].confidence_score, "0.9");
}

// A manual match already links the movement to its best document, so the matcher adds nothing. The
// movement is still processed, since partially_reconciled is not skipped, but it ends as no-match
// and keeps its status.
TEST(Matcher, AnExistingMatchWithTheBestCountsAsNoMatch) {
  TempDatabase db;
  register_rfc(RFC);
  const auto mov = movement(account(), "1000.0", "2024-03-10", std::string(UUID_A));
  const auto doc = cfdi(Doc{});
  db::with_write_retry([&](db::Session& s) {
    models::ReconciliationMatch m;
    m.bank_movement_id = mov;
    m.cfdi_document_id = doc;
    m.amount_matched = "100";
    m.match_type = "manual";
    store::insert(s.db(), m);
    store::Query(s.db(), "UPDATE bank_movements SET reconciliation_status = 'partially_reconciled'").exec();
  });
  const auto r = run_auto_match(RFC);
  EXPECT_EQ(r.total_movements_processed, 1);
  EXPECT_EQ(r.no_match, 1);
  EXPECT_TRUE(r.matches.empty());
  EXPECT_EQ(status_of(mov), "partially_reconciled");
}

// The RFC passed is not the registered one, and the failure text carries it exactly as given.
TEST(Matcher, AnUnknownRfc) {
  TempDatabase db;
  register_rfc(RFC);
  EXPECT_EQ(test::failure_of([] { run_auto_match("xaxx010101000"); }),
            "ValueError: RFC xaxx010101000 no registrado.");
}

// Each tuning argument at its edges and one step beyond; absent means the default and is always fine.
TEST(MatcherRules, TuningRanges) {
  // NaN must be refused along with values outside [0, 1]; both ends of the range are accepted.
  const double nan = std::nan("");
  const std::pair<double, bool> fractions[] = {{0.0, true},     {0.5, true},   {1.0, true}, {-0.0001, false},
                                               {1.0001, false}, {-1.0, false}, {nan, false}};
  for (const auto& [v, ok] : fractions) {
    EXPECT_EQ(tolerance_percent_in_range(v), ok) << v;
    EXPECT_EQ(confidence_threshold_in_range(v), ok) << v;
  }
  // Days run from 0 to 366, both ends included.
  const std::pair<int, bool> days[] = {{0, true},    {5, true},   {366, true},
                                       {367, false}, {-1, false}, {-5, false}};
  for (const auto& [v, ok] : days) EXPECT_EQ(tolerance_days_in_range(v), ok) << v;
}

// A threshold of -1 would have matched every movement, a 0.00 one included; a negative window of days
// would have been taken as given. Both are refused before anything is read or written.
TEST(Matcher, RefusesTuningOutOfRange) {
  // A 0.00 movement with a 0.50 document inside its 1.0 window is what an out-of-range threshold
  // could have matched. The checks after the loop show no case wrote a match or changed the
  // status.
  TempDatabase db;
  register_rfc(RFC);
  const auto mov = movement(account(), "0.00", "2024-03-10");
  Doc doc;
  doc.total = "0.50";
  cfdi(doc);
  struct Case {
    std::optional<double> pct;
    std::optional<int> days;
    std::optional<double> threshold;
    const char* message;
  };
  const Case cases[] = {
      {std::nullopt, std::nullopt, -1.0,
       "ValueError: El umbral de confianza debe estar entre 0 y 1, no -1.0."},
      {std::nullopt, std::nullopt, 1.5, "ValueError: El umbral de confianza debe estar entre 0 y 1, no 1.5."},
      {std::nullopt, -5, std::nullopt, "ValueError: La tolerancia en días debe estar entre 0 y 366, no -5."},
      {std::nullopt, 367, std::nullopt,
       "ValueError: La tolerancia en días debe estar entre 0 y 366, no 367."},
      {-0.5, std::nullopt, std::nullopt,
       "ValueError: La tolerancia de monto debe estar entre 0 y 1 (una fracción del monto), no -0.5."},
  };
  for (const auto& c : cases)
    EXPECT_EQ(test::failure_of([&] { run_auto_match(RFC, c.pct, c.days, c.threshold); }), c.message);
  // Even for an RFC that is not registered, the tuning is what is wrong first.
  EXPECT_EQ(test::failure_of([] { run_auto_match("XAXX010101000", std::nullopt, -5); }),
            "ValueError: La tolerancia en días debe estar entre 0 y 366, no -5.");
  EXPECT_EQ(status_of(mov), "unreconciled");
  auto s = db::get_session();
  EXPECT_EQ(*store::value<std::int64_t>(s.db(), "SELECT COUNT(*) FROM reconciliation_matches"), 0);
}

// February 31 is not a calendar date, so no document is within any number of days of it.
TEST(Matcher, AnUnreadableMovementDateHasNoCandidates) {
  TempDatabase db;
  register_rfc(RFC);
  movement(account(), "1000.0", "2024-02-31", std::string(UUID_A));
  cfdi(Doc{});
  EXPECT_EQ(run_auto_match(RFC).no_match, 1);
}

// Generated movements and documents crowded in a few amounts and days, so that windows overlap, scores
// tie and payments cascade; the indexed run and the plain one must write and answer the same.
TEST(Matcher, TheIndexedSearchAnswersAsThePlainOne) {
  // The fixed seed makes the generated data the same on every run.
  TempDatabase db;
  register_rfc(RFC);
  std::mt19937 rng(20240310);
  auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); };
  std::vector<std::string> uuids;
  // UUIDs derived from the index are distinct and lower case.
  auto make_uuid = [&](int i) {
    char buf[40];
    std::snprintf(buf, sizeof buf, "%08x-0000-4000-8000-%012x", i, i * 7);
    return std::string(buf);
  };
  db::with_write_retry([&](db::Session& s) {
    for (int i = 0; i < 110; ++i) {
      models::CfdiDocument c;
      c.uuid_cfdi = make_uuid(i);
      // Two in three documents are issued by RFC and the rest received by it; registered as
      // "ambos", it may match both.
      c.rfc_emisor = pick(3) ? RFC : OTHER;
      c.rfc_receptor = c.rfc_emisor == RFC ? OTHER : RFC;
      // Totals sit on a grid of 20 values five apart, each ending in .0 or .5, and dates on nine
      // days from the 10th to the 18th. Movements use the same grid, so windows hold many
      // documents and scores tie often.
      c.total = std::to_string(100 + pick(20) * 5) + "." + std::to_string(pick(2) * 5);
      if (pick(10) == 0) c.total = std::nullopt;
      c.fecha_emision =
          pick(12) ? std::optional<std::string>("2024-03-" + std::to_string(10 + pick(9)) + "T10:00:00")
                   : std::nullopt;
      c.tipo_comprobante = pick(8) == 0 ? "P" : "I";
      c.semaforo = pick(15) == 0 ? "rojo" : "verde";
      store::insert(s.db(), c);
      uuids.push_back(c.uuid_cfdi);
    }
    // Payment relations join random pairs of the generated documents, possibly a document with
    // itself, for amounts up to 499.00.
    for (int i = 0; i < 200; ++i) {
      models::PagoRelacion r;
      r.uuid_pago = uuids[static_cast<std::size_t>(pick(110))];
      r.uuid_factura = uuids[static_cast<std::size_t>(pick(110))];
      r.monto_pagado = std::to_string(pick(500)) + ".00";
      r.num_parcialidad = std::to_string(i + 1);
      store::insert(s.db(), r);
    }
    models::BankAccount a;
    a.name = "Gen";
    store::insert(s.db(), a);
    // Few movements name a document in their reference: every automatic match is a commit of its own,
    // and those take the time. The others are decided by amount and date alone.
    std::vector<models::CfdiDocument> docs = store::select<models::CfdiDocument>(s.db(), "ORDER BY rowid");
    for (int i = 0; i < 1000; ++i) {
      models::BankMovement m;
      m.bank_account_id = a.id;
      m.amount = std::to_string(100 + pick(20) * 5) + ".0";
      m.date = "2024-03-" + std::to_string(10 + pick(9));
      m.type = "credit";
      // One movement in 15 copies a document's UUID into its reference, and its total and day when
      // present, so it can reach a full score.
      if (pick(15) == 0) {
        const auto& d = docs[static_cast<std::size_t>(pick(110))];
        m.reference = "PAGO " + d.uuid_cfdi;
        if (d.total) m.amount = *d.total;
        if (d.fecha_emision) m.date = d.fecha_emision->substr(0, 10);
      }
      store::insert(s.db(), m);
    }
  });
  // The same database twice: one for each search.
  const auto original = db::DB_PATH();
  const auto copy = original.parent_path() / "copia.db";
  std::filesystem::copy_file(original, copy);

  const auto fast = run_auto_match(RFC, std::nullopt, 3);
  // Captures each match as movement, document, amount and score, and each movement's status, in
  // insertion order, so the comparison covers both what was written and its order.
  auto state = [] {
    auto s = db::get_session();
    return std::pair{
        store::value_list<std::string>(
            s.db(),
            "SELECT bank_movement_id || '|' || cfdi_document_id || '|' || amount_matched || '|' || "
            "confidence_score FROM reconciliation_matches ORDER BY rowid"),
        store::value_list<std::string>(
            s.db(), "SELECT id || reconciliation_status FROM bank_movements ORDER BY rowid")};
  };
  const auto fast_state = state();
  // Points the sessions at the copy for the literal run, then back at the original.
  db::configure(copy.string());
  const auto plain = test::run_literal(RFC, std::nullopt, 3);
  const auto plain_state = state();
  db::configure(original.string());

  // Each outcome must occur more than 30 times, so the comparison exercises all three paths.
  EXPECT_GT(fast.auto_matched, 30);
  EXPECT_GT(fast.ambiguous, 30);
  EXPECT_GT(fast.no_match, 30);
  std::printf("%lld movements: %lld matched, %lld ambiguous, %lld without match, %zu match rows\n",
              static_cast<long long>(fast.total_movements_processed),
              static_cast<long long>(fast.auto_matched), static_cast<long long>(fast.ambiguous),
              static_cast<long long>(fast.no_match), fast.matches.size());
  EXPECT_EQ(fast.to_json(), plain.to_json());
  EXPECT_EQ(fast_state, plain_state);
}

}  // namespace
}  // namespace orvanta::reconciliation_matcher
