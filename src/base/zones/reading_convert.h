// One wall-clock reading moved from one zone to another: the instant at
// which clocks of the first zone show it, then what clocks of the second
// show at that instant. A reading the first zone skips or repeats is
// refused, as is a result the 64-bit count of its unit cannot hold.
#pragma once

#include <cstdint>

#include "base/result.h"
#include "base/zones/zone_rules.h"

namespace brumo::zones {

// `per_second`: units per second of the value (1000 for milliseconds,
// 1000000 for microseconds, 1000000000 for nanoseconds).
Result<int64_t> convert_reading(int64_t value, int64_t per_second, const ZoneRules& from, const ZoneRules& to);

}  // namespace brumo::zones
