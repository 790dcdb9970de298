// now and today: the current wall-clock reading and calendar date of a
// zone (the machine's local zone for the empty name), as zoneless values.
#include <chrono>
#include <ctime>

#include "base/civil_date.h"
#include "builtins/system/system_builtins.h"
#include "frame/kernels/zone_convert.h"
#include "value/arg_type.h"

namespace brumo::system {
namespace {

// The wall-clock reading in ns since 1970 that a clock of the zone shows
// at the UTC instant `utc_ns`.
Result<int64_t> zone_reading(const std::string& zone, int64_t utc_ns) {
  if (zone.empty()) {
    // The machine's own zone, by the C library's rules for it now.
    const std::time_t seconds = static_cast<std::time_t>(utc_ns / 1000000000);
    std::tm local{};
    if (localtime_r(&seconds, &local) == nullptr) return BrumoErr::Err("the local time zone cannot be read");
    return utc_ns + static_cast<int64_t>(local.tm_gmtoff) * 1000000000;
  }
  BRUMO_ASSIGN_OR_RETURN(auto rules, frame::find_time_zone(zone));
  const int64_t offset = rules->type_at(floor_div(utc_ns, kNanosPerSecond)).utc_offset;
  return utc_ns + offset * kNanosPerSecond;
}

// The zone is looked up before the clock is read, so a bad name never
// reads it.
Result<int64_t> reading(Args args) {
  BRUMO_TRY(check_arg_types(args, {ArgType::StrSym}));
  const std::string zone(args[0].is(Kind::Symbol) ? args[0].get<Kind::Symbol>() : args[0].get<Kind::String>());
  if (!zone.empty()) BRUMO_TRY(zone_reading(zone, 0));
  const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
  const int64_t utc_ns = std::chrono::duration_cast<std::chrono::nanoseconds>(since_epoch).count();
  if (utc_ns < 0) return BrumoErr::Err("the system clock is set before 1970");
  return zone_reading(zone, utc_ns);
}

}  // namespace

Result<OmbraObj> now(Args args) {
  BRUMO_ASSIGN_OR_RETURN(int64_t ns, reading(args));
  return OmbraObj::timestamp(ns);
}

Result<OmbraObj> today(Args args) {
  BRUMO_ASSIGN_OR_RETURN(int64_t ns, reading(args));
  constexpr int64_t kDay = 86400LL * 1000000000;
  const int64_t days = ns / kDay - (ns % kDay < 0 ? 1 : 0);
  return OmbraObj::date(static_cast<int32_t>(days));
}

}  // namespace brumo::system
