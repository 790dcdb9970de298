// Zones by name: the zone database on the machine (TZDIR, else
// /usr/share/zoneinfo), names matched byte for byte, plus fixed offsets
// spelled "+05:30" or "-0800". Zones once read stay for the process.
#pragma once

#include <memory>
#include <string_view>

#include "base/zones/zone_rules.h"

namespace brumo::zones {

// Null when no zone has that name.
std::shared_ptr<const ZoneRules> find_zone(std::string_view name);

}  // namespace brumo::zones
