/*
 * Turns a TZ-form rule text into offsets and yearly switch moments, and tells which local time
 * type holds at an instant. The parser goes left to right through one shared cursor: standard name
 * and offset, then optionally a daylight name, its offset and two moments; the first part that
 * fails rejects the whole text. At lookup each moment becomes local seconds in the instant's year,
 * and subtracting the offset in force before the switch turns it into UTC.
 */
#include "base/zones/posix_tz_rule.h"

#include <cctype>
#include <string>

#include "base/civil_date.h"
#include "base/zones/zone_calendar.h"

namespace brumo::zones {
namespace {

// The position in the text being parsed. At the end peek() gives '\0', so digit and letter tests
// fail there by themselves; next() checks no bound and must follow a test that a character is
// left.
class Cursor {
 public:
  explicit Cursor(std::string_view text) : text_(text) {}
  bool done() const { return at_ >= text_.size(); }
  char peek() const { return done() ? '\0' : text_[at_]; }
  bool take(char c) {
    if (peek() != c || done()) return false;
    ++at_;
    return true;
  }
  char next() { return text_[at_++]; }

 private:
  std::string_view text_;
  size_t at_ = 0;
};

bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// "EST" (three letters or more) or "<-03>" (letters, digits and signs).
std::optional<std::string> read_name(Cursor& in) {
  std::string name;
  if (in.take('<')) {
    while (!in.done() && in.peek() != '>') {
      const char c = in.next();
      if (!is_alpha(c) && !is_digit(c) && c != '+' && c != '-') return std::nullopt;
      name.push_back(c);
    }
    if (!in.take('>') || name.empty()) return std::nullopt;
    return name;
  }
  while (is_alpha(in.peek())) name.push_back(in.next());
  if (name.size() < 3) return std::nullopt;
  return name;
}

// Stops after max_digits and leaves further digits unread, to fail the caller's next check: in
// "M3.55.0" the week reads as 5 and the second 5 is not the '.' expected.
std::optional<int> read_number(Cursor& in, int max_digits) {
  int value = 0, digits = 0;
  while (is_digit(in.peek()) && digits < max_digits) {
    value = value * 10 + (in.next() - '0');
    ++digits;
  }
  if (digits == 0) return std::nullopt;
  return value;
}

// [+-]hh[:mm[:ss]] in seconds.
std::optional<int32_t> read_clock(Cursor& in, int max_hours) {
  int sign = 1;
  if (in.take('-'))
    sign = -1;
  else
    in.take('+');
  const auto hours = read_number(in, 3);
  if (!hours || *hours > max_hours) return std::nullopt;
  int minutes = 0, seconds = 0;
  if (in.take(':')) {
    const auto m = read_number(in, 2);
    if (!m || *m > 59) return std::nullopt;
    minutes = *m;
    if (in.take(':')) {
      const auto s = read_number(in, 2);
      if (!s || *s > 59) return std::nullopt;
      seconds = *s;
    }
  }
  // The sign covers minutes and seconds too: "-1:30" is -5400, not -1800.
  return sign * (*hours * 3600 + minutes * 60 + seconds);
}

// The TZ form counts offsets west of Greenwich as positive.
std::optional<int32_t> read_offset(Cursor& in) {
  const auto west = read_clock(in, 24);
  if (!west || *west > kMaxZoneOffset || -*west > kMaxZoneOffset) return std::nullopt;
  // "CET-1" reads as -3600 and comes back as 3600 seconds east.
  return -*west;
}

std::optional<YearlyMoment> read_moment(Cursor& in) {
  YearlyMoment moment;
  if (in.take('M')) {
    const auto m = read_number(in, 2);
    if (!m || *m < 1 || *m > 12 || !in.take('.')) return std::nullopt;
    const auto w = read_number(in, 1);
    if (!w || *w < 1 || *w > 5 || !in.take('.')) return std::nullopt;
    const auto d = read_number(in, 1);
    if (!d || *d > 6) return std::nullopt;
    moment.form = YearlyMoment::Form::MonthWeekDay;
    moment.month = *m;
    moment.week = *w;
    moment.weekday = *d;
  } else if (in.take('J')) {
    const auto n = read_number(in, 3);
    if (!n || *n < 1 || *n > 365) return std::nullopt;
    moment.form = YearlyMoment::Form::JulianNoLeap;
    moment.day = *n;
  } else {
    const auto n = read_number(in, 3);
    if (!n || *n > 365) return std::nullopt;
    moment.form = YearlyMoment::Form::DayOfYear;
    moment.day = *n;
  }
  if (in.take('/')) {
    // The hours may reach 167, just under a week, in either direction; without a "/time" the
    // default of 02:00 stays.
    const auto time = read_clock(in, 167);
    if (!time) return std::nullopt;
    moment.time_of_day = *time;
  }
  return moment;
}

}  // namespace

int64_t YearlyMoment::local_seconds(int64_t year) const {
  int64_t days = 0;
  switch (form) {
    case Form::MonthWeekDay: {
      const int64_t first = days_since_epoch(year, month, 1);
      // The first such weekday of the month, then whole weeks on. For M3.5.0 in 2024, March 1st is
      // a Friday (5), so 1 + (0 - 5 + 7) % 7 = 3, and 28 more is the 31st. The sum is at most 35,
      // so one step back of a week brings a fifth week that overshoots into even the shortest
      // month.
      int day = 1 + (weekday - weekday_of(first) + 7) % 7 + (week - 1) * 7;
      if (day > static_cast<int>(days_in_month(year, static_cast<unsigned>(month)))) day -= 7;
      days = first + day - 1;
      break;
    }
    case Form::JulianNoLeap:
      // February 29th is never counted: day 60 is always March 1st.
      days = days_since_epoch(year, 1, 1) + (day - 1) + (is_leap_year(year) && day >= 60 ? 1 : 0);
      break;
    // Counted from 0 with February 29th included: day 59 is February 29th in a leap year and March
    // 1st in others.
    case Form::DayOfYear:
      days = days_since_epoch(year, 1, 1) + day;
      break;
  }
  return days * kSecondsPerDay + time_of_day;
}

const LocalTimeType& PosixTzRule::type_at(int64_t utc_seconds) const {
  if (!daylight) return standard;
  const int64_t year = year_of(utc_seconds);
  // With "CET-1CEST,M3.5.0,M10.5.0/3" the start is 02:00 less 3600 seconds and the end 03:00 less
  // 7200, both 01:00 UTC.
  const int64_t begins = start.local_seconds(year) - standard.utc_offset;
  const int64_t ends = end.local_seconds(year) - daylight->utc_offset;
  // A southern rule ends daylight time before it starts it in the year.
  const bool in_daylight =
      begins < ends ? (begins <= utc_seconds && utc_seconds < ends) : !(ends <= utc_seconds && utc_seconds < begins);
  return in_daylight ? *daylight : standard;
}

std::optional<PosixTzRule> parse_posix_tz_rule(std::string_view text) {
  Cursor in(text);
  PosixTzRule rule;
  auto standard_name = read_name(in);
  if (!standard_name) return std::nullopt;
  auto standard_offset = read_offset(in);
  if (!standard_offset) return std::nullopt;
  rule.standard = LocalTimeType{*standard_offset, false, std::move(*standard_name)};
  // A name and an offset alone make a full rule: standard time all year, with start and end left
  // unused by type_at.
  if (in.done()) return rule;
  auto daylight_name = read_name(in);
  if (!daylight_name) return std::nullopt;
  // An omitted daylight offset means one hour ahead of standard: for "CET-1CEST" 3600 + 3600 =
  // 7200.
  int32_t daylight_offset = *standard_offset + 3600;
  if (!in.done() && in.peek() != ',') {
    auto given = read_offset(in);
    if (!given) return std::nullopt;
    daylight_offset = *given;
  }
  if (daylight_offset > kMaxZoneOffset) return std::nullopt;
  rule.daylight = LocalTimeType{daylight_offset, true, std::move(*daylight_name)};
  // Daylight time without the dates of its switches has no meaning to go by.
  if (!in.take(',')) return std::nullopt;
  auto start = read_moment(in);
  if (!start || !in.take(',')) return std::nullopt;
  auto end = read_moment(in);
  if (!end || !in.done()) return std::nullopt;
  rule.start = *start;
  rule.end = *end;
  return rule;
}

}  // namespace brumo::zones
