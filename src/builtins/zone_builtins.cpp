// tz, utc, local and setz: date-time readings moved between zones, and
// zones attached to series.
#include <arrow/api.h>
#include <arrow/compute/api.h>

#include "builtins/column_fn_objects.h"
#include "builtins/expr_road.h"
#include "builtins/system_builtins.h"
#include "frame/compute.h"
#include "frame/zone_convert.h"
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

// The fixed zone that utc and local pass to tz_expression, which takes all three values as
// OmbraObj. It is built on first use and lives until the process ends, so returning a reference is
// sound.
const OmbraObj& utc_text() {
  static const OmbraObj text = OmbraObj::string("UTC");
  return text;
}

// The readings' class: Datetime and Timestamp atoms, and (for these
// built-ins) series of date-times as well.
Status check_readings(Args args, std::initializer_list<ArgType> rest) {
  // A date-time series is recognised by its Arrow type and checked with ArgType::Args in first
  // place. A series of another type falls through to the DatetimeTimestamp check below, as every
  // other value does.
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

// One Datetime (ms) or Timestamp (ns) atom moved between zones.
Result<OmbraObj> convert_atom(const OmbraObj& value, const std::string& from, const std::string& to) {
  // check_readings has let only Datetime or Timestamp atoms come this far, so whatever is not a
  // Datetime is read as a Timestamp. The same flag picks the unit here and the kind of the result.
  const bool ms = value.is(Kind::Datetime);
  const int64_t reading = ms ? value.get<Kind::Datetime>() : value.get<Kind::Timestamp>();
  const auto type = arrow::timestamp(ms ? arrow::TimeUnit::MILLI : arrow::TimeUnit::NANO);
  auto scalar = arrow::MakeScalar(type, reading);
  if (!scalar.ok()) return BrumoErr::Err(scalar.status().message());
  // convert_readings works on arrays, so the atom travels as an array of one element and is read
  // back from index 0.
  auto array = arrow::MakeArrayFromScalar(**scalar, 1);
  if (!array.ok()) return BrumoErr::Err(array.status().message());
  BRUMO_ASSIGN_OR_RETURN(auto converted, frame::convert_readings(*array, from, to));
  const int64_t out = static_cast<const arrow::TimestampArray&>(*converted).Value(0);
  return ms ? OmbraObj::datetime(out) : OmbraObj::timestamp(out);
}

// Expects a value that passed check_readings. Both zones are checked before any reading is
// touched, `from` first, so with two bad names the error concerns `from`.
Result<OmbraObj> convert(const OmbraObj& value, const std::string& from, const std::string& to) {
  BRUMO_TRY(frame::check_time_zone(from));
  BRUMO_TRY(frame::check_time_zone(to));
  if (!value.is(Kind::Series)) return convert_atom(value, from, to);
  // Series go as nanosecond readings without a zone.
  BRUMO_TRY(frame::ensure_compute());
  const auto& series = value.get<Kind::Series>();
  auto values = series.combined();
  if (!values.ok()) return values.error();
  // The copy is shallow: it shares the buffers but has its own type field, so the relabelling
  // below leaves the caller's series unchanged.
  auto data = (*values)->data()->Copy();
  // Only the label changes: the zone is dropped, while the unit and the stored integers stay. A
  // millisecond reading of 1500 is still 1500 here, and the cast then makes it 1500000000 ns.
  data->type = arrow::timestamp(static_cast<const arrow::TimestampType&>(*series.type()).unit());
  // The default cast is checked: a reading too large for 64-bit nanoseconds, such as one above
  // 9223372036854 ms, gives an error instead of wrapping.
  auto cast = arrow::compute::Cast(arrow::MakeArray(data), arrow::timestamp(arrow::TimeUnit::NANO));
  if (!cast.ok()) return BrumoErr::Err(cast.status().message());
  BRUMO_ASSIGN_OR_RETURN(auto converted, frame::convert_readings(cast->make_array(), from, to));
  return OmbraObj::series(frame::Series(series.name(), converted));
}

}  // namespace

Result<OmbraObj> tz(Args args) {
  // One expression among the three is enough to build a column expression. This comes before
  // check_readings, whose types describe plain values.
  if (args[0].is(Kind::Expr) || args[1].is(Kind::Expr) || args[2].is(Kind::Expr))
    return tz_expression(args[0], args[1], args[2]);
  BRUMO_TRY(check_readings(args, {ArgType::StrSym, ArgType::StrSym}));
  return convert(args[0], arg_text(args[1]), arg_text(args[2]));
}

Result<OmbraObj> utc(Args args) {
  // The given zone is the source and UTC the target; local below swaps the two.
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
  // The pair follows the argument order, whereas setz_expr takes the zone last, hence the swap.
  if (road) return OmbraObj::expr(setz_expr(road->second, road->first));
  BRUMO_TRY(check_arg_types(args, {ArgType::StrSym, ArgType::Args}));
  const std::string zone = arg_text(args[0]);
  // Checked before the kind of the second argument is looked at, so a bad zone is reported first.
  BRUMO_TRY(frame::check_time_zone(zone));
  frame::Series series;
  if (const auto* s = args[1].get_if<Kind::Series>()) {
    series = *s;
  } else if (args[1].is(Kind::Datetime) || args[1].is(Kind::Timestamp)) {
    // An atom becomes a series here, so setz returns a series for atoms too.
    BRUMO_ASSIGN_OR_RETURN(series, args[1].to_series());
  } else {
    return BrumoErr::Err("Expect data type 'datetime(s) | timestamp(s)' for '2' argument , got '" +
                         type_name(args[1]) + "'.");
  }
  BRUMO_ASSIGN_OR_RETURN(auto zoned, frame::setz_series(series, zone));
  return OmbraObj::series(std::move(zoned));
}

}  // namespace brumo::system
