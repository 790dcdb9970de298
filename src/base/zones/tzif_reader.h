// Compiled zone files (the "TZif" format of the zone database): their
// transitions, local time types and footer rule, checked as they are read
// so that a damaged or foreign file is refused rather than trusted.
#pragma once

#include <optional>
#include <string_view>

#include "base/zones/zone_rules.h"

namespace brumo::zones {

// Nothing when the bytes are not a well-formed zone file.
std::optional<ZoneRules> read_tzif(std::string_view bytes);

}  // namespace brumo::zones
