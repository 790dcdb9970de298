// Whole-column numeric kernels of the math built-ins and of the expression
// functions of the same names: one-argument float functions, logarithms by
// a base, float and integer remainders, rounding, powers, absolute value,
// negation and the null test.
#pragma once

#include <cstdint>
#include <string_view>

#include "base/result.h"
#include "frame/column/series.h"

namespace brumo::frame {

// A one-argument float function in both precisions.
struct FloatFn {
  std::string_view name;
  float (*f32)(float);
  double (*f64)(double);
};

// By expression-function name: "ln", "log10", "log1p", "exp", "sqrt",
// "cbrt", "floor", "ceil", "sin", "cos", "tan", "cot", "arcsin", "arccos",
// "arctan", "sinh", "cosh", "tanh", "arcsinh", "arccosh", "arctanh";
// nullptr for any other name.
const FloatFn* find_float_fn(std::string_view name);

// A f32 series through the single-precision function, a f64 series through
// the double-precision one; any other series is cast non-strictly to f64
// first (an element that does not convert becomes null; a refused cast is
// the error).
Result<Series> series_float_fn(const Series& series, const FloatFn& fn);

// ln(x) / ln(base) per element, in the values' float width (a f32 series
// stays f32, any other becomes f64). `bases` has one element, standing for
// every row, or the values' length.
Result<Series> series_log_base(const Series& values, const Series& bases);

// fmod of every element by one divisor: f32 series in single precision,
// any other series cast non-strictly to f64.
Result<Series> series_fmod(const Series& series, double divisor);

// Floats rounded to `decimals` places with halves to even (negative
// decimals round to tens, hundreds, ...); integer series unchanged.
Result<Series> series_round(const Series& series, int64_t decimals);

// base ** exponent element-wise, a one-element side standing for every
// row; integers give integers (wrapping), a float side gives floats.
Result<Series> series_pow(const Series& base, const Series& exponent);

// The floored remainder of two integer series (its sign follows the
// divisor); `divisor` already has the dividend's element type, or one
// element standing for every row. A zero divisor gives null.
Result<Series> series_int_mod(const Series& dividend, const Series& divisor);

// Absolute value keeping the element type (the minimum of a signed type
// maps to itself; unsigned series unchanged; durations by their counts).
// Any other element type is an error.
Result<Series> series_abs(const Series& series);

// 0 - value keeping the element type, for signed integers, floats,
// decimals and durations; anything else fails with
// "`neg` operation not supported for dtype `{}`".
Result<Series> series_neg(const Series& series);

// True where the element is missing (NaN is a value).
Result<Series> series_is_null(const Series& series);

}  // namespace brumo::frame
