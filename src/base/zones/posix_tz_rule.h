// The rule a zone file states for the times after its last listed
// transition, in the TZ-variable form (for example "CET-1CEST,M3.5.0,M10.5.0/3"):
// a standard time and, optionally, a daylight time with the dates and local
// times at which each year switches into and out of it.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "base/zones/local_time_type.h"

namespace brumo::zones {

// A yearly date and local time of day ("Mm.w.d", "Jn" or "n", then an
// optional "/time" that may be negative or pass 24 hours).
struct YearlyMoment {
  enum class Form { MonthWeekDay, JulianNoLeap, DayOfYear };
  Form form = Form::MonthWeekDay;
  int month = 0;    // 1..12 for MonthWeekDay
  int week = 0;     // 1..5, 5 meaning the last
  int weekday = 0;  // 0 = Sunday
  int day = 0;      // 1..365 (JulianNoLeap) or 0..365 (DayOfYear)
  int32_t time_of_day = 2 * 3600;

  // Seconds since 1970-01-01 00:00 of the local reading in `year`.
  int64_t local_seconds(int64_t year) const;
};

struct PosixTzRule {
  LocalTimeType standard;
  std::optional<LocalTimeType> daylight;
  YearlyMoment start;  // into daylight time, read on standard clocks
  YearlyMoment end;    // out of it, read on daylight clocks

  // The type in force at the UTC instant, judged by the switches of the
  // instant's own UTC year.
  const LocalTimeType& type_at(int64_t utc_seconds) const;
};

// Nothing for a text that is not a valid rule.
std::optional<PosixTzRule> parse_posix_tz_rule(std::string_view text);

}  // namespace brumo::zones
