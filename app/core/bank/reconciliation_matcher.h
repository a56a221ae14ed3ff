#pragma once

// Links bank movements to CFDIs without help. For one registered RFC it examines every movement not
// yet reconciled (of every account), finds the RFC's CFDIs whose total and issue date are close to
// the movement's amount and date, scores them and either records an automatic match, counts the
// movement as ambiguous or as unmatched. A payment complement that wins brings the invoices it pays
// along. The status of a matched movement is recomputed from its match rows.
//
// The RFC's candidate documents are read once per run and kept sorted by absolute total; each
// movement's amount window is found in them by binary search. The outcome is the same as reading all
// of the RFC's documents again for every movement, which the window would otherwise cost.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/core/base/json.h"
#include "app/core/data/db.h"
#include "app/core/data/models.h"

namespace orvanta::reconciliation_matcher {

inline constexpr double DEFAULT_TOLERANCE_PERCENT = 0.01;
inline constexpr int DEFAULT_TOLERANCE_DAYS = 5;
inline constexpr double DEFAULT_CONFIDENCE_THRESHOLD = 0.85;
inline constexpr double SCORE_GAP = 0.1;
// The smallest amount tolerance, in the account's currency units.
inline constexpr double MIN_AMOUNT_TOLERANCE = 1.0;
inline constexpr double WEIGHT_AMOUNT = 0.5;
inline constexpr double WEIGHT_DATE = 0.3;
inline constexpr double WEIGHT_UUID = 0.2;
// A best score from here up that does not qualify for an automatic match is ambiguous.
inline constexpr double AMBIGUOUS_FROM = 0.5;
// Matches that come through a payment complement get this share of the winning score.
inline constexpr double CASCADE_FACTOR = 0.9;
// The ranges of the tuning arguments. A score lies between 0 and 1, so a threshold outside that range
// would match every candidate (a 0.00 movement included) or none; the amount tolerance is a share of
// the movement's amount; a window of days reaches back and forth from the movement, at most a year.
inline constexpr double MAX_TOLERANCE_PERCENT = 1.0;
inline constexpr int MAX_TOLERANCE_DAYS = 366;
inline constexpr double MAX_CONFIDENCE_THRESHOLD = 1.0;
// The automatic matches written per unit of work: a failure of the database loses at most these; the
// ones written before stay.
inline constexpr std::size_t MATCHES_PER_COMMIT = 200;

struct MatchInfo {
  std::string movement_id;
  std::string document_id;
  double amount_matched = 0.0;
  double confidence_score = 0.0;
  std::string match_type = "auto";
};

struct AutoMatchResult {
  std::int64_t total_movements_processed = 0;
  std::int64_t auto_matched = 0;
  double auto_matched_amount = 0.0;
  std::int64_t ambiguous = 0;
  std::int64_t no_match = 0;
  std::vector<MatchInfo> matches;

  json::Json to_json() const;
};

// Absent or zero tolerance_percent: 0.01; absent tolerance_days: 5 (a given 0 stays 0); absent or zero
// confidence_threshold: 0.85. A tuning argument outside its range (see check_tuning) and
// "RFC {rfc} no registrado." are ValueErrors raised before anything is read.
AutoMatchResult run_auto_match(const std::string& rfc, std::optional<double> tolerance_percent = std::nullopt,
                               std::optional<int> tolerance_days = std::nullopt,
                               std::optional<double> confidence_threshold = std::nullopt);

// Whether each tuning argument lies in its range: tolerance_percent in [0, MAX_TOLERANCE_PERCENT],
// tolerance_days in [0, MAX_TOLERANCE_DAYS], confidence_threshold in [0, MAX_CONFIDENCE_THRESHOLD].
bool tolerance_percent_in_range(double v);
bool tolerance_days_in_range(int v);
bool confidence_threshold_in_range(double v);
// A ValueError naming the first given argument that is out of its range.
void check_tuning(std::optional<double> tolerance_percent, std::optional<int> tolerance_days,
                  std::optional<double> confidence_threshold);

// The larger of |amount| x tolerance_percent and 1.0.
double get_amount_tolerance(double amount, double tolerance_percent);

// 0.5 x amount exactness + 0.3 x date proximity + 0.2 x UUID in the reference, to four decimals.
double score_candidate(double movement_amount, double document_total,
                       const std::optional<std::string>& movement_date,
                       const std::optional<std::string>& document_date,
                       const std::optional<std::string>& movement_reference,
                       const std::optional<std::string>& document_uuid, int tolerance_days);

// "auto-match", "ambiguous" or "no-match".
std::string determine_match_action(double top_score, double second_score, double confidence_threshold);

// What a run would decide for a movement.
enum class Accion { auto_match, ambiguous, no_match };

// A document a run would consider for a movement, with the score the run gives it.
struct Candidato {
  models::CfdiDocument documento;
  double score = 0.0;
};

// A movement as a run of one RFC with the default tuning would see it now: the decision and the
// candidates, best first (equal scores in the run's order).
struct Evaluacion {
  Accion accion = Accion::no_match;
  std::vector<Candidato> candidatos;
};

// Judges movements against one RFC's documents without writing anything. The documents are read once,
// when it is built, so a month's movements cost one read and a binary search each.
class Evaluador {
 public:
  // "RFC {rfc} no registrado." as run_auto_match says it.
  explicit Evaluador(const std::string& rfc);
  Evaluacion evaluar(const models::BankMovement& movement) const;

 private:
  struct Impl;
  std::shared_ptr<const Impl> impl_;
};

namespace detail {

// Sets the movement's reconciliation_status from the sum of its matched amounts, in the caller's unit of
// work: nothing matched is unreconciled, the movement's amount covered is reconciled, anything between
// is partial. Nothing happens when the movement is gone.
void update_movement_status(db::Session& s, const std::string& movement_id);

// Days since 1970-01-01 of text that starts with a date "YYYY-MM-DD" (month and day may have one
// digit); nullopt when its first 10 characters are not a date of the calendar.
std::optional<long long> day_number(const std::optional<std::string>& text);

// The documents a run of `rfc` (of role `tipo`) may match: not "rojo", with a total, the RFC in the
// role's place; in the table's order.
std::vector<models::CfdiDocument> query_documents(const std::string& rfc, const std::string& tipo);

// One movement's candidates for the run, in their order (by issue date text, undated first).
using CandidateFinder = std::function<std::vector<models::CfdiDocument>(
    const models::BankMovement& movement, double amount, double tolerance, int tolerance_days)>;

// The run with the candidates found by `make_finder(rfc, tipo)` (called once, after the RFC is
// known). run_auto_match passes the indexed finder; a test or a benchmark may pass another one.
AutoMatchResult run_with(
    const std::string& rfc, std::optional<double> tolerance_percent, std::optional<int> tolerance_days,
    std::optional<double> confidence_threshold,
    const std::function<CandidateFinder(const std::string& rfc, const std::string& tipo)>& make_finder);

}  // namespace detail

}  // namespace orvanta::reconciliation_matcher
