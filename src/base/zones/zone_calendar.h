// Calendar steps the zone rules need, over any year a 64-bit count of
// seconds can reach (the engine's checked calendar stops at its display
// range, which zone files may pass).
#pragma once

#include <cstdint>

#include "base/civil_date.h"

namespace brumo::zones {

// The Gregorian calendar repeats itself every 400 years, weekdays included.
inline constexpr int64_t kSecondsPer400Years = 146'097 * kSecondsPerDay;

// Days from 1970-01-01 to the given date (month 1..12, day from 1; a day
// past the month's end runs on into the next).
int64_t days_since_epoch(int64_t year, int month, int day);

// The UTC year of an instant.
int64_t year_of(int64_t seconds);

// 0 for Sunday .. 6 for Saturday.
int weekday_of(int64_t days);

}  // namespace brumo::zones
