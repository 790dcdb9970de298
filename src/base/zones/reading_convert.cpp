/*
 * Moves a wall-clock reading between zones by way of the UTC instant. The value is split into
 * whole seconds and a fraction; the seconds go through the offsets of both zones while the
 * fraction is carried along unchanged and joined again at the end. Readings that fit no instant or
 * two are refused, the latter with both candidates shown in the message.
 */
#include "base/zones/reading_convert.h"

#include <cstdio>
#include <cstdlib>
#include <string>

#include "base/civil_date.h"
#include "base/zones/zone_calendar.h"

namespace brumo::zones {
namespace {

// Readings and results stay within the years the engine can show.
const int64_t kFirstSecond = days_since_epoch(kMinCalendarYear, 1, 1) * kSecondsPerDay;
const int64_t kLastSecond = days_since_epoch(kMaxCalendarYear + 1, 1, 1) * kSecondsPerDay - 1;

BrumoErr out_of_range() { return BrumoErr::Err("Local time out of range"); }

// Stands in for a missing abbreviation. The digits come from the magnitude, so -12600 shows as
// "-03:30".
std::string numeric_offset(int32_t offset) {
  const int32_t size = std::abs(offset);
  char text[16];
  if (size % 60 != 0)
    std::snprintf(text, sizeof text, "%c%02d:%02d:%02d", offset < 0 ? '-' : '+', size / 3600, size / 60 % 60, size % 60);
  else
    std::snprintf(text, sizeof text, "%c%02d:%02d", offset < 0 ? '-' : '+', size / 3600, size / 60 % 60);
  return text;
}

// The reading in ISO form, the fraction only when there is one (3, 6 or 9
// digits, the fewest that hold it), then the zone's abbreviation then.
std::string show_reading(int64_t seconds, int64_t fraction, int64_t per_second, const LocalTimeType& type) {
  // Flooring keeps times before 1970 on their own day: second -1 is 23:59:59 of day -1.
  const CivilDate date = civil_from_days(floor_div(seconds, kSecondsPerDay));
  const int64_t of_day = floor_mod(seconds, kSecondsPerDay);
  char text[64];
  std::snprintf(text, sizeof text, "%04lld-%02u-%02uT%02lld:%02lld:%02lld", static_cast<long long>(date.year), date.month,
                date.day, static_cast<long long>(of_day / 3600), static_cast<long long>(of_day / 60 % 60),
                static_cast<long long>(of_day % 60));
  std::string shown = text;
  // Scaled to nanoseconds so that one digit test serves every unit: 250 at 1000 per second is
  // 250000000, shown as ".250".
  const int64_t nanos = fraction * (1'000'000'000 / per_second);
  if (nanos != 0) {
    const int digits = nanos % 1'000'000 == 0 ? 3 : nanos % 1'000 == 0 ? 6 : 9;
    std::snprintf(text, sizeof text, "%09lld", static_cast<long long>(nanos));
    shown += '.';
    shown.append(text, static_cast<size_t>(digits));
  }
  return shown + (type.abbreviation.empty() ? numeric_offset(type.utc_offset) : type.abbreviation);
}

}  // namespace

Result<int64_t> convert_reading(int64_t value, int64_t per_second, const ZoneRules& from, const ZoneRules& to) {
  const int64_t seconds = floor_div(value, per_second);
  const int64_t fraction = floor_mod(value, per_second);
  if (seconds < kFirstSecond || seconds > kLastSecond) return out_of_range();
  const ReadingOffsets offsets = from.offsets_for_reading(seconds);
  if (offsets.count == 0) return BrumoErr::Err("No such local time");
  if (offsets.count == 2) {
    // Each candidate offset leads to its own instant, and the type in force there names that side
    // of the overlap.
    const auto& earlier = from.type_at(seconds - offsets.offsets[0]);
    const auto& later = from.type_at(seconds - offsets.offsets[1]);
    return BrumoErr::Err("Ambiguous local time, ranging from " + show_reading(seconds, fraction, per_second, earlier) +
                         " to " + show_reading(seconds, fraction, per_second, later));
  }
  // The second zone is asked for its offset at the instant, not at the reading, since its switches
  // are judged in UTC.
  const int64_t instant = seconds - offsets.offsets[0];
  const int64_t shown = instant + to.type_at(instant).utc_offset;
  // The change of offset can carry a reading near either end out of the calendar years, so the
  // range is tested again.
  if (shown < kFirstSecond || shown > kLastSecond) return out_of_range();
  // Joined from the second after a negative one, so that the far end of
  // the range is reached without passing beyond it.
  const bool borrow = shown < 0 && fraction > 0;
  int64_t result = 0;
  // For shown = -2 and fraction = 300 at 1000 per second: -1 * 1000 + (300 - 1000) = -1700, the
  // same as -2000 + 300.
  if (__builtin_mul_overflow(borrow ? shown + 1 : shown, per_second, &result) ||
      __builtin_add_overflow(result, borrow ? fraction - per_second : fraction, &result))
    return out_of_range();
  return result;
}

}  // namespace brumo::zones
