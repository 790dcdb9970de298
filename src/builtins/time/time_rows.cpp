// The registration rows of the clock and time-zone built-ins.
#include "builtins/family_rows.h"
#include "builtins/system/system_builtins.h"

namespace brumo {
namespace {

using enum BuiltinModule;

// The zone's place differs by row: utc and local read it from args[1], setz from args[0]. In utc
// it is the zone converted from, in local the zone converted to.
constexpr BuiltInRow kRows[] = {
    {"now", {"timezone"}, &system::now, Temporal},
    {"today", {"timezone"}, &system::today, Temporal},
    {"utc", {"timestamp", "timezone"}, &system::utc, Temporal},
    {"local", {"timestamp", "timezone"}, &system::local, Temporal},
    {"tz", {"timestamp", "from_timezone", "to_timezone"}, &system::tz, Temporal},
    {"setz", {"timezone", "timestamp"}, &system::setz, Temporal},
};

}  // namespace

std::span<const BuiltInRow> time_rows() { return kRows; }

}  // namespace brumo
