#include "base/zones/zone_rules.h"

#include <algorithm>
#include <cstdlib>

#include "base/civil_date.h"
#include "base/zones/zone_calendar.h"

namespace brumo::zones {
namespace {

// Zone files mark the dawn of time with -2^59; nothing sensible lies
// further out, and the cycle arithmetic stays far from overflow.
constexpr int64_t kFarthestTransition = int64_t{1} << 60;

uint16_t intern(std::vector<LocalTimeType>& types, const LocalTimeType& type) {
  for (size_t i = 0; i < types.size(); ++i)
    if (types[i] == type) return static_cast<uint16_t>(i);
  types.push_back(type);
  return static_cast<uint16_t>(types.size() - 1);
}

int64_t year_start(int64_t year) { return days_since_epoch(year, 1, 1) * kSecondsPerDay; }

}  // namespace

std::optional<ZoneRules> ZoneRules::assemble(std::vector<int64_t> times, std::vector<uint16_t> kinds,
                                             std::vector<LocalTimeType> types, std::optional<PosixTzRule> after) {
  if (types.empty() || types.size() > 1024 || times.size() != kinds.size()) return std::nullopt;
  for (size_t i = 0; i < times.size(); ++i) {
    if (kinds[i] >= types.size() || std::llabs(times[i]) > kFarthestTransition) return std::nullopt;
    if (i > 0 && times[i] <= times[i - 1]) return std::nullopt;
  }
  ZoneRules zone;
  if (times.empty() && !after) zone.before_ = static_cast<uint16_t>(types.size() - 1);
  // As other readers of these files do: before the first transition, the
  // first standard-time type.
  for (size_t i = 0; i < types.size() && !times.empty(); ++i)
    if (!types[i].is_dst) {
      zone.before_ = static_cast<uint16_t>(i);
      break;
    }
  if (after) {
    const bool all_rule = times.empty();
    const int64_t from = all_rule ? year_start(1970) : times.back() + 1;
    if (all_rule) {
      types.clear();
      zone.before_ = intern(types, after->standard);
    }
    uint16_t current = times.empty() ? zone.before_ : kinds.back();
    const auto step = [&](int64_t at) {
      const uint16_t kind = intern(types, after->type_at(at));
      if (kind == current) return;
      times.push_back(at);
      kinds.push_back(kind);
      current = kind;
    };
    if (!after->daylight) {
      step(from);
    } else {
      // The rule judges each instant by the switches of its own year: lay
      // out year starts and switches as transitions through one cycle that
      // starts a full year after the rule takes over (so that a reading
      // folded into the cycle never looks back past the rule), and a year
      // beyond it.
      const int64_t first_year = year_of(from);
      std::vector<int64_t> points{from};
      for (int64_t year = first_year; year <= first_year + 402; ++year) {
        const int64_t begin = year_start(year), end = year_start(year + 1);
        const int64_t start = after->start.local_seconds(year) - after->standard.utc_offset;
        const int64_t stop = after->end.local_seconds(year) - after->daylight->utc_offset;
        for (int64_t at : {begin, start, stop})
          if (at >= from && at >= begin && at < end) points.push_back(at);
      }
      std::sort(points.begin(), points.end());
      points.erase(std::unique(points.begin(), points.end()), points.end());
      for (int64_t at : points) step(at);
      zone.cyclic_ = true;
      zone.cyclic_below_ = all_rule;
      zone.cycle_start_ = year_start(first_year + 2);
    }
  }
  if (types.size() > 1024) return std::nullopt;
  for (const auto& type : types) {
    if (std::abs(type.utc_offset) > kMaxZoneOffset) return std::nullopt;
    zone.widest_ = std::max(zone.widest_, std::abs(type.utc_offset));
  }
  zone.times_ = std::move(times);
  zone.kinds_ = std::move(kinds);
  zone.types_ = std::move(types);
  return zone;
}

ZoneRules ZoneRules::fixed(int32_t utc_offset, std::string abbreviation) {
  ZoneRules zone;
  zone.types_.push_back(LocalTimeType{utc_offset, false, std::move(abbreviation)});
  zone.widest_ = std::abs(utc_offset);
  return zone;
}

int64_t ZoneRules::fold(int64_t seconds) const {
  if (!cyclic_) return seconds;
  if (seconds >= cycle_start_ + kSecondsPer400Years || (cyclic_below_ && seconds < cycle_start_))
    return cycle_start_ + floor_mod(seconds - cycle_start_, kSecondsPer400Years);
  return seconds;
}

uint16_t ZoneRules::kind_at(int64_t folded_seconds) const {
  const auto it = std::upper_bound(times_.begin(), times_.end(), folded_seconds);
  if (it == times_.begin()) return before_;
  return kinds_[static_cast<size_t>(it - times_.begin() - 1)];
}

const LocalTimeType& ZoneRules::type_at(int64_t utc_seconds) const { return types_[kind_at(fold(utc_seconds))]; }

ReadingOffsets ZoneRules::offsets_for_reading(int64_t local_seconds) const {
  // Any instant showing the reading lies within the widest offset of it,
  // so only the offsets in force in that window can be the answer.
  const int64_t reading = fold(local_seconds);
  const int64_t low = reading - widest_, high = reading + widest_;
  const auto at = std::upper_bound(times_.begin(), times_.end(), low);
  const auto offset_of = [&](std::vector<int64_t>::const_iterator it) {
    return types_[kinds_[static_cast<size_t>(it - times_.begin())]].utc_offset;
  };
  const int32_t first = types_[at == times_.begin() ? before_ : kinds_[static_cast<size_t>(at - times_.begin() - 1)]].utc_offset;
  ReadingOffsets out;
  auto past = at;
  while (past != times_.end() && *past <= high && offset_of(past) == first) ++past;
  if (past == times_.end() || *past > high) {
    out.count = 1;
    out.offsets[0] = first;
    return out;
  }
  std::vector<int32_t> offsets{first};
  for (auto it = past; it != times_.end() && *it <= high; ++it)
    if (std::find(offsets.begin(), offsets.end(), offset_of(it)) == offsets.end()) offsets.push_back(offset_of(it));
  std::vector<int32_t> fitting;
  for (int32_t offset : offsets)
    if (types_[kind_at(fold(reading - offset))].utc_offset == offset) fitting.push_back(offset);
  std::sort(fitting.begin(), fitting.end(), [](int32_t a, int32_t b) { return a > b; });
  if (fitting.empty()) return out;
  out.offsets[0] = fitting.front();
  out.count = 1;
  if (fitting.size() > 1) {
    out.offsets[1] = fitting.back();
    out.count = 2;
  }
  return out;
}

}  // namespace brumo::zones
