// tz, utc, local and setz: date-time readings moved between zones, and
// zones attached to series.
#include <arrow/api.h>
#include <arrow/compute/api.h>

#include "base/zones/reading_convert.h"
#include "builtins/expressions/column_fn_objects.h"
#include "builtins/expressions/expr_pair.h"
#include "builtins/system/system_builtins.h"
#include "frame/column/compute.h"
#include "frame/kernels/zone_convert.h"
#include "value/arg_type.h"

namespace brumo::system {
namespace {

// The tz column function over the three values as expressions, converted
// first to last (the first failure is returned).
Result<OmbraObj> tz_expression(const OmbraObj& timestamps, const OmbraObj& from, const OmbraObj& to) {
  BRUMO_ASSIGN_OR_RETURN(auto t, timestamps.to_lit_expr());
  BRUMO_ASSIGN_OR_RETURN(auto f, from.to_lit_expr());
  BRUMO_ASSIGN_OR_RETURN(auto z, to.to_lit_expr());
  return OmbraObj::expr(tz_expr(std::move(t), std::move(f), std::move(z)));
}

const OmbraObj& utc_text() {
  static const auto& text = *new OmbraObj(OmbraObj::string("UTC"));  // never destroyed, as engine threads outlive exit
  return text;
}

// The readings' class: Datetime and Timestamp atoms, and (for these
// built-ins) series of date-times as well.
Status check_readings(Args args, std::initializer_list<ArgType> rest) {
  const auto* series = args[0].get_if<Kind::Series>();
  if (series != nullptr && series->type()->id() == arrow::Type::TIMESTAMP) {
    std::vector<ArgType> types{ArgType::Args};
    types.insert(types.end(), rest.begin(), rest.end());
    return check_arg_types(args, types);
  }
  std::vector<ArgType> types{ArgType::DatetimeTimestamp};
  types.insert(types.end(), rest.begin(), rest.end());
  return check_arg_types(args, types);
}

// Datetime atoms count milliseconds and stay datetimes, Timestamp atoms
// nanoseconds; a series of either comes out as timestamps (its stored
// readings brought to nanoseconds first, any zone it carries left aside).
// Query columns take the expression path, which keeps their unit.
Result<OmbraObj> convert(const OmbraObj& value, const std::string& from, const std::string& to) {
  BRUMO_ASSIGN_OR_RETURN(auto from_zone, frame::find_time_zone(from));
  BRUMO_ASSIGN_OR_RETURN(auto to_zone, frame::find_time_zone(to));
  if (const auto* series = value.get_if<Kind::Series>()) {
    BRUMO_TRY(frame::ensure_compute());
    auto nanos = arrow::compute::Cast(arrow::Datum(series->data()), arrow::timestamp(arrow::TimeUnit::NANO));
    if (!nanos.ok()) return BrumoErr::Err("cannot convert to timestamps: a value lies outside 1677-09-21 to 2262-04-11");
    const frame::Series readings(series->name(), nanos->chunked_array());
    BRUMO_ASSIGN_OR_RETURN(auto converted, frame::convert_series(readings, *from_zone, *to_zone));
    return OmbraObj::series(std::move(converted));
  }
  if (value.is(Kind::Datetime)) {
    BRUMO_ASSIGN_OR_RETURN(int64_t out, zones::convert_reading(value.get<Kind::Datetime>(), 1'000, *from_zone, *to_zone));
    return OmbraObj::datetime(out);
  }
  BRUMO_ASSIGN_OR_RETURN(int64_t out,
                         zones::convert_reading(value.get<Kind::Timestamp>(), 1'000'000'000, *from_zone, *to_zone));
  return OmbraObj::timestamp(out);
}

}  // namespace

Result<OmbraObj> tz(Args args) {
  if (args[0].is(Kind::Expr) || args[1].is(Kind::Expr) || args[2].is(Kind::Expr))
    return tz_expression(args[0], args[1], args[2]);
  BRUMO_TRY(check_readings(args, {ArgType::StrSym, ArgType::StrSym}));
  return convert(args[0], arg_text(args[1]), arg_text(args[2]));
}

Result<OmbraObj> utc(Args args) {
  if (args[0].is(Kind::Expr) || args[1].is(Kind::Expr)) return tz_expression(args[0], args[1], utc_text());
  BRUMO_TRY(check_readings(args, {ArgType::StrSym}));
  return convert(args[0], arg_text(args[1]), "UTC");
}

Result<OmbraObj> local(Args args) {
  if (args[0].is(Kind::Expr) || args[1].is(Kind::Expr)) return tz_expression(args[0], utc_text(), args[1]);
  BRUMO_TRY(check_readings(args, {ArgType::StrSym}));
  return convert(args[0], "UTC", arg_text(args[1]));
}

Result<OmbraObj> setz(Args args) {
  BRUMO_ASSIGN_OR_RETURN(auto road, expr_pair(args[0], args[1]));  // the zone first
  if (road) return OmbraObj::expr(setz_expr(road->second, road->first));
  BRUMO_TRY(check_arg_types(args, {ArgType::StrSym, ArgType::Args}));
  const std::string zone = arg_text(args[0]);
  BRUMO_TRY(frame::check_time_zone(zone));
  frame::Series series;
  if (const auto* s = args[1].get_if<Kind::Series>()) {
    series = *s;
  } else if (args[1].is(Kind::Datetime) || args[1].is(Kind::Timestamp)) {
    BRUMO_ASSIGN_OR_RETURN(series, args[1].to_series());
  } else {
    return BrumoErr::Err("Expect data type 'datetime(s) | timestamp(s)' for '2' argument , got '" +
                         type_name(args[1]) + "'.");
  }
  BRUMO_ASSIGN_OR_RETURN(auto zoned, frame::setz_series(series, zone));
  return OmbraObj::series(std::move(zoned));
}

}  // namespace brumo::system
