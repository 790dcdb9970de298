// Text forms of dates, times, instants and durations, and the primitive
// readers of temporal literal texts. Everything works on plain integers;
// readers return nothing for a text they do not accept or a value that
// would not fit, never an overflowed number.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace brumo {

// "2024.01.15", or "XXXX.XX.XX" outside the calendar years.
std::string format_date(int32_t days);
// "2024.01.15T09:30:00.000"; milliseconds since the epoch, floor-divided.
std::string format_datetime(int64_t millis);
// "2024.01.15D09:30:00.000000000"; nanoseconds since the epoch.
std::string format_timestamp(int64_t nanos);
// An instant counted in units of 1/`units_per_second` seconds since the
// epoch, with `digits` fraction digits (0: no fraction) and `separator`
// between date and clock; a mask of stars outside the calendar years.
std::string format_epoch_instant(int64_t count, int64_t units_per_second, int digits, char separator);
// "09:30:00.000000000" for 0..86399999999999, else "*D**:**:**.*********".
std::string format_time(int64_t nanos);
// "-1D12:00:00.000000000": sign, days, then the time of day of the magnitude.
std::string format_duration(int64_t nanos);

// The year as the calendar pattern writes it: four digits, or a sign and at
// least four digits outside 0..9999.
std::string format_year(int64_t year);

// Time of day: "09:30:00" or "09:30:00.25" -> nanoseconds since midnight.
std::optional<int64_t> read_time_text(std::string_view text);
// "2D", "1D12:00:00", "-0D00:00:01.5" -> nanoseconds.
std::optional<int64_t> read_duration_text(std::string_view text);

// A calendar instant read from "Y.m.d<sep>H:M:S[.fraction]".
struct CivilInstant {
  int64_t seconds;  // since 1970-01-01T00:00:00
  int64_t nanos;    // 0..999999999
};
std::optional<CivilInstant> read_instant_text(std::string_view text, char separator);

// Milliseconds (truncating the fraction) and nanoseconds since the epoch of
// an instant; nothing when the count does not fit in 64 bits.
std::optional<int64_t> instant_millis(const CivilInstant& instant);
std::optional<int64_t> instant_nanos(const CivilInstant& instant);

}  // namespace brumo
