// One zone's rules: for every instant the local time type in force, and for
// every local reading the offsets under which clocks of the zone show it.
// Built from a zone file's transitions and the rule its footer gives for
// the times after them, which is laid out as transitions for one 400-year
// cycle; instants past that cycle are folded back into it (the calendar,
// and so the rule, repeats every 400 years).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/zones/local_time_type.h"
#include "base/zones/posix_tz_rule.h"

namespace brumo::zones {

// The offsets whose instants show a local reading, the earlier instant
// (larger offset) first: none for a skipped reading, two for a repeated one.
struct ReadingOffsets {
  int count = 0;
  int32_t offsets[2] = {0, 0};
};

class ZoneRules {
 public:
  // From a zone file's parts: ascending transition instants, the type each
  // one brings in, the types, and the footer rule if any (none: the last
  // type stays). Nothing when the parts do not make a zone.
  static std::optional<ZoneRules> assemble(std::vector<int64_t> times, std::vector<uint16_t> kinds,
                                           std::vector<LocalTimeType> types, std::optional<PosixTzRule> after);
  static ZoneRules fixed(int32_t utc_offset, std::string abbreviation);

  const LocalTimeType& type_at(int64_t utc_seconds) const;
  ReadingOffsets offsets_for_reading(int64_t local_seconds) const;

 private:
  ZoneRules() = default;
  int64_t fold(int64_t seconds) const;
  uint16_t kind_at(int64_t folded_seconds) const;

  std::vector<int64_t> times_;
  std::vector<uint16_t> kinds_;
  std::vector<LocalTimeType> types_;
  uint16_t before_ = 0;  // the type before the first transition
  int32_t widest_ = 0;   // the largest offset in magnitude
  // Instants from cycle_start_ + one cycle on are folded into the cycle;
  // for a zone that is all rule, so are those before it.
  bool cyclic_ = false;
  bool cyclic_below_ = false;
  int64_t cycle_start_ = 0;
};

}  // namespace brumo::zones
