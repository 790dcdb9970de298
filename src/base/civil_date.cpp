/*
 * Converts day counts to calendar dates and back, using the same March-based shift both ways.
 * days_from_civil is the checked entry: it tests the year range and the length of the month, which
 * depends on is_leap_year for February, before handing over to the unchecked arithmetic.
 */
#include "base/civil_date.h"

namespace brumo {

bool is_leap_year(int64_t year) {
  return year % 4 == 0 && (year % 100 != 0 || year % 400 == 0);
}

unsigned days_in_month(int64_t year, unsigned month) {
  static constexpr unsigned kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (month < 1 || month > 12) return 0;
  if (month == 2 && is_leap_year(year)) return 29;
  return kDays[month - 1];
}

// Eras of 400 years (146097 days) starting on March 1st, so that the leap
// day falls at the end of each shifted year.
CivilDate civil_from_days(int64_t days) {
  // Counts from 0000-03-01 instead. Day 0 gives z 719468, era 4, doe 135080, yoe 369, doy 306 and
  // mp 10, hence 1970-01-01.
  const int64_t z = days + 719468;
  const int64_t era = floor_div(z, 146097);
  const int64_t doe = z - era * 146097;                                  // [0, 146096]
  const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;  // [0, 399]
  const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);           // [0, 365]
  const int64_t mp = (5 * doy + 2) / 153;                                // [0, 11]
  const unsigned day = static_cast<unsigned>(doy - (153 * mp + 2) / 5 + 1);
  const unsigned month = static_cast<unsigned>(mp < 10 ? mp + 3 : mp - 9);
  const int64_t year = yoe + era * 400 + (month <= 2 ? 1 : 0);
  return CivilDate{year, month, day};
}

std::optional<int64_t> days_from_civil(int64_t year, unsigned month, unsigned day) {
  if (!in_calendar_range(year)) return std::nullopt;
  if (month < 1 || month > 12 || day < 1 || day > days_in_month(year, month)) return std::nullopt;
  return days_from_civil_unchecked(year, static_cast<int>(month), static_cast<int>(day));
}

int64_t days_from_civil_unchecked(int64_t year, int month, int day) {
  // January and February belong to the shifted year that began the March before.
  const int64_t y = month <= 2 ? year - 1 : year;
  const int64_t era = floor_div(y, 400);
  const int64_t yoe = y - era * 400;
  const int64_t mp = month > 2 ? month - 3 : month + 9;
  // The day is simply added, so February 30th of 2023 yields the count of March 2nd.
  const int64_t doy = (153 * mp + 2) / 5 + day - 1;
  const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

}  // namespace brumo
