// Aggregations of a whole column into one value, with result types that
// follow the column's: small integer sums widen to i64, counts are u32,
// means, medians and dispersion are floating point.
#include <arrow/api.h>
#include <arrow/compute/api.h>

#include <cmath>
#include <string_view>
#include <unordered_map>

#include "frame/column/arrow_status.h"
#include "frame/column/compute.h"
#include "frame/display/dtype_display.h"
#include "frame/exec/group/distinct_count.h"
#include "frame/expr/expr_eval_collection.h"
#include "frame/expr/expr_eval_internal.h"
#include "frame/expr/expr_eval_transforms.h"
#include "frame/symbols/symbols.h"
#include "frame/kernels/ewm.h"
#include "frame/kernels/float_keys.h"
#include "frame/kernels/reduce/column_reduce.h"

namespace brumo::frame {
namespace cp = arrow::compute;
namespace {

using AggFn = Result<std::shared_ptr<arrow::Array>> (*)(const Series&, const ExprOptions&);

// Brings whatever a kernel returns to an array of exactly one element, the shape every aggregation
// here must have. A scalar is wrapped, a one-element array is passed on, and any other length
// becomes a single null of the same type.
Result<std::shared_ptr<arrow::Array>> from_datum(const arrow::Datum& d) {
  if (d.is_scalar()) {
    FRAME_ASSIGN_OR_RETURN(auto a, arrow::MakeArrayFromScalar(*d.scalar(), 1));
    return a;
  }
  BRUMO_ASSIGN_OR_RETURN(auto a, datum_array(d));
  if (a->length() == 1) return a;
  FRAME_ASSIGN_OR_RETURN(auto null_one, arrow::MakeArrayOfNull(a->type(), 1));
  return null_one;
}

Result<std::shared_ptr<arrow::Array>> cast_to(const std::shared_ptr<arrow::Array>& a,
                                              const std::shared_ptr<arrow::DataType>& type) {
  if (a->type()->Equals(*type)) return a;
  // The cast is unchecked, so a value outside the target's range does not raise an error. Callers
  // pick a type that suits the aggregation.
  FRAME_ASSIGN_OR_RETURN(auto out, cp::Cast(*a, type, cp::CastOptions::Unsafe()));
  return out;
}

Result<std::shared_ptr<arrow::Array>> u32_of(int64_t n) {
  FRAME_ASSIGN_OR_RETURN(auto a, arrow::MakeArrayFromScalar(arrow::UInt32Scalar(static_cast<uint32_t>(n)), 1));
  return a;
}

// An element type the kernel has no aggregation for comes back as an
// unsupported unary op, which `aggregate` names after the aggregation.
Result<std::shared_ptr<arrow::Array>> call_scalar_agg(const char* fn, const Series& input,
                                                      const cp::FunctionOptions* options) {
  auto out = cp::CallFunction(fn, {arrow::Datum(input.data())}, options);
  if (!out.ok()) {
    // Only these two statuses mean that the element type is unsupported. Other failures keep
    // Arrow's own message.
    if (out.status().IsNotImplemented() || out.status().IsTypeError())
      return BrumoErr::UnsupportedUnaryOpErr(fn, dtype_display(*input.type()));
    return from_arrow(out.status());
  }
  return from_datum(*out);
}


Result<std::shared_ptr<arrow::Array>> agg_sum(const Series& in, const ExprOptions&) {
  auto type = in.type();
  Series input = in;
  // Booleans are added up as the integers 0 and 1, and a null-typed column gets a numeric type to
  // sum in: [true, null, true] gives 2.
  if (type->id() == arrow::Type::BOOL || type->id() == arrow::Type::NA) {
    FRAME_ASSIGN_OR_RETURN(auto wide, cp::Cast(arrow::Datum(in.data()), arrow::int64()));
    input = Series(in.name(), wide.chunked_array());
  }
  // Nulls are skipped and no minimum count is asked for, so the sum of an empty or all-null column
  // is 0, not null.
  cp::ScalarAggregateOptions options(true, 0);
  BRUMO_ASSIGN_OR_RETURN(auto out, call_scalar_agg("sum", input, &options));
  if (type->id() == arrow::Type::NA) return out;
  // The kernel adds integers in 64 bits and floats as doubles, so the total is brought back to the
  // type `sum_type` promises: an int32 column gives int32, an int8 column int64. Types outside
  // this test, such as decimals, keep the kernel's result type.
  if (arrow::is_integer(type->id()) || arrow::is_floating(type->id()) || type->id() == arrow::Type::BOOL)
    return cast_to(out, sum_type(type));
  return out;
}

Result<std::shared_ptr<arrow::Array>> agg_mean(const Series& in, const ExprOptions&) {
  Series input = in;
  if (in.type()->id() == arrow::Type::BOOL) {
    FRAME_ASSIGN_OR_RETURN(auto wide, cp::Cast(arrow::Datum(in.data()), arrow::float64()));
    input = Series(in.name(), wide.chunked_array());
  }
  // At least one value is required, so the mean of an empty or all-null column is null, where the
  // sum is 0.
  cp::ScalarAggregateOptions options(true, 1);
  BRUMO_ASSIGN_OR_RETURN(auto out, call_scalar_agg("mean", input, &options));
  // The kernel averages in double precision, and only the final value is narrowed for a float32
  // column.
  if (in.type()->id() == arrow::Type::FLOAT) return cast_to(out, arrow::float32());
  if (arrow::is_integer(in.type()->id()) || in.type()->id() == arrow::Type::BOOL) return cast_to(out, arrow::float64());
  return out;
}

Result<std::shared_ptr<arrow::Array>> min_or_max(const char* fn, const Series& in) {
  // Numbers and temporals on every core. A column of NaN alone gives NaN,
  // not null, so that case keeps the general kernel.
  BRUMO_ASSIGN_OR_RETURN(auto fast, column_extreme(*in.data(), std::string_view(fn) == "max"));
  // The fast result is taken if it holds a value, or if the column has no values at all. For [NaN,
  // null] it is null although one row is not, so the general kernel decides.
  if (fast && ((*fast)->is_valid || in.null_count() == in.length())) {
    FRAME_ASSIGN_OR_RETURN(auto one, arrow::MakeArrayFromScalar(**fast, 1));
    return one;
  }
  // Symbols are compared as texts, which makes the result follow the order of the texts and not
  // that of the codes. The winner is encoded again below, so the column's type is kept.
  BRUMO_ASSIGN_OR_RETURN(auto input, decode_symbols(in));
  cp::ScalarAggregateOptions options(true, 1);
  BRUMO_ASSIGN_OR_RETURN(auto out, call_scalar_agg(fn, input, &options));
  if (is_symbol_type(*in.type())) {
    BRUMO_ASSIGN_OR_RETURN(auto sym, encode_symbols(Series(in.name(), out)));
    return sym.combined();
  }
  return out;
}

Result<std::shared_ptr<arrow::Array>> agg_min(const Series& in, const ExprOptions&) { return min_or_max("min", in); }
Result<std::shared_ptr<arrow::Array>> agg_max(const Series& in, const ExprOptions&) { return min_or_max("max", in); }

Result<std::shared_ptr<arrow::Array>> agg_count(const Series& in, const ExprOptions&) {
  // Counts the rows that are not null: [1, null, 3] gives 2, where `agg_len` gives 3.
  return u32_of(in.length() - in.null_count());
}

Result<std::shared_ptr<arrow::Array>> agg_len(const Series& in, const ExprOptions&) { return u32_of(in.length()); }

Result<std::shared_ptr<arrow::Array>> element(const Series& in, int64_t i) {
  // Covers the empty column for both callers: first asks for row 0 of 0 and last for row -1, and
  // each gets a null of the column's type.
  if (i < 0 || i >= in.length()) {
    FRAME_ASSIGN_OR_RETURN(auto null_one, arrow::MakeArrayOfNull(in.type(), 1));
    return null_one;
  }
  // The row is taken as it stands, so a null in the first or last row is returned and not skipped.
  auto one = in.data()->Slice(i, 1);
  return Series(in.name(), one).combined();
}

Result<std::shared_ptr<arrow::Array>> agg_first(const Series& in, const ExprOptions&) { return element(in, 0); }
Result<std::shared_ptr<arrow::Array>> agg_last(const Series& in, const ExprOptions&) {
  return element(in, in.length() - 1);
}

Result<std::shared_ptr<arrow::Array>> quantile_of(const Series& in, double q, cp::QuantileOptions::Interpolation how) {
  // Booleans are refused, as they count neither as integers nor as floats here. A null-typed
  // column passes.
  if (!arrow::is_integer(in.type()->id()) && !arrow::is_floating(in.type()->id()) && in.type()->id() != arrow::Type::NA)
    return BrumoErr::Err("quantile of a column of type " + in.type()->ToString() + " is not supported");
  if (how == cp::QuantileOptions::NEAREST) {
    // Halfway between two ranks the higher one is nearest (Arrow's kernel
    // picks the even rank instead).
    double position = q * static_cast<double>(in.length() - in.null_count() - 1);
    how = position - std::floor(position) >= 0.5 ? cp::QuantileOptions::HIGHER : cp::QuantileOptions::LOWER;
  }
  if (has_nan(in)) {
    // The kernel passes over NaN; here it is the largest value, as in
    // every other median and quantile.
    BRUMO_ASSIGN_OR_RETURN(auto values, valid_doubles(in));
    // NEAREST has already become LOWER or HIGHER above, so the last case can only be linear.
    const QuantileMethod method = how == cp::QuantileOptions::LOWER     ? QuantileMethod::Lower
                                  : how == cp::QuantileOptions::HIGHER  ? QuantileMethod::Higher
                                  : how == cp::QuantileOptions::MIDPOINT ? QuantileMethod::Midpoint
                                                                         : QuantileMethod::Linear;
    arrow::DoubleBuilder out;
    FRAME_RETURN_NOT_OK(out.Append(quantile_nan_last(values, q, method)));
    FRAME_ASSIGN_OR_RETURN(auto one, out.Finish());
    return one;
  }
  cp::QuantileOptions options(q, how, true, 0);
  FRAME_ASSIGN_OR_RETURN(auto out, cp::CallFunction("quantile", {arrow::Datum(in.data())}, &options));
  BRUMO_ASSIGN_OR_RETURN(auto one, from_datum(out));
  // Lower and higher return an element of the column in its own type, so an integer 3 becomes 3.0
  // and every quantile comes out as a double.
  return cast_to(one, arrow::float64());
}

Result<std::shared_ptr<arrow::Array>> agg_median(const Series& in, const ExprOptions&) {
  // With an even count the median lies halfway between the two middle values: [1, 2, 3, 10] gives
  // 2.5.
  return quantile_of(in, 0.5, cp::QuantileOptions::LINEAR);
}

Result<std::shared_ptr<arrow::Array>> agg_quantile(const Series& in, const ExprOptions& options) {
  double q = option_f64(options, "quantile", 0.5);
  // Written as a negation so that a NaN, which fails every comparison, is refused too.
  if (!(q >= 0.0 && q <= 1.0)) return BrumoErr::Err("quantile should be between 0.0 and 1.0");
  std::string how = option_str(options, "interpolation", "nearest");
  cp::QuantileOptions::Interpolation kind = cp::QuantileOptions::NEAREST;
  if (how == "linear") kind = cp::QuantileOptions::LINEAR;
  else if (how == "lower") kind = cp::QuantileOptions::LOWER;
  else if (how == "higher") kind = cp::QuantileOptions::HIGHER;
  else if (how == "midpoint") kind = cp::QuantileOptions::MIDPOINT;
  else if (how != "nearest") return BrumoErr::NotYetImplemented("quantile interpolation " + how);
  return quantile_of(in, q, kind);
}

// Shared by the standard deviation and the variance, which differ only in the kernel's name.
Result<std::shared_ptr<arrow::Array>> dispersion(const char* fn, const Series& in, const ExprOptions& options) {
  int64_t ddof = option_i64(options, "ddof", 1);
  // The upper bound keeps the narrowing to int below exact.
  if (ddof < 0 || ddof > INT32_MAX) return BrumoErr::Err("ddof must be between 0 and 2147483647");
  Series input = in;
  if (in.type()->id() == arrow::Type::BOOL) {
    FRAME_ASSIGN_OR_RETURN(auto wide, cp::Cast(arrow::Datum(in.data()), arrow::float64()));
    input = Series(in.name(), wide.chunked_array());
  }
  // The sum of squared deviations is divided by the count minus ddof: [1, 2, 3, 4] has the sum 5,
  // which over 3 gives a variance of about 1.67. A count that does not exceed ddof gives null, so
  // a single value has no deviation under the default of 1.
  cp::VarianceOptions vo(static_cast<int>(ddof), true, 0);
  BRUMO_ASSIGN_OR_RETURN(auto out, call_scalar_agg(fn, input, &vo));
  return cast_to(out, in.type()->id() == arrow::Type::FLOAT ? arrow::float32() : arrow::float64());
}

Result<std::shared_ptr<arrow::Array>> agg_std(const Series& in, const ExprOptions& o) { return dispersion("stddev", in, o); }
Result<std::shared_ptr<arrow::Array>> agg_var(const Series& in, const ExprOptions& o) {
  return dispersion("variance", in, o);
}

Result<std::shared_ptr<arrow::Array>> agg_n_unique(const Series& in, const ExprOptions&) {
  BRUMO_ASSIGN_OR_RETURN(auto numbered, distinct_count_by_numbering(in));
  // An empty answer means that this column cannot be counted by numbering, and the general kernel
  // below takes over.
  if (numbered) {
    FRAME_ASSIGN_OR_RETURN(auto one, arrow::MakeArrayFromScalar(arrow::UInt32Scalar(static_cast<uint32_t>(*numbered)), 1));
    return one;
  }
  BRUMO_ASSIGN_OR_RETURN(auto decoded, decode_symbols(in));
  BRUMO_ASSIGN_OR_RETURN(auto input, float_keys(decoded));
  // A null counts as one more distinct value, however many rows hold it: [1, 1, null] gives 2.
  cp::CountOptions options(cp::CountOptions::ALL);
  FRAME_ASSIGN_OR_RETURN(auto out, cp::CallFunction("count_distinct", {arrow::Datum(input.data())}, &options));
  BRUMO_ASSIGN_OR_RETURN(auto one, from_datum(out));
  return cast_to(one, arrow::uint32());
}

Result<std::shared_ptr<arrow::Array>> any_or_all(const char* fn, const Series& in, const ExprOptions& options) {
  if (in.type()->id() != arrow::Type::BOOL && in.type()->id() != arrow::Type::NA)
    return BrumoErr::Err(std::string("'") + fn + "' expects a boolean column, got " + in.type()->ToString());
  Series input = in;
  // The kernels work on booleans, so a column without a type of its own is cast to an all-null
  // boolean one.
  if (in.type()->id() == arrow::Type::NA) {
    FRAME_ASSIGN_OR_RETURN(auto b, cp::Cast(arrow::Datum(in.data()), arrow::boolean()));
    input = Series(in.name(), b.chunked_array());
  }
  // By default nulls are skipped, and with nothing left any is false and all is true. If nulls are
  // kept, they matter only when the values do not settle the answer: any of [true, null] is true,
  // any of [false, null] is null.
  cp::ScalarAggregateOptions so(option_bool(options, "ignore_nulls", true), 0);
  return call_scalar_agg(fn, input, &so);
}

Result<std::shared_ptr<arrow::Array>> agg_any(const Series& in, const ExprOptions& o) { return any_or_all("any", in, o); }
Result<std::shared_ptr<arrow::Array>> agg_all(const Series& in, const ExprOptions& o) { return any_or_all("all", in, o); }

// Maps the names used in expressions to functions of one common signature. The keys are views of
// string literals, which live as long as the program, so the table needs no copies. A new
// aggregation becomes reachable by an entry here.
const std::unordered_map<std::string_view, AggFn>& agg_table() {
  // Never destroyed: threads of the engine may still evaluate while the
  // process ends.
  static const std::unordered_map<std::string_view, AggFn>& table = *new std::unordered_map<std::string_view, AggFn>{
      {"sum", agg_sum},       {"mean", agg_mean},     {"min", agg_min},         {"max", agg_max},
      {"count", agg_count},   {"len", agg_len},       {"first", agg_first},     {"last", agg_last},
      {"median", agg_median}, {"std", agg_std},       {"var", agg_var},         {"n_unique", agg_n_unique},
      {"any", agg_any},       {"all", agg_all},       {"quantile", agg_quantile},
      {"skew", agg_skew},
      {"product", agg_product},
      {"kurtosis", agg_kurtosis},
  };
  return table;
}

}  // namespace

// The result type of a sum by element type. `agg_sum` casts its total to this type, so a change
// here changes the results of sums as well.
std::shared_ptr<arrow::DataType> sum_type(const std::shared_ptr<arrow::DataType>& t) {
  switch (t->id()) {
    case arrow::Type::INT32:
    case arrow::Type::INT64:
    case arrow::Type::UINT32:
    case arrow::Type::UINT64:
    case arrow::Type::FLOAT:
    case arrow::Type::DOUBLE: return t;
    case arrow::Type::BOOL: return arrow::uint32();
    // Integers narrower than 32 bits end up here, signed or not: a column of 100 and 100 in int8
    // sums to 200, which int8 could not hold.
    default: return arrow::int64();
  }
}

// Entry point for reducing one whole column: finds the function by name, makes sure the kernels
// are ready and returns an array of one element. An unknown name is refused before any work is
// done.
Result<std::shared_ptr<arrow::Array>> aggregate(std::string_view name, const Series& input, const ExprOptions& options) {
  auto it = agg_table().find(name);
  if (it == agg_table().end()) return BrumoErr::NotYetImplemented(std::string(name));
  BRUMO_TRY(ensure_compute());
  auto out = it->second(input, options);
  // The helpers report the kernel's name, which can differ from the one in the expression: a
  // failing "std" arrives here as "stddev". The error is rebuilt with the aggregation's name and
  // the input's type; other errors pass unchanged.
  if (!out.ok() && out.error().is(ErrKind::UnsupportedUnaryOpErr))
    return BrumoErr::UnsupportedUnaryOpErr(std::string(name), dtype_display(*input.type()));
  return out;
}

}  // namespace brumo::frame
