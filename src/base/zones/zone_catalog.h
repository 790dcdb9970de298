// Zones by name: the zone database on the machine (TZDIR, else
// /usr/share/zoneinfo) or, where the machine has none, the zone files a
// Python package carries; names matched byte for byte, plus fixed offsets
// spelled "+05:30" or "-0800". Zones once read stay for the process.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "base/zones/zone_rules.h"

namespace brumo::zones {

// Null when no zone has that name.
std::shared_ptr<const ZoneRules> find_zone(std::string_view name);

// The folder of zone files to read when the machine has no database (the
// tzdata Python package's, found by the binding); empty for none.
void set_fallback_zone_root(std::string root);

// Empty when some zone database is there; otherwise a sentence saying that
// none is, and where it was looked for.
std::string missing_database_note();

}  // namespace brumo::zones
