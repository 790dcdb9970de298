// What clocks of a zone show during one stretch of time: the offset from
// UTC, whether it is daylight-saving time, and the abbreviation.
#pragma once

#include <cstdint>
#include <string>

namespace brumo::zones {

struct LocalTimeType {
  int32_t utc_offset = 0;  // seconds east of UTC
  bool is_dst = false;
  std::string abbreviation;

  bool operator==(const LocalTimeType&) const = default;
};

// Offsets beyond a day and a few hours are refused when a zone is read,
// so that readings and instants are never further apart than this.
inline constexpr int32_t kMaxZoneOffset = 93'599;

}  // namespace brumo::zones
