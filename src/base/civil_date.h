// Proleptic Gregorian calendar arithmetic over day counts since 1970-01-01.
// std::chrono::year stops at +-32767, far short of the years values can
// reach, so the conversions are written out here over 64-bit integers.
#pragma once

#include <cstdint>
#include <optional>

namespace brumo {

// The years a date or instant may have and still print as a calendar text.
inline constexpr int64_t kMinCalendarYear = -262143;
inline constexpr int64_t kMaxCalendarYear = 262142;

inline constexpr int64_t kNanosPerSecond = 1'000'000'000;
inline constexpr int64_t kNanosPerDay = 86'400 * kNanosPerSecond;
inline constexpr int64_t kMillisPerDay = 86'400'000;
inline constexpr int64_t kSecondsPerDay = 86'400;

struct CivilDate {
  int64_t year;
  unsigned month;  // 1..12
  unsigned day;    // 1..31
};

// Quotient and remainder rounded towards negative infinity; b > 0.
constexpr int64_t floor_div(int64_t a, int64_t b) {
  int64_t q = a / b;
  return (a % b != 0 && a < 0) ? q - 1 : q;
}
constexpr int64_t floor_mod(int64_t a, int64_t b) {
  int64_t r = a % b;
  return r < 0 ? r + b : r;
}

bool is_leap_year(int64_t year);
unsigned days_in_month(int64_t year, unsigned month);

// The date `days` days after 1970-01-01. Valid for |days| below 2^60.
CivilDate civil_from_days(int64_t days);

// Days since 1970-01-01 of an existing date within the calendar years;
// nothing for a date that does not exist or lies outside them.
std::optional<int64_t> days_from_civil(int64_t year, unsigned month, unsigned day);

// The same for any year and a day of the month that may run past its end
// (it counts on into the next month); no range checks.
int64_t days_from_civil_unchecked(int64_t year, int month, int day);

inline bool in_calendar_range(int64_t year) {
  return year >= kMinCalendarYear && year <= kMaxCalendarYear;
}

}  // namespace brumo
