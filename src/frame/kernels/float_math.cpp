// Whole-column numeric kernels: chunk maps over raw value buffers where the
// rule is ours, Arrow compute where it has the kernel.
#include "frame/kernels/float_math.h"

#include <arrow/api.h>
#include <arrow/compute/api.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <type_traits>

#include "frame/column/arrow_status.h"
#include "frame/column/chunk_maps.h"
#include "frame/column/compute.h"
#include "frame/column/type_dispatch.h"
#include "frame/display/dtype_display.h"
#include "frame/kernels/series_ops.h"

namespace brumo::frame {
namespace cp = arrow::compute;
namespace {

// atanh by its log1p form, in the argument's own precision, so that 1
// gives +inf and values past 1 give NaN.
float atanh32(float x) { return 0.5f * std::log1p(2.0f * x / (1.0f - x)); }
// The quotient is 2 at x = 0.5, giving 0.5 * ln 3 = 0.549; it is -1 at x = -1, giving -inf, and -4
// at x = 2, where log1p returns NaN.
double atanh64(double x) { return 0.5 * std::log1p(2.0 * x / (1.0 - x)); }

// Unary plus turns each captureless lambda into a plain function pointer. The float version gets
// its own expression, so constants such as 1.0f keep the work in single precision.
#define FLOAT_FN(name, expr32, expr64) \
  FloatFn { name, +[](float x) -> float { return expr32; }, +[](double x) -> double { return expr64; } }

// A function-local static, so the FloatFn addresses that find_float_fn hands out stay valid. The
// array size has to follow the number of entries: too small does not compile, too large leaves
// blank entries at the end.
const std::array<FloatFn, 21>& float_fns() {
  static const std::array<FloatFn, 21> table{
      FLOAT_FN("ln", std::log(x), std::log(x)),
      FLOAT_FN("log10", std::log10(x), std::log10(x)),
      FLOAT_FN("log1p", std::log1p(x), std::log1p(x)),
      FLOAT_FN("exp", std::exp(x), std::exp(x)),
      FLOAT_FN("sqrt", std::sqrt(x), std::sqrt(x)),
      FLOAT_FN("cbrt", std::cbrt(x), std::cbrt(x)),
      FLOAT_FN("floor", std::floor(x), std::floor(x)),
      FLOAT_FN("ceil", std::ceil(x), std::ceil(x)),
      FLOAT_FN("sin", std::sin(x), std::sin(x)),
      FLOAT_FN("cos", std::cos(x), std::cos(x)),
      FLOAT_FN("tan", std::tan(x), std::tan(x)),
      FLOAT_FN("cot", 1.0f / std::tan(x), 1.0 / std::tan(x)),
      FLOAT_FN("arcsin", std::asin(x), std::asin(x)),
      FLOAT_FN("arccos", std::acos(x), std::acos(x)),
      FLOAT_FN("arctan", std::atan(x), std::atan(x)),
      FLOAT_FN("sinh", std::sinh(x), std::sinh(x)),
      FLOAT_FN("cosh", std::cosh(x), std::cosh(x)),
      FLOAT_FN("tanh", std::tanh(x), std::tanh(x)),
      FLOAT_FN("arcsinh", std::asinh(x), std::asinh(x)),
      FLOAT_FN("arccosh", std::acosh(x), std::acosh(x)),
      FLOAT_FN("arctanh", atanh32(x), atanh64(x)),
  };
  return table;
}

#undef FLOAT_FN

bool is_float(const Series& s) {
  auto id = s.type()->id();
  return id == arrow::Type::FLOAT || id == arrow::Type::DOUBLE;
}

// f32 and f64 series as they are, any other cast non-strictly to f64
// chunk by chunk, so that the result keeps the input's chunk boundaries.
Result<Series> as_float(const Series& s) {
  if (is_float(s)) return s;
  std::vector<std::shared_ptr<arrow::Array>> chunks;
  for (const auto& chunk : s.data()->chunks()) {
    BRUMO_ASSIGN_OR_RETURN(auto cast, series_cast_lenient(Series(s.name(), chunk), arrow::float64()));
    for (const auto& part : cast.data()->chunks()) chunks.push_back(part);
  }
  // The type is given explicitly because a series without chunks offers none to infer it from.
  return Series(s.name(), std::make_shared<arrow::ChunkedArray>(std::move(chunks), arrow::float64()));
}

Result<Series> datum_to_series(const std::string& name, const arrow::Datum& d) {
  if (d.is_chunked_array()) return Series(name, d.chunked_array());
  if (d.is_array()) return Series(name, d.make_array());
  FRAME_ASSIGN_OR_RETURN(auto a, arrow::MakeArrayFromScalar(*d.scalar(), 1));
  return Series(name, a);
}

// A one-element series as a scalar that stands for every row.
Result<arrow::Datum> operand(const Series& s, bool broadcast) {
  // GetScalar(0) needs an element to exist; series_pow asks for broadcast only when the length is
  // 1.
  if (!broadcast) return arrow::Datum(s.data());
  FRAME_ASSIGN_OR_RETURN(auto scalar, s.data()->GetScalar(0));
  return arrow::Datum(scalar);
}

// Chunks reinterpreted as another type of the same width.
Result<Series> view_as(const Series& s, const std::shared_ptr<arrow::DataType>& type) {
  std::vector<std::shared_ptr<arrow::Array>> chunks;
  for (const auto& chunk : s.data()->chunks()) {
    FRAME_ASSIGN_OR_RETURN(auto view, chunk->View(type));
    chunks.push_back(std::move(view));
  }
  return Series(s.name(), std::make_shared<arrow::ChunkedArray>(std::move(chunks), type));
}

// A signed kernel of Arrow over a duration's counts, viewed back.
Result<Series> over_counts(const Series& s, const char* fn) {
  // A duration is stored as int64 counts of its unit: -5 seconds becomes -5, abs gives 5, and
  // viewing it as the original type restores the unit. ensure_compute is not called here;
  // series_abs and series_neg have done so before.
  BRUMO_ASSIGN_OR_RETURN(auto counts, view_as(s, arrow::int64()));
  FRAME_ASSIGN_OR_RETURN(auto out, cp::CallFunction(fn, {arrow::Datum(counts.data())}));
  BRUMO_ASSIGN_OR_RETURN(auto series, datum_to_series(s.name(), out));
  return view_as(series, s.type());
}

template <typename T>
T floor_mod(T x, T d) {
  if constexpr (std::is_signed_v<T>) {
    if (d == -1) return 0;  // also keeps MIN % -1 defined
    // % truncates toward zero and takes the sign of x, so r is moved by d when the signs differ:
    // -7 mod 3 goes from -1 to 2, and 7 mod -3 from 1 to -2. d must not be 0, which int_mod_typed
    // checks first.
    T r = static_cast<T>(x % d);
    if (r != 0 && ((r < 0) != (d < 0))) r = static_cast<T>(r + d);
    return r;
  } else {
    return static_cast<T>(x % d);
  }
}

template <typename Type>
Result<Series> int_mod_typed(const Series& x, const Series& y) {
  using C = typename arrow::TypeTraits<Type>::CType;
  using Array = typename arrow::TypeTraits<Type>::ArrayType;
  // The divisor is downcast to the dividend's array type without conversion, so both series must
  // have the same type on entry.
  BRUMO_ASSIGN_OR_RETURN(auto divisors_array, y.combined());
  const auto& divisors = static_cast<const Array&>(*divisors_array);
  if (y.length() == 1) {
    // A null or zero divisor makes all rows null, so the zero never reaches the integer %.
    if (divisors.IsNull(0) || divisors.Value(0) == 0) {
      FRAME_ASSIGN_OR_RETURN(auto nulls, arrow::MakeArrayOfNull(x.type(), x.length()));
      return Series(x.name(), nulls);
    }
    const C d = divisors.Value(0);
    return chunk_map<Type, Type>(x, x.type(), [d](C v) { return floor_mod<C>(v, d); });
  }
  // A one-element dividend stands for every row of the divisor, as a
  // one-element divisor does for every row of the dividend.
  const bool one_dividend = x.length() == 1;
  if (!one_dividend && x.length() != y.length()) return BrumoErr::Err(lengths_error(x.length(), y.length()));
  BRUMO_ASSIGN_OR_RETURN(auto dividends_array, x.combined());
  const auto& dividends = static_cast<const Array&>(*dividends_array);
  const int64_t rows = y.length();
  typename arrow::TypeTraits<Type>::BuilderType builder(x.type(), arrow::default_memory_pool());
  // UnsafeAppend skips the capacity check, so the space for all rows is reserved first.
  FRAME_RETURN_NOT_OK(builder.Reserve(rows));
  for (int64_t i = 0; i < rows; ++i) {
    const int64_t at = one_dividend ? 0 : i;
    // Nulls are tested before Value is read, and a zero divisor gives null in this row alone.
    if (dividends.IsNull(at) || divisors.IsNull(i) || divisors.Value(i) == 0) {
      builder.UnsafeAppendNull();
    } else {
      builder.UnsafeAppend(floor_mod<C>(dividends.Value(at), divisors.Value(i)));
    }
  }
  std::shared_ptr<arrow::Array> out;
  FRAME_RETURN_NOT_OK(builder.Finish(&out));
  return Series(x.name(), out);
}

template <typename Type>
Result<Series> log_base_typed(const Series& values, const Series& bases) {
  using C = typename arrow::TypeTraits<Type>::CType;
  using Array = typename arrow::TypeTraits<Type>::ArrayType;
  auto type = arrow::TypeTraits<Type>::type_singleton();
  // The bases take the precision of the values, so f32 values are computed in f32 even with f64
  // bases.
  BRUMO_ASSIGN_OR_RETURN(auto cast_bases, series_cast_lenient(bases, type));
  BRUMO_ASSIGN_OR_RETURN(auto base_array, cast_bases.combined());
  const auto& b = static_cast<const Array&>(*base_array);
  if (bases.length() == 1) {
    if (b.IsNull(0)) {
      FRAME_ASSIGN_OR_RETURN(auto nulls, arrow::MakeArrayOfNull(type, values.length()));
      return Series(values.name(), nulls);
    }
    // The base's logarithm is taken once for the column; for base 2 and x = 8 the result is 2.0794
    // / 0.6931 = 3. A base of 1 has logarithm 0, so the division yields an infinity or NaN, not a
    // null.
    const C ln_base = std::log(b.Value(0));
    return chunk_map<Type, Type>(values, type, [ln_base](C x) { return static_cast<C>(std::log(x) / ln_base); });
  }
  // Unlike int_mod_typed, a single value is not repeated over many bases; that is a length error.
  if (values.length() != bases.length()) return BrumoErr::Err(lengths_error(values.length(), bases.length()));
  BRUMO_ASSIGN_OR_RETURN(auto value_array, values.combined());
  const auto& v = static_cast<const Array&>(*value_array);
  typename arrow::TypeTraits<Type>::BuilderType builder;
  FRAME_RETURN_NOT_OK(builder.Reserve(values.length()));
  for (int64_t i = 0; i < values.length(); ++i) {
    if (v.IsNull(i) || b.IsNull(i)) {
      builder.UnsafeAppendNull();
    } else {
      builder.UnsafeAppend(static_cast<C>(std::log(v.Value(i)) / std::log(b.Value(i))));
    }
  }
  std::shared_ptr<arrow::Array> out;
  FRAME_RETURN_NOT_OK(builder.Finish(&out));
  return Series(values.name(), out);
}

}  // namespace

const FloatFn* find_float_fn(std::string_view name) {
  for (const auto& fn : float_fns())
    if (fn.name == name) return &fn;
  return nullptr;
}

// An integer column straight through the double-precision function: every
// integer converts to the nearest double, so no cast pass is needed.
template <typename Type>
Result<Series> int_float_fn(const Series& series, const FloatFn& fn) {
  using C = typename arrow::TypeTraits<Type>::CType;
  auto f = fn.f64;
  // Narrow integers give f64 too, so an int8 column does not become f32.
  return chunk_map<Type, arrow::DoubleType>(series, arrow::float64(), [f](C v) { return f(static_cast<double>(v)); });
}

Result<Series> series_float_fn(const Series& series, const FloatFn& fn) {
  return visit_integer(
      series.type()->id(), [&]<typename T>() { return int_float_fn<T>(series, fn); },
      [&]() -> Result<Series> {
        BRUMO_ASSIGN_OR_RETURN(auto input, as_float(series));
        if (input.type()->id() == arrow::Type::FLOAT)
          return chunk_map<arrow::FloatType, arrow::FloatType>(input, arrow::float32(), fn.f32);
        return chunk_map<arrow::DoubleType, arrow::DoubleType>(input, arrow::float64(), fn.f64);
      });
}

Result<Series> series_log_base(const Series& values, const Series& bases) {
  BRUMO_ASSIGN_OR_RETURN(auto input, as_float(values));
  if (input.type()->id() == arrow::Type::FLOAT) return log_base_typed<arrow::FloatType>(input, bases);
  return log_base_typed<arrow::DoubleType>(input, bases);
}

Result<Series> series_fmod(const Series& series, double divisor) {
  BRUMO_ASSIGN_OR_RETURN(auto input, as_float(series));
  if (input.type()->id() == arrow::Type::FLOAT) {
    // The divisor is narrowed once so that fmod runs in f32: the f64 value 0.1 becomes the float
    // nearest to it.
    const float d = static_cast<float>(divisor);
    return chunk_map<arrow::FloatType, arrow::FloatType>(input, arrow::float32(),
                                                         [d](float v) { return std::fmod(v, d); });
  }
  // fmod keeps the sign of the dividend, unlike floor_mod: -7 by 3 gives -1 here and 2 there. A
  // divisor of 0 gives NaN.
  return chunk_map<arrow::DoubleType, arrow::DoubleType>(input, arrow::float64(),
                                                         [divisor](double v) { return std::fmod(v, divisor); });
}

Result<Series> series_round(const Series& series, int64_t decimals) {
  if (!is_float(series)) {
    // Integers come back unchanged for negative decimals too: 1234 at -2 stays 1234.
    if (arrow::is_integer(series.type()->id())) return series;
    return BrumoErr::Err("round is not supported for dtype " + dtype_display(*series.type()));
  }
  // Scaled in double precision for both widths, so that a f32 value rounds
  // as the decimal it stands for (0.35f to one place is 0.3, not 0.4).
  // Past the scale a double can hold there is nothing left to round.
  const int places = static_cast<int>(std::clamp<int64_t>(decimals, -400, 400));
  // The scale is a power of ten of at least 1 and down tells whether to divide or multiply by it,
  // since 10^2 is exact in a double and 10^-2 is not. 1250 at -2 is 12.5, rounded to 12, then
  // 1200.
  const double scale = std::pow(10.0, std::abs(places));
  const bool down = places < 0;
  auto round_one = [scale, down](double x) {
    // Rounding to a unit past every finite double leaves only zero.
    if (down && std::isinf(scale)) return std::isnan(x) ? x : std::copysign(0.0, x);
    const double scaled = down ? x / scale : x * scale;
    // A NaN or infinite input and a product that overflows both end here with x unchanged. With
    // places above 308 the scale is infinite; even 0 * inf, a NaN, then returns the original 0.
    if (!std::isfinite(scaled) || scale == 0.0) return x;
    const double whole = std::nearbyint(scaled);  // halves to even
    return down ? whole * scale : whole / scale;
  };
  if (series.type()->id() == arrow::Type::FLOAT)
    return chunk_map<arrow::FloatType, arrow::FloatType>(
        series, arrow::float32(), [round_one](float x) { return static_cast<float>(round_one(x)); });
  return chunk_map<arrow::DoubleType, arrow::DoubleType>(series, arrow::float64(), round_one);
}

Result<Series> series_pow(const Series& base, const Series& exponent) {
  BRUMO_TRY(ensure_compute());
  // At most one side becomes a scalar: when both have length 1 the base stays a column, so the
  // call has a column to set the result's length.
  const bool base_one = base.length() == 1 && exponent.length() != 1;
  const bool exp_one = exponent.length() == 1;
  if (!base_one && !exp_one && base.length() != exponent.length())
    return BrumoErr::Err(lengths_error(base.length(), exponent.length()));
  BRUMO_ASSIGN_OR_RETURN(auto b, operand(base, base_one));
  BRUMO_ASSIGN_OR_RETURN(auto e, operand(exponent, exp_one));
  // The plain power function wraps on integer overflow instead of reporting it, and gives null
  // where either operand is null.
  FRAME_ASSIGN_OR_RETURN(auto out, cp::CallFunction("power", {b, e}));
  return datum_to_series(base.name(), out);
}

Result<Series> series_int_mod(const Series& dividend, const Series& divisor) {
  return visit_integer(
      dividend.type()->id(), [&]<typename T>() { return int_mod_typed<T>(dividend, divisor); },
      [&]() -> Result<Series> {
        return BrumoErr::Err("remainder is not supported for dtype " + dtype_display(*dividend.type()));
      });
}

Result<Series> series_abs(const Series& series) {
  auto id = series.type()->id();
  BRUMO_TRY(ensure_compute());
  // Durations are neither integer nor float, so they branch off before the type checks below.
  if (id == arrow::Type::DURATION) return over_counts(series, "abs");
  if (arrow::is_unsigned_integer(id)) return series;
  if (!arrow::is_signed_integer(id) && !is_float(series) && !arrow::is_decimal(id))
    return BrumoErr::Err("abs is not supported for dtype " + dtype_display(*series.type()));
  // This abs wraps on overflow: an int8 of -128 stays -128.
  FRAME_ASSIGN_OR_RETURN(auto out, cp::CallFunction("abs", {arrow::Datum(series.data())}));
  return datum_to_series(series.name(), out);
}

Result<Series> series_neg(const Series& series) {
  auto id = series.type()->id();
  BRUMO_TRY(ensure_compute());
  if (id == arrow::Type::DURATION) return over_counts(series, "negate");
  // Unsigned types are refused here although series_abs accepts them, since their negatives have
  // no representation.
  if (!arrow::is_signed_integer(id) && !is_float(series) && !arrow::is_decimal(id))
    return BrumoErr::Err("`neg` operation not supported for dtype `" + dtype_display(*series.type()) + "`");
  // negate wraps as well, so the smallest signed integer is returned as itself.
  FRAME_ASSIGN_OR_RETURN(auto out, cp::CallFunction("negate", {arrow::Datum(series.data())}));
  return datum_to_series(series.name(), out);
}

Result<Series> series_is_null(const Series& series) {
  BRUMO_TRY(ensure_compute());
  // A NaN is a value under the default options and gives false; the result itself contains no
  // nulls.
  FRAME_ASSIGN_OR_RETURN(auto out, cp::CallFunction("is_null", {arrow::Datum(series.data())}));
  return datum_to_series(series.name(), out);
}

}  // namespace brumo::frame
