/*
 * Day, year and weekday arithmetic for the zone code, resting on the civil date functions.
 */
#include "base/zones/zone_calendar.h"

#include "base/civil_date.h"

namespace brumo::zones {

int64_t days_since_epoch(int64_t year, int month, int day) { return days_from_civil_unchecked(year, month, day); }

// The division rounds down, so second -1 is day -1 and gives 1969, not 1970.
int64_t year_of(int64_t seconds) { return civil_from_days(floor_div(seconds, kSecondsPerDay)).year; }

// 1970-01-01 was a Thursday.
int weekday_of(int64_t days) { return static_cast<int>(floor_mod(days + 4, 7)); }

}  // namespace brumo::zones
