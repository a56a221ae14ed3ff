#pragma once

// Instants as text: the UTC forms of ISO-8601 that the database, SAT's requests and the e.firma facts
// use, local calendar dates, and the one clock every module asks for the current time, which tests
// can replace.

#include <chrono>
#include <functional>
#include <string>

namespace orvanta::timeutil {

using TimePoint = std::chrono::system_clock::time_point;
using Clock = std::function<TimePoint()>;

// The clock's time: the system clock unless a test replaced it (ScopedClock).
TimePoint now();

// Replaces the clock of now() for as long as it lives (tests only; not nested across threads).
class ScopedClock {
 public:
  explicit ScopedClock(Clock clock);
  ~ScopedClock();
  ScopedClock(const ScopedClock&) = delete;
  ScopedClock& operator=(const ScopedClock&) = delete;

 private:
  Clock previous_;
};

enum class UtcForm {
  zulu,           // 2024-02-29T23:59:59Z (whole seconds)
  offset,         // 2024-02-29T23:59:59+00:00 (whole seconds)
  offset_micros,  // 2024-02-29T23:59:59.123456+00:00; the fraction left out when it is zero
  zulu_micros,    // 2024-02-29T23:59:59.000000Z: always six digits, as SAT's time stamps want
};

// The instant in UTC; fractions of a second below a microsecond are dropped, never rounded up.
std::string format_utc(TimePoint t, UtcForm form);

// now() as format_utc gives it.
std::string now_utc(UtcForm form);

// The calendar date (YYYY-MM-DD) of the instant in the machine's time zone.
std::string local_date(TimePoint t);

// Days since 1970-01-01 of a date of the proleptic Gregorian calendar, and back; exact for any year,
// without the time zone or the C library's range.
long long days_from_civil(long long y, unsigned m, unsigned d);
void civil_from_days(long long z, long long& y, unsigned& m, unsigned& d);

// The days of a month (1-12) of the proleptic Gregorian calendar: 28 to 31.
unsigned days_in_month(long long y, unsigned m);

// The range of a month and a year every monthly report and statement accepts: months 1 to 12, years
// 1 to 9999 (four digits, so that a date's text sorts as the date does). Each caller words its own
// message.
inline constexpr int MIN_YEAR = 1;
inline constexpr int MAX_YEAR = 9999;
enum class MonthCheck { ok, bad_month, bad_year };
MonthCheck check_month(int year, int month);

// "YYYY-MM-DD" of a date whose year lies in 0..9999 (four digits, zeros in front).
std::string iso_date(long long y, unsigned m, unsigned d);

// The first and last day of a month as "YYYY-MM-DD" (2024-02-01 and 2024-02-29), the bounds a
// month's documents and movements are selected with. The month and year must pass check_month.
struct MonthPeriod {
  std::string first;
  std::string last;
};
MonthPeriod month_period(int year, int month);

}  // namespace orvanta::timeutil
