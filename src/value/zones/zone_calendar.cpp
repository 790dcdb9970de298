/*
 * Turns civil dates into day counts from 1970-01-01 and derives years and weekdays from such
 * counts, in integer arithmetic without shared state.
 */
#include "value/zones/zone_calendar.h"

#include "value/civil_date.h"

namespace brumo::zones {

int64_t days_since_epoch(int64_t year, int month, int day) {
  // Years start in March here, putting the leap day last: 1970-01-01 is day 306 of 1969 and gives
  // 0.
  const int64_t y = month <= 2 ? year - 1 : year;
  const int64_t era = floor_div(y, 400);
  const int64_t yoe = y - era * 400;
  const int64_t mp = month > 2 ? month - 3 : month + 9;
  const int64_t doy = (153 * mp + 2) / 5 + day - 1;
  const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

int64_t year_of(int64_t seconds) { return civil_from_days(floor_div(seconds, kSecondsPerDay)).year; }

// 1970-01-01 was a Thursday.
int weekday_of(int64_t days) { return static_cast<int>(floor_mod(days + 4, 7)); }

}  // namespace brumo::zones
