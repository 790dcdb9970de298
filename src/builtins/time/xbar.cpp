#include "builtins/expressions/expr_pair.h"
#include "builtins/time/xbar.h"

#include <arrow/api.h>

#include <cmath>
#include <cstdint>
#include <optional>

#include "builtins/expressions/column_fn_objects.h"
#include "frame/column/arrow_status.h"
#include "frame/display/dtype_display.h"
#include "frame/kernels/series_ops.h"
#include "value/arg_type.h"

namespace brumo {
namespace {

using frame::Series;

bool is_float(const arrow::DataType& t) {
  return t.id() == arrow::Type::FLOAT || t.id() == arrow::Type::DOUBLE;
}

bool is_temporal_column(const arrow::DataType& t) {
  switch (t.id()) {
    case arrow::Type::DATE32:
    case arrow::Type::TIMESTAMP:
    case arrow::Type::DURATION:
    case arrow::Type::TIME64: return true;
    default: return false;
  }
}

bool numeric_or_temporal(const arrow::DataType& t) {
  return arrow::is_integer(t.id()) || is_float(t) || is_temporal_column(t);
}

// A temporal column read as the integers it stores (no copy); any other
// column unchanged.
Result<Series> physical(const Series& s) {
  std::shared_ptr<arrow::DataType> as;
  switch (s.type()->id()) {
    case arrow::Type::DATE32: as = arrow::int32(); break;
    case arrow::Type::TIMESTAMP:
    case arrow::Type::DURATION:
    case arrow::Type::TIME64: as = arrow::int64(); break;
    default: return s;
  }
  FRAME_ASSIGN_OR_RETURN(auto view, s.data()->View(as));
  return Series(s.name(), view);
}

// Stored integers labelled with a temporal type of the same width.
Result<Series> relabel(const Series& s, const std::shared_ptr<arrow::DataType>& type) {
  FRAME_ASSIGN_OR_RETURN(auto view, s.data()->View(type));
  return Series(s.name(), view);
}

// The column as `type` by a non-strict cast; temporal columns by their
// stored counts.
Result<Series> counts_as(const Series& s, const std::shared_ptr<arrow::DataType>& type) {
  if (s.type()->Equals(*type)) return s;
  BRUMO_ASSIGN_OR_RETURN(auto raw, physical(s));
  return frame::series_cast_lenient(raw, type);
}

Result<Series> bucket(const Series& values, const Series& bar) {
  BRUMO_ASSIGN_OR_RETURN(auto quotient, frame::series_arith(values, bar, frame::ArithOp::FloorDiv));
  BRUMO_ASSIGN_OR_RETURN(auto out, frame::series_arith(quotient, bar, frame::ArithOp::Mul));
  return out.rename(values.name());
}

// Counts of nanoseconds per unit of a date-time.
int64_t nanos_per(arrow::TimeUnit::type unit) {
  switch (unit) {
    case arrow::TimeUnit::SECOND: return 1'000'000'000;
    case arrow::TimeUnit::MILLI: return 1'000'000;
    case arrow::TimeUnit::MICRO: return 1'000;
    case arrow::TimeUnit::NANO: return 1;
  }
  return 1;
}

// A bar for date-times: a nanosecond duration or a time of day is brought
// to the values' unit; any other bar is taken as a count of that unit.
Result<Series> datetime_bar(const Series& bar, arrow::TimeUnit::type unit) {
  BRUMO_ASSIGN_OR_RETURN(auto counts, counts_as(bar, arrow::int64()));
  const auto id = bar.type()->id();
  bool nanos = id == arrow::Type::TIME64 ||
               (id == arrow::Type::DURATION &&
                static_cast<const arrow::DurationType&>(*bar.type()).unit() == arrow::TimeUnit::NANO);
  int64_t per = nanos_per(unit);
  if (!nanos || per == 1) return counts;
  FRAME_ASSIGN_OR_RETURN(auto divisor, arrow::MakeArrayFromScalar(arrow::Int64Scalar(per), 1));
  return frame::series_arith(counts, Series("", divisor), frame::ArithOp::FloorDiv);
}

}  // namespace

Result<int64_t> basic_to_i64(const OmbraObj& atom) {
  if (!atom.is_int_like()) return BrumoErr::MismatchedTypeErr("i64", type_name(atom));
  return atom.to_i64();
}

Result<Series> xbar_series(const Series& values, const Series& bar) {
  if (!numeric_or_temporal(*bar.type()) || !numeric_or_temporal(*values.type()))
    return BrumoErr::Err("'xbar' requires numeric/temporal bar size and series, got '" +
                         frame::dtype_display(*bar.type()) + "' and '" + frame::dtype_display(*values.type()) + "'");
  Series v = values;
  if (is_float(*bar.type()) && !is_float(*v.type())) {
    BRUMO_ASSIGN_OR_RETURN(v, counts_as(v, bar.type()));
  }
  const auto& type = v.type();
  switch (type->id()) {
    case arrow::Type::FLOAT:
    case arrow::Type::DOUBLE: {
      BRUMO_ASSIGN_OR_RETURN(auto b, counts_as(bar, type));
      return bucket(v, b);
    }
    case arrow::Type::DATE32: {
      BRUMO_ASSIGN_OR_RETURN(auto days, physical(v));
      BRUMO_ASSIGN_OR_RETURN(auto b, counts_as(bar, arrow::int32()));
      BRUMO_ASSIGN_OR_RETURN(auto out, bucket(days, b));
      return relabel(out, type);
    }
    case arrow::Type::TIMESTAMP: {
      BRUMO_ASSIGN_OR_RETURN(auto counts, physical(v));
      BRUMO_ASSIGN_OR_RETURN(auto b, datetime_bar(bar, static_cast<const arrow::TimestampType&>(*type).unit()));
      BRUMO_ASSIGN_OR_RETURN(auto out, bucket(counts, b));
      return relabel(out, type);
    }
    case arrow::Type::DURATION:
    case arrow::Type::TIME64: {
      // A bar of another duration unit is converted to the values' unit
      // first; nanosecond columns take the bar's count as it is.
      Series b = bar;
      bool ns = type->id() == arrow::Type::TIME64 ||
                static_cast<const arrow::DurationType&>(*type).unit() == arrow::TimeUnit::NANO;
      if (!ns && bar.type()->id() == arrow::Type::DURATION) {
        BRUMO_ASSIGN_OR_RETURN(b, frame::series_cast_lenient(bar, type));
      }
      BRUMO_ASSIGN_OR_RETURN(auto counts, physical(v));
      BRUMO_ASSIGN_OR_RETURN(b, counts_as(b, arrow::int64()));
      BRUMO_ASSIGN_OR_RETURN(auto out, bucket(counts, b));
      return relabel(out, type);
    }
    default: {
      BRUMO_ASSIGN_OR_RETURN(auto b, counts_as(bar, type));
      return bucket(v, b);
    }
  }
}

namespace {

bool is_float_atom(const OmbraObj& v) { return v.is(Kind::F32) || v.is(Kind::F64); }

// floor(x / b) * b for two counts; nothing when b is 0 or the bucket does
// not fit 64 bits (the quotient and product are formed in 128 bits).
std::optional<int64_t> int_bucket(int64_t x, int64_t b) {
  if (b == 0) return std::nullopt;
  __int128 q = static_cast<__int128>(x) / b;
  if ((static_cast<__int128>(x) % b != 0) && ((x < 0) != (b < 0))) --q;
  __int128 v = q * b;
  if (v < INT64_MIN || v > INT64_MAX) return std::nullopt;
  return static_cast<int64_t>(v);
}

// Whether a bucket fits the value's own kind: a narrow integer or a date
// would otherwise come back as the low bits of another number.
bool fits_kind(Kind kind, int64_t v) {
  switch (kind) {
    case Kind::U8: return v >= 0 && v <= UINT8_MAX;
    case Kind::I16: return v >= INT16_MIN && v <= INT16_MAX;
    case Kind::I32:
    case Kind::Date: return v >= INT32_MIN && v <= INT32_MAX;
    default: return true;
  }
}

Result<OmbraObj> xbar_atoms(const OmbraObj& bar, const OmbraObj& value) {
  if (is_float_atom(bar) || is_float_atom(value)) {
    BRUMO_ASSIGN_OR_RETURN(double b, bar.to_f64());
    BRUMO_ASSIGN_OR_RETURN(double x, value.to_f64());
    return OmbraObj::f64(std::round(x / b) * b);
  }
  BRUMO_ASSIGN_OR_RETURN(int64_t b, basic_to_i64(bar));
  BRUMO_ASSIGN_OR_RETURN(int64_t x, basic_to_i64(value));
  if (value.is(Kind::Datetime) && (bar.is(Kind::Duration) || bar.is(Kind::Time))) b /= 1'000'000;
  // A zero bar has no buckets: null, as the series path gives for it.
  if (b == 0) return OmbraObj::null();
  auto v = int_bucket(x, b);
  if (!v || !fits_kind(value.kind(), *v))
    return BrumoErr::Err("'xbar' bucket of " + value.fmt() + " by " + bar.fmt() + " does not fit " +
                         (v ? type_name(value) : std::string("i64")));
  return OmbraObj::int_atom_like(value, *v);
}

}  // namespace

Result<OmbraObj> xbar(Args args) {
  const OmbraObj& bar = args[0];
  const OmbraObj& values = args[1];
  BRUMO_ASSIGN_OR_RETURN(auto road, expr_pair(bar, values));
  if (road) {
    return OmbraObj::expr(xbar_expr(road->second, road->first));
  }
  BRUMO_TRY(check_arg_types(args, {ArgType::BoolsIntsFloatsTemporals, ArgType::BoolsIntsFloatsTemporals}));
  if (bar.is(Kind::Series) && values.is(Kind::Series) && bar.len() > 1 && values.len() > 1 &&
      bar.len() != values.len())
    return BrumoErr::MismatchedLengthErr(bar.len(), values.len());
  if (bar.is_atom() && values.is_atom()) return xbar_atoms(bar, values);
  BRUMO_ASSIGN_OR_RETURN(auto bar_series, bar.to_series());
  BRUMO_ASSIGN_OR_RETURN(auto value_series, values.to_series());
  BRUMO_ASSIGN_OR_RETURN(auto out, xbar_series(value_series, bar_series));
  return OmbraObj::series(std::move(out));
}

}  // namespace brumo
