/*
 * Converts between integer time counts and their texts. Instants are printed by splitting the
 * count into whole seconds and a fraction, then the seconds into a date and a clock; values
 * outside the printable range come out as a mask of similar layout. Reading an instant takes two
 * steps: read_instant_text gives seconds and nanoseconds, and instant_millis or instant_nanos
 * scales them to one count. Durations read their day count themselves and leave the rest to
 * read_time_text. Readers answer malformed or overflowing input with nullopt.
 */
#include "base/temporal_text.h"

#include <cstdio>
#include <vector>

#include "base/civil_date.h"
#include "base/number_text.h"

namespace brumo {
namespace {

// Inclusive: the largest count format_time prints as a clock.
constexpr int64_t kLastNanoOfDay = kNanosPerDay - 1;

// The value must be 0 to 99; anything else yields characters that are not digits.
void append_two(std::string& out, int64_t value) {
  out.push_back(static_cast<char>('0' + value / 10));
  out.push_back(static_cast<char>('0' + value % 10));
}

// The width is a minimum: a longer value is printed whole, not cut. It must stay below the buffer
// size, because snprintf returns the full length even when it truncates, and that length is what
// gets appended.
void append_padded(std::string& out, uint64_t value, int width) {
  char buffer[32];
  const int n = std::snprintf(buffer, sizeof buffer, "%0*llu", width, static_cast<unsigned long long>(value));
  out.append(buffer, static_cast<size_t>(n));
}

void append_date(std::string& out, const CivilDate& date) {
  out += format_year(date.year);
  out.push_back('.');
  append_two(out, date.month);
  out.push_back('.');
  append_two(out, date.day);
}

// hh:mm:ss for a second of the day.
void append_clock(std::string& out, int64_t second_of_day) {
  append_two(out, second_of_day / 3600);
  out.push_back(':');
  append_two(out, second_of_day / 60 % 60);
  out.push_back(':');
  append_two(out, second_of_day % 60);
}

// An instant given as whole seconds since the epoch and a fraction of the
// second in units of 10^-digits, with `separator` between date and clock.
std::string format_instant(int64_t seconds, uint64_t fraction, int digits, char separator,
                           std::string_view mask) {
  // Floored, so a second before the epoch belongs to the previous day: second -1 is day -1, and
  // floor_mod below makes it 23:59:59 of that day.
  const int64_t days = floor_div(seconds, kSecondsPerDay);
  const CivilDate date = civil_from_days(days);
  // The range test needs the year, so it comes after the conversion and before anything is
  // printed.
  if (!in_calendar_range(date.year)) return std::string(mask);
  std::string out;
  append_date(out, date);
  out.push_back(separator);
  append_clock(out, floor_mod(seconds, kSecondsPerDay));
  if (digits > 0) {
    out.push_back('.');
    // The fraction must be below 10^digits to keep the width. Leading zeros matter here: 5 with
    // three digits is .005.
    append_padded(out, fraction, digits);
  }
  return out;
}

// Mirrors the layout of format_instant, so a masked instant has the same width as one with a
// four-digit year. Three digits and 'T' give ****.**.**T**:**:**.***.
std::string instant_mask(int digits, char separator) {
  std::string mask = "****.**.**";
  mask.push_back(separator);
  mask += "**:**:**";
  if (digits > 0) {
    mask.push_back('.');
    mask.append(static_cast<size_t>(digits), '*');
  }
  return mask;
}

// Gives one part more than there are separators, so empty text yields a single empty part and
// adjacent separators yield empty parts between them. The parts are views into the text and must
// not outlive it.
std::vector<std::string_view> split(std::string_view text, char separator) {
  std::vector<std::string_view> parts;
  size_t start = 0;
  while (true) {
    const size_t at = text.find(separator, start);
    if (at == std::string_view::npos) {
      parts.push_back(text.substr(start));
      return parts;
    }
    parts.push_back(text.substr(start, at - start));
    start = at + 1;
  }
}

// One to `max_digits` ASCII digits, no sign.
std::optional<int64_t> read_field(std::string_view text, size_t max_digits) {
  if (text.empty() || text.size() > max_digits) return std::nullopt;
  // Checked here because read_decimal_int would accept a leading sign.
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
  }
  return read_decimal_int<int64_t>(text);
}

}  // namespace

// Years 0 to 9999 take four digits without a sign. Others carry a sign and at least four digits,
// which keeps them distinct: -5 is -0005 and 12345 is +12345.
std::string format_year(int64_t year) {
  char buffer[32];
  int n;
  if (year >= 0 && year <= 9999) {
    n = std::snprintf(buffer, sizeof buffer, "%04lld", static_cast<long long>(year));
  } else {
    n = std::snprintf(buffer, sizeof buffer, "%+05lld", static_cast<long long>(year));
  }
  return std::string(buffer, static_cast<size_t>(n));
}

// Flooring keeps the fraction non-negative before the epoch, which the unsigned cast relies on. A
// count of -1 at 1000 units per second is second -1 with fraction 999. The digits must match the
// units: 3 for 1000, 9 for nanoseconds.
std::string format_epoch_instant(int64_t count, int64_t units_per_second, int digits, char separator) {
  return format_instant(floor_div(count, units_per_second), static_cast<uint64_t>(floor_mod(count, units_per_second)),
                        digits, separator, instant_mask(digits, separator));
}

std::string format_date(int32_t days) {
  const CivilDate date = civil_from_days(days);
  // Dates use X in their mask, where instants use asterisks.
  if (!in_calendar_range(date.year)) return "XXXX.XX.XX";
  std::string out;
  append_date(out, date);
  return out;
}

std::string format_datetime(int64_t millis) { return format_epoch_instant(millis, 1000, 3, 'T'); }

std::string format_timestamp(int64_t nanos) { return format_epoch_instant(nanos, kNanosPerSecond, 9, 'D'); }

std::string format_time(int64_t nanos) {
  // A time of day does not wrap: negative counts and counts of a full day or more are masked.
  if (nanos < 0 || nanos > kLastNanoOfDay) return "*D**:**:**.*********";
  std::string out;
  append_clock(out, nanos / kNanosPerSecond);
  out.push_back('.');
  append_padded(out, static_cast<uint64_t>(nanos % kNanosPerSecond), 9);
  return out;
}

// The sign is printed once, in front of the days, and the fields below describe the magnitude. -90
// seconds gives -0D00:01:30.000000000. Days are neither padded nor capped.
std::string format_duration(int64_t nanos) {
  // The magnitude in unsigned arithmetic: negating INT64_MIN as a signed
  // number would overflow.
  const uint64_t magnitude = nanos < 0 ? 0 - static_cast<uint64_t>(nanos) : static_cast<uint64_t>(nanos);
  constexpr uint64_t kSecond = 1'000'000'000;
  std::string out = nanos < 0 ? "-" : "";
  out += std::to_string(magnitude / (86'400 * kSecond));
  out.push_back('D');
  append_two(out, static_cast<int64_t>(magnitude / (3'600 * kSecond) % 24));
  out.push_back(':');
  append_two(out, static_cast<int64_t>(magnitude / (60 * kSecond) % 60));
  out.push_back(':');
  append_two(out, static_cast<int64_t>(magnitude / kSecond % 60));
  out.push_back('.');
  append_padded(out, magnitude % kSecond, 9);
  return out;
}

std::optional<int64_t> read_time_text(std::string_view text) {
  std::string_view clock = text;
  std::string_view fraction;
  // Eight characters hold hh:mm:ss; a longer text must have a point, and what follows it is the
  // fraction.
  if (text.size() > 8) {
    const size_t dot = text.find('.');
    if (dot == std::string_view::npos) return std::nullopt;
    clock = text.substr(0, dot);
    fraction = text.substr(dot + 1);
    // A second point ends the fraction; without one, find gives npos and the whole rest is kept.
    fraction = fraction.substr(0, fraction.find('.'));
  }
  const std::vector<std::string_view> parts = split(clock, ':');
  // Three parts are required; further ones are ignored.
  if (parts.size() < 3) return std::nullopt;
  const auto hours = read_decimal_int<int64_t>(parts[0]);
  const auto minutes = read_decimal_int<int64_t>(parts[1]);
  const auto seconds = read_decimal_int<int64_t>(parts[2]);
  if (!hours || !minutes || !seconds) return std::nullopt;
  if (*hours >= 24 || *minutes > 59 || *seconds > 59) return std::nullopt;
  int64_t nanos_of_second = 0;
  if (!fraction.empty()) {
    std::string padded(fraction);
    // Padding on the right turns the digits into nanoseconds: "25" becomes 250000000.
    if (padded.size() < 9) padded.append(9 - padded.size(), '0');
    const auto value = read_decimal_int<int64_t>(padded);
    // More than nine digits are not shortened, so the padded number must itself stay below one
    // second.
    if (!value || *value >= kNanosPerSecond) return std::nullopt;
    nanos_of_second = *value;
  }
  // The fields have no lower bound, so a sign can make them large and
  // negative: every step is checked.
  int64_t total;
  if (__builtin_mul_overflow(*hours, int64_t{3600}, &total)) return std::nullopt;
  int64_t part;
  if (__builtin_mul_overflow(*minutes, int64_t{60}, &part) || __builtin_add_overflow(total, part, &total) ||
      __builtin_add_overflow(total, *seconds, &total) ||
      __builtin_mul_overflow(total, kNanosPerSecond, &total) ||
      __builtin_add_overflow(total, nanos_of_second, &total)) {
    return std::nullopt;
  }
  return total;
}

std::optional<int64_t> read_duration_text(std::string_view text) {
  // The sign is taken from the text because the day number can lose it: "-0" reads as 0, yet
  // -0D01:00:00 has to be minus one hour.
  const bool negative = !text.empty() && text[0] == '-';
  const size_t d = text.find('D');
  if (d == std::string_view::npos) return std::nullopt;
  std::string_view time_part = text.substr(d + 1);
  // Anything from a second 'D' on is dropped.
  time_part = time_part.substr(0, time_part.find('D'));
  const auto days = read_decimal_int<int64_t>(text.substr(0, d));
  if (!days) return std::nullopt;
  int64_t time = 0;
  // An empty time part is allowed, so "2D" is exactly two days.
  if (!time_part.empty()) {
    const auto read = read_time_text(time_part);
    if (!read) return std::nullopt;
    time = *read;
  }
  int64_t total;
  if (__builtin_mul_overflow(*days, kNanosPerDay, &total)) return std::nullopt;
  // The time moves the total away from zero in the direction of the sign: -1D02:00:00 is minus 26
  // hours, not minus 22.
  const bool overflow = negative ? __builtin_sub_overflow(total, time, &total)
                                 : __builtin_add_overflow(total, time, &total);
  if (overflow) return std::nullopt;
  return total;
}

// Stricter than read_time_text: the clock needs exactly three fields of one or two digits, without
// signs.
std::optional<CivilInstant> read_instant_text(std::string_view text, char separator) {
  const size_t sep = text.find(separator);
  if (sep == std::string_view::npos) return std::nullopt;
  const std::string_view date_text = text.substr(0, sep);
  std::string_view clock_text = text.substr(sep + 1);

  // Date: [sign]year.month.day
  const std::vector<std::string_view> date_parts = split(date_text, '.');
  if (date_parts.size() != 3) return std::nullopt;
  std::string_view year_text = date_parts[0];
  bool negative_year = false;
  // The sign is removed first because read_field refuses one. With at most nine digits, negating
  // the year cannot overflow.
  if (!year_text.empty() && (year_text[0] == '+' || year_text[0] == '-')) {
    negative_year = year_text[0] == '-';
    year_text.remove_prefix(1);
  }
  const auto year = read_field(year_text, 9);
  const auto month = read_field(date_parts[1], 2);
  const auto day = read_field(date_parts[2], 2);
  if (!year || !month || !day) return std::nullopt;
  // Month and day have only been checked as digits so far; an empty result here refuses the date.
  const auto days = days_from_civil(negative_year ? -*year : *year, static_cast<unsigned>(*month),
                                    static_cast<unsigned>(*day));
  if (!days) return std::nullopt;

  // Clock: H:M:S with an optional fraction of up to nine significant digits
  // (further digits are read but ignored).
  std::string_view fraction;
  bool has_fraction = false;
  const size_t dot = clock_text.find('.');
  if (dot != std::string_view::npos) {
    has_fraction = true;
    fraction = clock_text.substr(dot + 1);
    clock_text = clock_text.substr(0, dot);
  }
  const std::vector<std::string_view> clock_parts = split(clock_text, ':');
  if (clock_parts.size() != 3) return std::nullopt;
  const auto hour = read_field(clock_parts[0], 2);
  const auto minute = read_field(clock_parts[1], 2);
  const auto second = read_field(clock_parts[2], 2);
  if (!hour || !minute || !second || *hour > 23 || *minute > 59 || *second > 59) return std::nullopt;
  int64_t nanos = 0;
  if (has_fraction) {
    // A point must be followed by at least one digit.
    if (fraction.empty()) return std::nullopt;
    int64_t scale = kNanosPerSecond;
    for (char c : fraction) {
      if (c < '0' || c > '9') return std::nullopt;
      // Each digit is worth a tenth of the one before: "25" adds 200000000 and 50000000. After
      // nine digits the scale is 1 and further digits are cut off without rounding, though they
      // must still be digits.
      if (scale > 1) {
        scale /= 10;
        nanos += (c - '0') * scale;
      }
    }
  }
  // Years are bounded by the calendar range, so this cannot overflow.
  const int64_t seconds = *days * kSecondsPerDay + *hour * 3600 + *minute * 60 + *second;
  // The nanoseconds count forward from the second even before the epoch: half a second before it
  // is second -1 with 500000000.
  return CivilInstant{seconds, nanos};
}

// Nanoseconds below a millisecond are dropped. As the reader's fraction is never negative, this
// rounds towards the past: second -1 with 500000000 gives -500.
std::optional<int64_t> instant_millis(const CivilInstant& instant) {
  int64_t millis;
  if (__builtin_mul_overflow(instant.seconds, int64_t{1000}, &millis) ||
      __builtin_add_overflow(millis, instant.nanos / 1'000'000, &millis)) {
    return std::nullopt;
  }
  return millis;
}

std::optional<int64_t> instant_nanos(const CivilInstant& instant) {
  // Before the epoch, borrow one second first: the earliest representable
  // instant has a whole-second part whose nanoseconds alone do not fit.
  int64_t seconds = instant.seconds;
  int64_t fraction = instant.nanos;
  // Second -9223372037 with 145224192 would overflow when multiplied; as -9223372036 with
  // -854775808 it gives exactly INT64_MIN.
  if (seconds < 0 && fraction > 0) {
    seconds += 1;
    fraction -= kNanosPerSecond;
  }
  int64_t nanos;
  if (__builtin_mul_overflow(seconds, kNanosPerSecond, &nanos) || __builtin_add_overflow(nanos, fraction, &nanos)) {
    return std::nullopt;
  }
  return nanos;
}

}  // namespace brumo
