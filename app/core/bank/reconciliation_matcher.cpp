/*
 * Decides which CFDI a bank movement pays and records that decision. run_with validates and fills
 * in the tuning, resolves the RFC, reads every unreconciled movement and builds one candidate
 * finder. For each movement, evaluar_con scores the candidates with score_candidate and picks an
 * action with determine_match_action. Automatic matches are queued in MatchWriter, which writes
 * them in batches, each with a winning payment complement's invoices and the movement's recomputed
 * status, while ambiguous and unmatched movements are only counted. Evaluador reuses the same
 * finder and evaluation with the default tuning and writes nothing.
 */
#include "app/core/bank/reconciliation_matcher.h"

#include <SQLiteCpp/Database.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <numeric>

#include "app/core/bank/reconciliation_service.h"
#include "app/core/base/errors.h"
#include "app/core/base/log.h"
#include "app/core/base/numfmt.h"
#include "app/core/base/timeutil.h"
#include "app/core/cfdi/catalogos.h"
#include "app/core/custody/rfc_service.h"
#include "app/core/data/db.h"
#include "app/core/data/store.h"

namespace orvanta::reconciliation_matcher {

using reconciliation_service::round4;
using reconciliation_service::to_amount;

namespace {

const log::Logger& logger() {
  static const log::Logger l = log::get("app.core.services.reconciliation_matcher");
  return l;
}

// A document of the run with what the window and the order need, worked out once.
struct Indexed {
  double abs_total;
  std::size_t position;  // in the table's order
};

// The candidates of every movement from one read of the RFC's documents: sorted by absolute total,
// each movement's amount window is two binary searches; the window then goes back to the table's
// order and through the same date filter and sort as a fresh read would.
class IndexedFinder {
 public:
  // The sort is stable, so documents of equal absolute total keep the table's order. A document
  // whose issue date does not parse keeps nullopt in dates_, and the day filter never drops it.
  explicit IndexedFinder(std::vector<models::CfdiDocument> docs) : docs_(std::move(docs)) {
    by_total_.reserve(docs_.size());
    dates_.reserve(docs_.size());
    for (std::size_t i = 0; i < docs_.size(); ++i) {
      by_total_.push_back({std::fabs(to_amount(docs_[i].total)), i});
      dates_.push_back(detail::day_number(docs_[i].fecha_emision));
    }
    std::stable_sort(by_total_.begin(), by_total_.end(),
                     [](const Indexed& a, const Indexed& b) { return a.abs_total < b.abs_total; });
  }

  // The window is closed at both ends: lower_bound finds the first total not below lo, and
  // upper_bound finds the first above hi. So an amount of 1000 with a tolerance of 10 keeps totals
  // from 990 to 1010 inclusive. A movement whose date does not parse gets no candidates.
  std::vector<models::CfdiDocument> operator()(const models::BankMovement& movement, double amount,
                                               double tolerance, int tolerance_days) const {
    const auto day = detail::day_number(movement.date);
    if (!day) return {};
    const double lo = amount - tolerance, hi = amount + tolerance;
    auto first = std::lower_bound(by_total_.begin(), by_total_.end(), lo,
                                  [](const Indexed& a, double v) { return a.abs_total < v; });
    auto last = std::upper_bound(first, by_total_.end(), hi,
                                 [](double v, const Indexed& a) { return v < a.abs_total; });
    std::vector<std::size_t> window;
    for (auto it = first; it != last; ++it) {
      const auto& d = dates_[it->position];
      // Keeps a dated document only within tolerance_days of the movement, on either side, so with
      // 0 days only the same day passes.
      if (d && std::llabs(*d - *day) > tolerance_days) continue;
      window.push_back(it->position);
    }
    // The window goes back to the table's order first, so the stable sort by issue date text
    // leaves equal dates in that order. An absent date compares as an empty text and sorts first.
    std::sort(window.begin(), window.end());
    std::stable_sort(window.begin(), window.end(), [&](std::size_t a, std::size_t b) {
      return docs_[a].fecha_emision.value_or("") < docs_[b].fecha_emision.value_or("");
    });
    std::vector<models::CfdiDocument> out;
    out.reserve(window.size());
    for (auto i : window) out.push_back(docs_[i]);
    return out;
  }

 private:
  std::vector<models::CfdiDocument> docs_;
  std::vector<Indexed> by_total_;
  std::vector<std::optional<long long>> dates_;
};

// Writes the payment's invoices as matches of the movement; their maps go to `out`.
void cascade_pago(db::Session& s, const models::CfdiDocument& pago, const models::BankMovement& movement,
                  double best_score, std::vector<MatchInfo>& out) {
  // The movement's status is not touched here: write recomputes it after this returns, so the
  // cascaded rows count in its sum.
  auto& d = s.db();
  const auto relaciones =
      store::select<models::PagoRelacion>(d, "WHERE uuid_pago = ? ORDER BY rowid", pago.uuid_cfdi);
  // Every cascaded invoice gets the same reduced score, so a winning 0.95 becomes 0.855. Its
  // amount is the relation's monto_pagado text as stored.
  const double score = round4(best_score * CASCADE_FACTOR);
  for (const auto& rel : relaciones) {
    const auto factura = store::find_one<models::CfdiDocument>(d, "WHERE uuid_cfdi = ?", rel.uuid_factura);
    // An invoice not found among the documents, or a pair already matched, is skipped without
    // error, so a rerun adds no duplicates.
    if (!factura) continue;
    if (store::exists<models::ReconciliationMatch>(d, "WHERE bank_movement_id = ? AND cfdi_document_id = ?",
                                                   movement.id, factura->id))
      continue;
    models::ReconciliationMatch m;
    m.bank_movement_id = movement.id;
    m.cfdi_document_id = factura->id;
    m.amount_matched = rel.monto_pagado;
    m.match_type = "auto";
    m.confidence_score = numfmt::format_float(score);
    store::insert(d, m);
    out.push_back({movement.id, factura->id, to_amount(rel.monto_pagado), score, "auto"});
  }
}

// The tuning of a run once the defaults stand in for what was not given (or given as zero, for the
// tolerance and the threshold).
struct Tuning {
  double pct;
  int days;
  double threshold;
};

Tuning tuning_of(std::optional<double> tolerance_percent, std::optional<int> tolerance_days,
                 std::optional<double> confidence_threshold) {
  Tuning t;
  // A zero tolerance or threshold means the default, but zero days is kept. Zero days narrows the
  // window to the movement's own day and makes every date proximity 0.
  t.pct = tolerance_percent && *tolerance_percent != 0.0 ? *tolerance_percent : DEFAULT_TOLERANCE_PERCENT;
  t.days = tolerance_days.value_or(DEFAULT_TOLERANCE_DAYS);
  t.threshold = confidence_threshold && *confidence_threshold != 0.0 ? *confidence_threshold
                                                                     : DEFAULT_CONFIDENCE_THRESHOLD;
  return t;
}

// Every movement not yet reconciled, of every account, in the order stored.
std::vector<models::BankMovement> movements_to_match() {
  // Every status other than the reconciled one, partial included, is taken again, across all
  // accounts, in rowid order.
  auto s = db::get_session();
  return store::select<models::BankMovement>(
      s.db(), "WHERE reconciliation_status <> '" +
                  std::string(reconciliation_service::to_text(
                      reconciliation_service::ReconciliationStatus::reconciled)) +
                  "' ORDER BY rowid");
}

// Scores the movement's candidates (found in the run's order) and decides on the best.
Evaluacion evaluar_con(const models::BankMovement& movement, std::vector<models::CfdiDocument> candidates,
                       const Tuning& tuning) {
  Evaluacion out;
  if (candidates.empty()) return out;
  const double stored = to_amount(movement.amount);
  out.candidatos.reserve(candidates.size());
  for (auto& c : candidates) {
    const double score = score_candidate(stored, to_amount(c.total), movement.date, c.fecha_emision,
                                         movement.reference, c.uuid_cfdi, tuning.days);
    out.candidatos.push_back({std::move(c), score});
  }
  // The sort is stable, so candidates of equal score stay in the finder's date order and the first
  // of them wins.
  std::stable_sort(out.candidatos.begin(), out.candidatos.end(),
                   [](const Candidato& a, const Candidato& b) { return a.score > b.score; });
  const double best = out.candidatos[0].score;
  // A lone candidate is compared with 0, so its gap is its whole score: 0.9 against a threshold of
  // 0.85 is an auto-match.
  const double second = out.candidatos.size() > 1 ? out.candidatos[1].score : 0.0;
  const std::string action = determine_match_action(best, second, tuning.threshold);
  out.accion = action == "ambiguous"  ? Accion::ambiguous
               : action == "no-match" ? Accion::no_match
                                      : Accion::auto_match;
  return out;
}

// A movement's decision depends on nothing written for another one, so the automatic matches are
// written in batches, in movement order: a commit per match would cost more than all the searching.
// Each match with its payment's invoices and its movement's status is written whole or not at all.
class MatchWriter {
 public:
  struct Pending {
    models::BankMovement movement;
    models::CfdiDocument doc;
    double amount;
    double best;
  };

  explicit MatchWriter(AutoMatchResult& result) : result_(result) {}

  void add(Pending p) {
    pending_.push_back(std::move(p));
    if (pending_.size() >= MATCHES_PER_COMMIT) flush();
  }

  void flush() {
    if (pending_.empty()) return;
    // All queued matches are written in one unit of work. Results are tallied only from the vector
    // it returns, so nothing is counted for a batch that fails.
    const auto written = db::with_write_retry([&](db::Session& s) {
      std::vector<Written> out;
      for (const auto& p : pending_) out.push_back(write(s, p));
      return out;
    });
    for (std::size_t i = 0; i < pending_.size(); ++i) {
      // A pair found matched already counts as no_match, not as an automatic match.
      if (!written[i].matched) {
        ++result_.no_match;
        continue;
      }
      ++result_.auto_matched;
      // Adds the movement's absolute amount, not the cascaded invoices' amounts, although the
      // MatchInfo entries of those invoices are listed too.
      result_.auto_matched_amount += pending_[i].amount;
      for (const auto& m : written[i].added) result_.matches.push_back(m);
    }
    pending_.clear();
  }

 private:
  struct Written {
    bool matched = false;
    std::vector<MatchInfo> added;
  };

  // Nothing when the pair is matched already (by hand, or by an earlier run).
  static Written write(db::Session& s, const Pending& p) {
    Written w;
    auto& d = s.db();
    if (store::exists<models::ReconciliationMatch>(d, "WHERE bank_movement_id = ? AND cfdi_document_id = ?",
                                                   p.movement.id, p.doc.id))
      return w;
    models::ReconciliationMatch m;
    m.bank_movement_id = p.movement.id;
    m.cfdi_document_id = p.doc.id;
    // The stored amount is the movement's absolute amount, whatever the document's total is.
    m.amount_matched = numfmt::format_float(p.amount);
    m.match_type = "auto";
    m.confidence_score = numfmt::format_float(p.best);
    store::insert(d, m);
    w.matched = true;
    w.added.push_back({p.movement.id, p.doc.id, p.amount, p.best, "auto"});
    if (p.doc.tipo_comprobante == "P") cascade_pago(s, p.doc, p.movement, p.best, w.added);
    // The status is recomputed after the match and any cascaded rows are inserted, in the same
    // unit of work, so its sum includes all of them.
    detail::update_movement_status(s, p.movement.id);
    return w;
  }

  AutoMatchResult& result_;
  std::vector<Pending> pending_;
};

}  // namespace

struct Evaluador::Impl {
  IndexedFinder finder;
  Tuning tuning;
};

// Looks the RFC up and reads its documents here, only once. The const Impl is shared by copies,
// and documents added later are not seen by this object.
Evaluador::Evaluador(const std::string& rfc) {
  const auto registered = rfc_service::buscar_por_rfc(rfc);
  if (!registered) throw ValueError("RFC " + rfc + " no registrado.");
  impl_ = std::make_shared<const Impl>(
      Impl{IndexedFinder(detail::query_documents(registered->rfc, registered->tipo)),
           tuning_of(std::nullopt, std::nullopt, std::nullopt)});
}

// Uses the same window and evaluation as a run with the default tuning, on the absolute movement
// amount, and writes nothing.
Evaluacion Evaluador::evaluar(const models::BankMovement& movement) const {
  const double amount = std::fabs(to_amount(movement.amount));
  const auto& t = impl_->tuning;
  return evaluar_con(movement, impl_->finder(movement, amount, get_amount_tolerance(amount, t.pct), t.days),
                     t);
}

json::Json AutoMatchResult::to_json() const {
  json::Json list = json::Json::array();
  for (const auto& m : matches) {
    list.push_back(json::Json{{"movement_id", m.movement_id},
                              {"document_id", m.document_id},
                              {"amount_matched", m.amount_matched},
                              {"confidence_score", m.confidence_score},
                              {"match_type", m.match_type}});
  }
  return json::Json{{"total_movements_processed", total_movements_processed},
                    {"auto_matched", auto_matched},
                    {"auto_matched_amount", auto_matched_amount},
                    {"ambiguous", ambiguous},
                    {"no_match", no_match},
                    {"matches", std::move(list)}};
}

bool tolerance_percent_in_range(double v) { return v >= 0.0 && v <= MAX_TOLERANCE_PERCENT; }
bool tolerance_days_in_range(int v) { return v >= 0 && v <= MAX_TOLERANCE_DAYS; }
bool confidence_threshold_in_range(double v) { return v >= 0.0 && v <= MAX_CONFIDENCE_THRESHOLD; }

// Only the arguments given are checked, in the order percent, days, threshold, and the first one
// out of range throws. A NaN fails both comparisons of its range test, so it is refused too.
void check_tuning(std::optional<double> tolerance_percent, std::optional<int> tolerance_days,
                  std::optional<double> confidence_threshold) {
  if (tolerance_percent && !tolerance_percent_in_range(*tolerance_percent)) {
    throw ValueError("La tolerancia de monto debe estar entre 0 y 1 (una fracción del monto), no " +
                     numfmt::format_float(*tolerance_percent) + ".");
  }
  if (tolerance_days && !tolerance_days_in_range(*tolerance_days)) {
    throw ValueError("La tolerancia en días debe estar entre 0 y " + std::to_string(MAX_TOLERANCE_DAYS) +
                     ", no " + std::to_string(*tolerance_days) + ".");
  }
  if (confidence_threshold && !confidence_threshold_in_range(*confidence_threshold)) {
    throw ValueError("El umbral de confianza debe estar entre 0 y 1, no " +
                     numfmt::format_float(*confidence_threshold) + ".");
  }
}

double get_amount_tolerance(double amount, double tolerance_percent) {
  // For example, 50 at 0.01 gives 0.5, which is raised to the floor of 1.0, while 250000 at 0.01
  // gives 2500.
  return std::max(std::fabs(amount) * tolerance_percent, MIN_AMOUNT_TOLERANCE);
}

double score_candidate(double movement_amount, double document_total,
                       const std::optional<std::string>& movement_date,
                       const std::optional<std::string>& document_date,
                       const std::optional<std::string>& movement_reference,
                       const std::optional<std::string>& document_uuid, int tolerance_days) {
  // Exactness is 1 minus the difference relative to the larger magnitude, or 1 when both are 0.
  // Take a movement of 1000 and a total of 990, dated 2 days apart, with 5 days of tolerance and
  // no UUID in the reference: the score is 0.5 x 0.99 + 0.3 x 0.6 + 0 = 0.675.
  const double m = std::max(std::fabs(movement_amount), std::fabs(document_total));
  const double exactness = m > 0 ? 1.0 - std::fabs(movement_amount - document_total) / m : 1.0;
  double proximity = 0.0;
  const auto md = detail::day_number(movement_date), dd = detail::day_number(document_date);
  // A missing date on either side, or 0 days of tolerance, leaves proximity at 0. Otherwise
  // proximity falls linearly and reaches 0 at tolerance_days apart.
  if (md && dd && tolerance_days > 0) {
    const double days = static_cast<double>(std::llabs(*md - *dd));
    proximity = std::max(0.0, 1.0 - days / tolerance_days);
  }
  double uuid_found = 0.0;
  // The UUID counts when it appears anywhere in the reference, ignoring ASCII case. An empty
  // reference or an empty UUID never counts.
  if (movement_reference && document_uuid && !movement_reference->empty() && !document_uuid->empty()) {
    std::string ref = *movement_reference, uuid = *document_uuid;
    std::transform(ref.begin(), ref.end(), ref.begin(), [](unsigned char c) { return std::tolower(c); });
    std::transform(uuid.begin(), uuid.end(), uuid.begin(), [](unsigned char c) { return std::tolower(c); });
    if (ref.find(uuid) != std::string::npos) uuid_found = 1.0;
  }
  return round4(WEIGHT_AMOUNT * exactness + WEIGHT_DATE * proximity + WEIGHT_UUID * uuid_found);
}

std::string determine_match_action(double top_score, double second_score, double confidence_threshold) {
  // With a threshold of 0.85: 0.9 over 0.85 is ambiguous because the gap of 0.05 is below
  // SCORE_GAP, and 0.9 over 0.7 is an auto-match. Below the threshold, 0.6 is ambiguous because it
  // reaches AMBIGUOUS_FROM, and 0.4 is no-match.
  if (top_score >= confidence_threshold)
    return top_score - second_score < SCORE_GAP ? "ambiguous" : "auto-match";
  if (top_score >= AMBIGUOUS_FROM) return "ambiguous";
  return "no-match";
}

AutoMatchResult run_auto_match(const std::string& rfc, std::optional<double> tolerance_percent,
                               std::optional<int> tolerance_days,
                               std::optional<double> confidence_threshold) {
  return detail::run_with(rfc, tolerance_percent, tolerance_days, confidence_threshold,
                          [](const std::string& r, const std::string& tipo) -> detail::CandidateFinder {
                            // The factory is called once per run, after the RFC is resolved, with
                            // the RFC's registered spelling and role.
                            return IndexedFinder(detail::query_documents(r, tipo));
                          });
}

namespace detail {

void update_movement_status(db::Session& s, const std::string& movement_id) {
  auto& d = s.db();
  auto movement = store::get<models::BankMovement>(d, movement_id);
  if (!movement) return;
  // Sums every match row of the movement, whether made by hand or automatically, cascaded rows
  // included.
  double sum = 0.0;
  for (const auto& text : store::value_list<std::string>(
           d, "SELECT amount_matched FROM reconciliation_matches WHERE bank_movement_id = ?", movement_id))
    sum += to_amount(text);
  // In cents: 0.10 + 0.70 matched by hand must cover a movement of 0.80, which binary sums miss.
  sum = catalogos::round2(sum);
  const double amount = catalogos::round2(std::fabs(to_amount(movement->amount)));
  using reconciliation_service::ReconciliationStatus;
  // The sum is compared in cents against the absolute amount. For a movement of -800.00, rows of
  // 500 and 300 reconcile it, 500 alone leaves it partial, and a sum of 0 or below leaves it
  // unreconciled.
  const ReconciliationStatus status = sum <= 0        ? ReconciliationStatus::unreconciled
                                      : sum >= amount ? ReconciliationStatus::reconciled
                                                      : ReconciliationStatus::partially_reconciled;
  movement->reconciliation_status = reconciliation_service::to_text(status);
  store::update_fields(d, *movement, {&models::BankMovement::reconciliation_status});
}

std::optional<long long> day_number(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  // Only the first 10 characters count, so a timestamp such as 2024-03-05T10:00:00 is read as its
  // date. By contrast, 2024-3-5T10:00 is cut to 2024-3-5T1 and refused by the end check.
  const std::string_view s = std::string_view(*text).substr(0, 10);
  // Year of four digits, then month and day of one or two, separated by hyphens.
  auto number = [&](std::size_t& i, std::size_t min, std::size_t max) -> std::optional<unsigned> {
    const std::size_t start = i;
    unsigned v = 0;
    while (i < s.size() && i - start < max && s[i] >= '0' && s[i] <= '9') v = v * 10 + (s[i++] - '0');
    if (i - start < min) return std::nullopt;
    return v;
  };
  std::size_t i = 0;
  const auto y = number(i, 4, 4);
  if (!y || i >= s.size() || s[i++] != '-') return std::nullopt;
  const auto m = number(i, 1, 2);
  if (!m || i >= s.size() || s[i++] != '-') return std::nullopt;
  const auto d = number(i, 1, 2);
  if (!d || i != s.size()) return std::nullopt;
  // A valid month and a day from 1 to the month's length are both required, so 2024-02-30 and
  // 2024-02-0 give nullopt.
  if (timeutil::check_month(static_cast<int>(*y), static_cast<int>(*m)) != timeutil::MonthCheck::ok || *d < 1)
    return std::nullopt;
  if (*d > timeutil::days_in_month(*y, *m)) return std::nullopt;
  return timeutil::days_from_civil(*y, *m, *d);
}

std::vector<models::CfdiDocument> query_documents(const std::string& rfc, const std::string& tipo) {
  auto s = db::get_session();
  // Documents marked rojo and documents without a total never become candidates. The rowid order
  // is the table's order that the finder keeps for ties.
  constexpr std::string_view base = "WHERE semaforo <> 'rojo' AND total IS NOT NULL AND ";
  if (tipo == "emisor")
    return store::select<models::CfdiDocument>(s.db(), std::string(base) + "rfc_emisor = ? ORDER BY rowid",
                                               rfc);
  if (tipo == "receptor")
    return store::select<models::CfdiDocument>(s.db(), std::string(base) + "rfc_receptor = ? ORDER BY rowid",
                                               rfc);
  // A role other than emisor or receptor matches the RFC on either side.
  return store::select<models::CfdiDocument>(
      s.db(), std::string(base) + "(rfc_emisor = ? OR rfc_receptor = ?) ORDER BY rowid", rfc, rfc);
}

AutoMatchResult run_with(
    const std::string& rfc, std::optional<double> tolerance_percent, std::optional<int> tolerance_days,
    std::optional<double> confidence_threshold,
    const std::function<CandidateFinder(const std::string&, const std::string&)>& make_finder) {
  // The tuning is checked before the RFC is looked up or anything is read, so a bad argument
  // touches nothing.
  check_tuning(tolerance_percent, tolerance_days, confidence_threshold);
  const Tuning tuning = tuning_of(tolerance_percent, tolerance_days, confidence_threshold);

  const auto registered = rfc_service::buscar_por_rfc(rfc);
  if (!registered) throw ValueError("RFC " + rfc + " no registrado.");
  const std::string tipo = registered->tipo;

  const std::vector<models::BankMovement> movements = movements_to_match();
  AutoMatchResult result;
  result.total_movements_processed = static_cast<std::int64_t>(movements.size());
  const CandidateFinder find = make_finder(registered->rfc, tipo);

  MatchWriter writer(result);
  for (const auto& movement : movements) {
    const double amount = std::fabs(to_amount(movement.amount));
    // The window is built around the absolute amount, so charges and deposits alike find documents
    // by the size of their total.
    Evaluacion e = evaluar_con(
        movement, find(movement, amount, get_amount_tolerance(amount, tuning.pct), tuning.days), tuning);
    if (e.accion == Accion::ambiguous) {
      ++result.ambiguous;
    } else if (e.accion == Accion::no_match) {
      ++result.no_match;
    } else {
      writer.add({movement, std::move(e.candidatos[0].documento), amount, e.candidatos[0].score});
    }
  }
  // Without this call, the last batch of fewer than MATCHES_PER_COMMIT matches would never be
  // written.
  writer.flush();
  logger()->info("Matching automático de {}: {} movimientos, {} conciliados, {} ambiguos, {} sin match", rfc,
                 result.total_movements_processed, result.auto_matched, result.ambiguous, result.no_match);
  return result;
}

}  // namespace detail

}  // namespace orvanta::reconciliation_matcher
