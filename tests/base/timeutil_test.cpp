#include "app/core/base/timeutil.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <string>

namespace orvanta::timeutil {
namespace {

using namespace std::chrono;

TEST(TimeUtil, UtcFormsOfOneInstant) {
  const TimePoint leap = sys_days{year{2024} / 2 / 29} + hours(23) + minutes(59) + seconds(59);
  struct Case {
    TimePoint t;
    UtcForm form;
    std::string expected;
  } cases[] = {
      {leap + milliseconds(999), UtcForm::zulu, "2024-02-29T23:59:59Z"},
      {leap + milliseconds(999), UtcForm::offset, "2024-02-29T23:59:59+00:00"},
      {leap + microseconds(123456) + nanoseconds(999), UtcForm::offset_micros,
       "2024-02-29T23:59:59.123456+00:00"},
      {leap + microseconds(1), UtcForm::offset_micros, "2024-02-29T23:59:59.000001+00:00"},
      {leap + nanoseconds(999), UtcForm::offset_micros, "2024-02-29T23:59:59+00:00"},
      {TimePoint{}, UtcForm::zulu, "1970-01-01T00:00:00Z"},
      {leap + microseconds(123456) + nanoseconds(999), UtcForm::zulu_micros, "2024-02-29T23:59:59.123456Z"},
      {leap, UtcForm::zulu_micros, "2024-02-29T23:59:59.000000Z"},
  };
  for (const auto& c : cases) EXPECT_EQ(format_utc(c.t, c.form), c.expected);
}

TEST(TimeUtil, ClockCanBeReplacedAndIsRestored) {
  const TimePoint fixed = sys_days{year{2025} / 1 / 1};
  {
    ScopedClock clock([&] { return fixed; });
    EXPECT_EQ(now(), fixed);
    EXPECT_EQ(now_utc(UtcForm::offset_micros), "2025-01-01T00:00:00+00:00");
  }
  EXPECT_GT(now(), fixed + years(1));
}

TEST(TimeUtil, LocalDateFollowsTheMachinesZone) {
  const char* old = std::getenv("TZ");
  const std::string saved = old ? old : "";
  // 03:00 UTC on 1 March is still 29 February in Mexico City (UTC-6).
  setenv("TZ", "America/Mexico_City", 1);
  tzset();
  const TimePoint t = sys_days{year{2024} / 3 / 1} + hours(3);
  EXPECT_EQ(local_date(t), "2024-02-29");
  setenv("TZ", "UTC", 1);
  tzset();
  EXPECT_EQ(local_date(t), "2024-03-01");
  if (old)
    setenv("TZ", saved.c_str(), 1);
  else
    unsetenv("TZ");
  tzset();
}

TEST(TimeUtil, CivilDatesAndDayNumbersRoundTrip) {
  struct Case {
    long long y;
    unsigned m, d;
    long long days;
  };
  const Case cases[] = {
      {1970, 1, 1, 0},      {1969, 12, 31, -1},      {1899, 12, 30, -25569},  // spreadsheet day zero
      {2000, 2, 29, 11016}, {2024, 3, 1, 19783},     {1900, 3, 1, -25508},    // 1900 is not a leap year
      {2100, 2, 28, 47540}, {9999, 12, 31, 2932896}, {1, 1, 1, -719162},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.y) + "-" + std::to_string(c.m) + "-" + std::to_string(c.d));
    EXPECT_EQ(timeutil::days_from_civil(c.y, c.m, c.d), c.days);
    long long y = 0;
    unsigned m = 0, d = 0;
    timeutil::civil_from_days(c.days, y, m, d);
    EXPECT_EQ(y, c.y);
    EXPECT_EQ(m, c.m);
    EXPECT_EQ(d, c.d);
  }
}

// February by the Gregorian rule (every fourth year, not the centuries, but every fourth century) and
// the months around it, with the period a month's report selects.
TEST(TimeUtil, DaysInMonthAndMonthPeriods) {
  struct Case {
    int y, m;
    unsigned days;
    const char* first;
    const char* last;
  };
  const Case cases[] = {
      {2024, 2, 29, "2024-02-01", "2024-02-29"},  {2023, 2, 28, "2023-02-01", "2023-02-28"},
      {1900, 2, 28, "1900-02-01", "1900-02-28"},  {2000, 2, 29, "2000-02-01", "2000-02-29"},
      {2024, 1, 31, "2024-01-01", "2024-01-31"},  {2024, 4, 30, "2024-04-01", "2024-04-30"},
      {2024, 12, 31, "2024-12-01", "2024-12-31"}, {1, 1, 31, "0001-01-01", "0001-01-31"},
      {9999, 12, 31, "9999-12-01", "9999-12-31"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.y) + "-" + std::to_string(c.m));
    EXPECT_EQ(days_in_month(c.y, static_cast<unsigned>(c.m)), c.days);
    const MonthPeriod p = month_period(c.y, c.m);
    EXPECT_EQ(p.first, c.first);
    EXPECT_EQ(p.last, c.last);
  }
}

TEST(TimeUtil, CheckMonthAtEachEdge) {
  struct Case {
    int y, m;
    MonthCheck want;
  };
  const Case cases[] = {
      {2024, 1, MonthCheck::ok},
      {2024, 12, MonthCheck::ok},
      {2024, 0, MonthCheck::bad_month},
      {2024, 13, MonthCheck::bad_month},
      {1, 6, MonthCheck::ok},
      {9999, 6, MonthCheck::ok},
      {0, 6, MonthCheck::bad_year},
      {10000, 6, MonthCheck::bad_year},
      // Both wrong: the month is named first, as the reports always did.
      {0, 13, MonthCheck::bad_month},
  };
  for (const auto& c : cases) EXPECT_EQ(check_month(c.y, c.m), c.want) << c.y << "-" << c.m;
}

}  // namespace
}  // namespace orvanta::timeutil
