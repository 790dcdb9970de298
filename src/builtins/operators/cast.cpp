// `$`: a value converted to the type its name gives. Expressions take a
// non-strict cast or a temporal part; lists and dictionaries cast item by
// item; atoms, Null and series follow the conversion table below.
#include <arrow/api.h>

#include <cmath>
#include <limits>

#include "base/float_text.h"
#include "base/number_text.h"
#include "builtins/operators/arith_support.h"
#include "builtins/operators/cast_types.h"
#include "builtins/operators/operators.h"
#include "frame/expr/expr.h"
#include "frame/kernels/series_ops.h"
#include "value/arg_type.h"

namespace brumo::ops {
namespace {

// A day in nanoseconds, the unit of timestamp, time and duration counts; the next constant is a
// day in milliseconds, the unit of datetime counts. Both must agree with the Arrow units in the
// cast type map.
constexpr int64_t kDay = 86400000000000;
constexpr int64_t kMillisDay = 86400000;

BrumoErr unrecognized(std::string_view name) {
  return BrumoErr::EvalErr("Unrecognized data type '" + std::string(name) + "'");
}
BrumoErr cast_err(std::string_view name, const OmbraObj& value) {
  return BrumoErr::Err("Failed to cast($) '" + value.fmt() + "' to type '" + std::string(name) + "'");
}

// These names are parts of a date or time and not types; they are accepted for expressions alone,
// after the type map has found no match.
bool is_temporal_part(std::string_view name) {
  for (const char* p : {"year", "quarter", "month", "month_start", "month_end", "weekday", "day", "hour", "minute",
                        "second", "ms", "ns"})
    if (name == p) return true;
  return false;
}

// Division rounding toward negative infinity, for a nonzero b. C++ truncates toward zero, so the
// quotient drops by one when there is a remainder and the signs differ: -1 / 86400000 is 0 with
// remainder -1, which becomes -1, the day before the epoch.
int64_t floor_div(int64_t a, int64_t b) {
  int64_t q = a / b;
  return (a % b != 0 && (a < 0) != (b < 0)) ? q - 1 : q;
}

// Truncates toward zero and clamps to the range of T: for uint8_t, 3.9 gives 3, 300.7 gives 255
// and -5 gives 0. NaN has to be tested first, since it fails both comparisons and would reach a
// cast that is undefined for it. For int64_t the upper limit rounds to 2^63 as a double, so >= is
// needed to stop that value as well.
template <typename T>
T saturate(double x) {
  if (std::isnan(x)) return 0;
  if (x <= static_cast<double>(std::numeric_limits<T>::min())) return std::numeric_limits<T>::min();
  if (x >= static_cast<double>(std::numeric_limits<T>::max())) return std::numeric_limits<T>::max();
  return static_cast<T>(x);
}

// Text that does not parse becomes Null, not an error, so one bad item does not end the cast of a
// whole list.
OmbraObj or_null(const auto& parsed, auto make) { return parsed ? make(*parsed) : OmbraObj::null(); }

// The target name decides between Null and an error: a numeric type yields Null for unreadable
// text, while a name without a branch here, such as date or bool, is refused whatever the text
// says.
Result<OmbraObj> cast_string(std::string_view name, const OmbraObj& value) {
  const std::string& text = value.get<Kind::String>();
  if (name == "sym" || name == "cat") return OmbraObj::symbol(text);
  if (name == "u8") return or_null(read_decimal_int<uint8_t>(text), OmbraObj::u8);
  if (name == "i16") return or_null(read_decimal_int<int16_t>(text), OmbraObj::i16);
  if (name == "i32") return or_null(read_decimal_int<int32_t>(text), OmbraObj::i32);
  if (name == "i64") return or_null(read_decimal_int<int64_t>(text), OmbraObj::i64);
  if (name == "f32") return or_null(read_f32_text(text), OmbraObj::f32);
  if (name == "f64") return or_null(read_f64_text(text), OmbraObj::f64);
  return cast_err(name, value);
}

// Null becomes the zero of the numeric, boolean and most temporal types. A duration stays Null,
// str gives the printed form of Null, and the symbol types end in the error.
Result<OmbraObj> cast_null(std::string_view name, const OmbraObj& value) {
  if (name == "bool") return OmbraObj::boolean(false);
  if (name == "u8") return OmbraObj::u8(0);
  if (name == "i16") return OmbraObj::i16(0);
  if (name == "i32") return OmbraObj::i32(0);
  if (name == "i64") return OmbraObj::i64(0);
  if (name == "f32") return OmbraObj::f32(0);
  if (name == "f64") return OmbraObj::f64(0);
  if (name == "date") return OmbraObj::date(0);
  if (name == "time") return OmbraObj::time(0);
  if (name == "datetime") return OmbraObj::datetime(0);
  if (name == "timestamp") return OmbraObj::timestamp(0);
  if (name == "duration") return OmbraObj::null();
  if (name == "str") return OmbraObj::string(value.fmt());
  return cast_err(name, value);
}

// Integer and temporal atoms (their stored counts) and floats.
Result<OmbraObj> cast_number(std::string_view name, const OmbraObj& value) {
  // Both forms of the value are computed before the name is looked at. Floats convert from x with
  // saturation; integers and temporal counts convert from n, because a double would lose digits
  // above 2^53: 9007199254740993 would come back as 9007199254740992.
  const bool is_float = value.is(Kind::F32) || value.is(Kind::F64);
  const Kind k = value.kind();
  const bool temporal = is_temporal_atom(value);
  const double x = *value.to_f64();
  const int64_t n = is_float ? saturate<int64_t>(x) : *expect_i64(value);
  if (name == "bool") return OmbraObj::boolean(*value.to_bool());
  // Out-of-range input is treated differently by source: the float 300.0 saturates to 255, while
  // the integer 300 keeps its low 8 bits and gives 44. The i16 and i32 branches follow the same
  // rule.
  if (name == "u8") return is_float ? OmbraObj::u8(saturate<uint8_t>(x)) : OmbraObj::u8(static_cast<uint8_t>(static_cast<uint64_t>(n)));
  if (name == "i16")
    return is_float ? OmbraObj::i16(saturate<int16_t>(x)) : OmbraObj::i16(static_cast<int16_t>(static_cast<uint16_t>(static_cast<uint64_t>(n))));
  if (name == "i32")
    return is_float ? OmbraObj::i32(saturate<int32_t>(x)) : OmbraObj::i32(static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(n))));
  if (name == "i64") return OmbraObj::i64(n);
  if (name == "f32") return OmbraObj::f32(is_float ? static_cast<float>(x) : static_cast<float>(n));
  if (name == "f64") return OmbraObj::f64(is_float ? x : static_cast<double>(n));
  if (name == "sym" || name == "cat") return OmbraObj::symbol(value.fmt());
  if (name == "str") {
    if (is_float) return OmbraObj::string(format_f64(x));
    return OmbraObj::string(temporal ? value.fmt() : std::to_string(n));
  }
  if (name == "date") {
    // A bare number, float or integer, is read as a count of days since the epoch.
    if (is_float) return OmbraObj::date(saturate<int32_t>(x));
    switch (k) {
      case Kind::Date: return value;
      // Instants before 1970 belong to the day before: floor division.
      case Kind::Datetime: return OmbraObj::date(static_cast<int32_t>(floor_div(n, kMillisDay)));
      case Kind::Timestamp: return OmbraObj::date(static_cast<int32_t>(floor_div(n, kDay)));
      case Kind::Time:
      case Kind::Duration: return cast_err(name, value);
      default: return OmbraObj::date(static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(n))));
    }
  }
  if (name == "time") {
    switch (k) {
      case Kind::Time: return value;
      // A calendar instant is not a time of day; the series path decides
      // for itself through the engine's cast.
      case Kind::Date:
      case Kind::Datetime:
      case Kind::Timestamp: return cast_err(name, value);
      // Numbers and durations drop their whole days: 90000000000000 ns, which is 25 hours, leaves
      // 3600000000000, one hour.
      default: return OmbraObj::time(n % kDay);
    }
  }
  // This stands after the numeric, text, date and time branches, so it stops a time or duration
  // only from becoming a datetime or timestamp, which would need a calendar day that neither has.
  if (temporal && (k == Kind::Time || k == Kind::Duration) && name != "duration") return cast_err(name, value);
  if (name == "datetime") {
    switch (k) {
      case Kind::Date: return OmbraObj::datetime(wrap_mul(n, kMillisDay));
      case Kind::Timestamp: return OmbraObj::datetime(n / 1000000);
      default: return OmbraObj::datetime(n);
    }
  }
  if (name == "timestamp") {
    switch (k) {
      // Nanoseconds reach only about 106751 days from the epoch in 64 bits; a date farther away
      // wraps around instead of overflowing a signed product.
      case Kind::Date: return OmbraObj::timestamp(wrap_mul(n, kDay));
      case Kind::Datetime: return OmbraObj::timestamp(wrap_mul(n, 1000000));
      default: return OmbraObj::timestamp(n);
    }
  }
  if (name == "duration") {
    // A calendar instant is not a span. Times, durations and bare numbers pass on with their count
    // unchanged, read as nanoseconds.
    if (k == Kind::Date || k == Kind::Datetime || k == Kind::Timestamp) return cast_err(name, value);
    return OmbraObj::duration(n);
  }
  return unrecognized(name);
}

Result<OmbraObj> cast_value(std::string_view name, const OmbraObj& value);

Result<OmbraObj> cast_atom(std::string_view name, const OmbraObj& value) {
  switch (value.kind()) {
    case Kind::Boolean:
      if (name == "sym" || name == "cat") return OmbraObj::symbol(value.fmt());
      return cast_err(name, value);
    case Kind::Symbol:
      // A symbol keeps its text: casting twice gives the same value.
      if (name == "sym" || name == "cat") return value;
      if (name == "str") return OmbraObj::string(value.get<Kind::Symbol>());
      return cast_err(name, value);
    case Kind::String: return cast_string(name, value);
    case Kind::Null: return cast_null(name, value);
    default: return cast_number(name, value);
  }
}

// The order of cases matters: expressions come first because they alone accept temporal parts,
// then the name is checked once for all other values, so an unknown name fails even on an empty
// list or dictionary.
Result<OmbraObj> cast_value(std::string_view name, const OmbraObj& value) {
  if (auto* e = value.get_if<Kind::Expr>()) {
    if (auto type = cast_type_map_get(name)) return OmbraObj::expr(e->cast(type, false));
    if (!is_temporal_part(name)) return unrecognized(name);
    frame::Expr part = frame::function("dt." + std::string(name), {*e});
    // The month boundaries are cast to a date, so they give a day whatever type the column had.
    if (name == "month_start" || name == "month_end") part = part.cast(arrow::date32(), false);
    return OmbraObj::expr(std::move(part));
  }
  auto type = cast_type_map_get(name);
  if (!type) return unrecognized(name);
  if (auto* list = value.get_if<Kind::MixedList>()) {
    // An empty list has no items to carry the type, so it becomes an empty series of the target
    // type, named after that type.
    if (list->empty()) {
      auto empty = arrow::MakeEmptyArray(type);
      if (!empty.ok()) return BrumoErr::Err(empty.status().message());
      return OmbraObj::series(frame::Series(std::string(name), *empty));
    }
    MixedList out;
    out.reserve(list->size());
    // Each item goes through the full set of rules, so nested lists convert in depth and an empty
    // inner list becomes a series. The first item that fails ends the whole cast.
    for (const auto& item : *list) {
      BRUMO_ASSIGN_OR_RETURN(auto r, cast_value(name, item));
      out.push_back(std::move(r));
    }
    return OmbraObj::list(std::move(out));
  }
  if (auto* dict = value.get_if<Kind::Dict>()) {
    Dict out;
    for (const auto& [key, v] : *dict) {
      BRUMO_ASSIGN_OR_RETURN(auto r, cast_value(name, v));
      out.insert(key, std::move(r));
    }
    return OmbraObj::dict(std::move(out));
  }
  // The type map knows these names, so expressions and empty collections have already accepted
  // them above. Series, atoms and Null are refused here, and a filled list or dictionary is
  // refused through its items.
  for (const char* refused : {"i8", "u16", "u32", "u64", "i128"})
    if (name == refused) return unrecognized(name);
  if (auto* s = value.get_if<Kind::Series>()) {
    auto out = frame::series_cast_lenient(*s, type);
    if (!out.ok()) return BrumoErr::Err("Failed to cast series to '" + std::string(name) + "', " + out.error().message());
    return OmbraObj::series(std::move(*out));
  }
  if (value.is_atom() || value.is_null()) return cast_atom(name, value);
  return cast_err(name, value);
}

}  // namespace

Result<OmbraObj> cast(const OmbraObj& type_name, const OmbraObj& value) {
  const OmbraObj args[2] = {type_name, value};
  // The check has to come before the dereference below, which relies on the type name being a
  // string or symbol.
  BRUMO_TRY(check_arg_types(Args(args), {ArgType::StrSym, ArgType::Args}));
  return cast_value(*expect_str(type_name), value);
}

}  // namespace brumo::ops
