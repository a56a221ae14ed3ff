#pragma once

// The matcher's candidate search written the plain way: every movement reads all of the RFC's
// documents again and filters them in memory. Slow on purpose; the tests and the benchmark compare the
// indexed search against it.

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "app/core/bank/reconciliation_matcher.h"
#include "app/core/bank/reconciliation_service.h"

namespace orvanta::test {

inline reconciliation_matcher::detail::CandidateFinder literal_finder(const std::string& rfc,
                                                                      const std::string& tipo) {
  using namespace reconciliation_matcher::detail;
  return
      [rfc, tipo](const models::BankMovement& movement, double amount, double tolerance, int tolerance_days) {
        std::vector<models::CfdiDocument> out;
        const auto day = day_number(movement.date);
        if (!day) return out;
        for (auto& d : query_documents(rfc, tipo)) {
          const double total = std::fabs(reconciliation_service::to_amount(d.total));
          if (total >= amount - tolerance && total <= amount + tolerance) out.push_back(std::move(d));
        }
        std::erase_if(out, [&](const models::CfdiDocument& d) {
          const auto dd = day_number(d.fecha_emision);
          return dd && std::llabs(*dd - *day) > tolerance_days;
        });
        std::stable_sort(out.begin(), out.end(), [](const auto& a, const auto& b) {
          return a.fecha_emision.value_or("") < b.fecha_emision.value_or("");
        });
        return out;
      };
}

inline reconciliation_matcher::AutoMatchResult run_literal(
    const std::string& rfc, std::optional<double> tolerance_percent = std::nullopt,
    std::optional<int> tolerance_days = std::nullopt, std::optional<double> threshold = std::nullopt) {
  return reconciliation_matcher::detail::run_with(rfc, tolerance_percent, tolerance_days, threshold,
                                                  literal_finder);
}

}  // namespace orvanta::test
