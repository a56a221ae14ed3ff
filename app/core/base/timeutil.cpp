/*
 * Holds the process-wide replaceable clock and turns instants into UTC text, local dates and
 * calendar arithmetic. now() and ScopedClock share one mutex-guarded slot: ScopedClock swaps a
 * clock in and puts back the one it displaced, and now() reads whatever is there. Formatting goes
 * through gmtime_r, localtime_r and a small strftime wrapper, while the day-count conversions are
 * plain integer arithmetic that needs neither the C library nor a time zone.
 */
#include "app/core/base/timeutil.h"

#include <cstdio>
#include <ctime>
#include <mutex>
#include <utility>

namespace orvanta::timeutil {
namespace {

struct ClockSlot {
  std::mutex mutex;
  Clock clock;
};

ClockSlot& slot() {
  static ClockSlot s;
  return s;
}

// strftime returns 0 when the text would not fit in 64 bytes, which yields an empty string; the
// formats passed here are far shorter.
std::string strftime_of(const std::tm& tm, const char* format) {
  char buf[64];
  const std::size_t n = std::strftime(buf, sizeof buf, format, &tm);
  return std::string(buf, n);
}

}  // namespace

// The clock is copied under the lock and called outside it, so a test clock that itself calls
// now() cannot deadlock on the non-recursive mutex; an empty Clock means the system clock.
TimePoint now() {
  auto& s = slot();
  Clock clock;
  {
    std::lock_guard lock(s.mutex);
    clock = s.clock;
  }
  return clock ? clock() : std::chrono::system_clock::now();
}

ScopedClock::ScopedClock(Clock clock) {
  auto& s = slot();
  std::lock_guard lock(s.mutex);
  // Keeping the displaced clock and restoring it in the destructor lets scopes nest on one thread,
  // unwinding in reverse order.
  previous_ = std::exchange(s.clock, std::move(clock));
}

ScopedClock::~ScopedClock() {
  auto& s = slot();
  std::lock_guard lock(s.mutex);
  s.clock = std::move(previous_);
}

std::string format_utc(TimePoint t, UtcForm form) {
  using namespace std::chrono;
  // floor, not truncation toward zero, keeps micros in 0..999999 before 1970: half a second before
  // the epoch gives second -1 and micros 500000, which formats as 1969-12-31T23:59:59.500000.
  const auto secs = floor<seconds>(t);
  const auto micros = duration_cast<microseconds>(t - secs).count();
  const std::time_t tt = system_clock::to_time_t(secs);
  std::tm tm{};
  gmtime_r(&tt, &tm);
  std::string out = strftime_of(tm, "%Y-%m-%dT%H:%M:%S");
  switch (form) {
    case UtcForm::zulu:
      return out + "Z";
    case UtcForm::offset:
      return out + "+00:00";
    case UtcForm::offset_micros:
      if (micros != 0) {
        char frac[32];  // room for any long long, though micros is below 10^6
        std::snprintf(frac, sizeof frac, ".%06lld", static_cast<long long>(micros));
        out += frac;
      }
      return out + "+00:00";
    case UtcForm::zulu_micros: {
      char frac[32];
      std::snprintf(frac, sizeof frac, ".%06lldZ", static_cast<long long>(micros));
      return out + frac;
    }
  }
  return out;
}

std::string now_utc(UtcForm form) { return format_utc(now(), form); }

std::string local_date(TimePoint t) {
  const std::time_t tt = std::chrono::system_clock::to_time_t(std::chrono::floor<std::chrono::seconds>(t));
  std::tm tm{};
  localtime_r(&tt, &tm);
  return strftime_of(tm, "%Y-%m-%d");
}

unsigned days_in_month(long long y, unsigned m) {
  static constexpr unsigned days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  const bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
  return m == 2 && leap ? 29 : days[m - 1];
}

MonthCheck check_month(int year, int month) {
  if (month < 1 || month > 12) return MonthCheck::bad_month;
  if (year < MIN_YEAR || year > MAX_YEAR) return MonthCheck::bad_year;
  return MonthCheck::ok;
}

std::string iso_date(long long y, unsigned m, unsigned d) {
  // Built by hand: a statement's parser writes one per row.
  std::string out(10, '0');
  for (int i = 3; i >= 0; --i, y /= 10) out[static_cast<std::size_t>(i)] = static_cast<char>('0' + y % 10);
  out[4] = out[7] = '-';
  out[5] = static_cast<char>('0' + m / 10);
  out[6] = static_cast<char>('0' + m % 10);
  out[8] = static_cast<char>('0' + d / 10);
  out[9] = static_cast<char>('0' + d % 10);
  return out;
}

MonthPeriod month_period(int year, int month) {
  const auto m = static_cast<unsigned>(month);
  return {iso_date(year, m, 1), iso_date(year, m, days_in_month(year, m))};
}

long long days_from_civil(long long y, unsigned m, unsigned d) {
  // Years are counted from March so that the leap day falls last, and the era division floors for
  // negative years. For 1970-01-01: y becomes 1969, era 4, yoe 369, doy 306, doe 135080, and
  // 584388 + 135080 - 719468 = 0.
  y -= m <= 2;
  const long long era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<long long>(doe) - 719468;
}

void civil_from_days(long long z, long long& y, unsigned& m, unsigned& d) {
  // The exact inverse of days_from_civil, using the same March-based years: z = 0 gives 1970, 1,
  // 1.
  z += 719468;
  const long long era = (z >= 0 ? z : z - 146096) / 146097;
  const unsigned doe = static_cast<unsigned>(z - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  y = static_cast<long long>(yoe) + era * 400;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  d = doy - (153 * mp + 2) / 5 + 1;
  m = mp < 10 ? mp + 3 : mp - 9;
  y += m <= 2;
}

}  // namespace orvanta::timeutil
