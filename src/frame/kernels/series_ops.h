// Whole-column operators of the language's series: comparison, arithmetic,
// element-wise greater/lesser and negation. A one-element series stands for
// every row of the other operand and is broadcast as a scalar, never
// expanded into a column.
#pragma once

#include <arrow/type_fwd.h>

#include <memory>

#include "base/result.h"
#include "frame/column/series.h"

namespace brumo::frame {

enum class CompareOp { Eq, Lt, Gt };
enum class ArithOp { Add, Sub, Mul, TrueDiv, FloorDiv };

// Element-wise comparison; a missing element on either side gives a
// missing result element.
Result<Series> series_compare(const Series& left, const Series& right, CompareOp op);

// Element-wise less-or-equal (with `less`) or greater-or-equal, in IEEE
// terms: a NaN on either side gives false; a missing element gives a
// missing result element.
Result<Series> series_compare_or_equal(const Series& left, const Series& right, bool less);

// Element-wise arithmetic. Integers wrap on overflow; integer floor
// division by zero gives a missing element and the most negative value
// divided by -1 wraps to itself. Two text series under Add concatenate.
Result<Series> series_arith(const Series& left, const Series& right, ArithOp op);

// The one numeric type two numeric element types (booleans counted as
// numbers) meet in: floats win over integers, keeping the float's width as
// atoms do; integers take the wider of the two, a signed type wide enough
// for both when signedness differs (64 bits at most). Null when either is
// not numeric.
std::shared_ptr<arrow::DataType> numeric_common_type(const std::shared_ptr<arrow::DataType>& left,
                                                     const std::shared_ptr<arrow::DataType>& right);

// The series as `type`: integers become floats by rounding to the
// nearest float (never refused for their size), and meet other integers by
// a checked cast that refuses only values that do not fit.
Result<Series> series_to_numeric(const Series& series, const std::shared_ptr<arrow::DataType>& type);

// f32 and f64 series as they are; any other series cast to f64.
Result<Series> series_to_float(const Series& series);

// Element-wise greater (max) or lesser of two series, passing over nulls.
Result<Series> series_max_min(const Series& left, const Series& right, bool max);

// The language's `not` of a series: booleans negated, numbers and
// temporal counts compared with zero. Other element types give nothing
// (the caller reports them by the element type's name).
Result<Series> series_not(const Series& series);

// The error text for two series of different lengths, neither of one element.
std::string lengths_error(int64_t left, int64_t right);

}  // namespace brumo::frame

namespace brumo::frame {

// A non-strict cast: values that do not convert to the target type (out of
// range, unparseable, not finite) become null instead of failing or
// wrapping. An unsupported pair of types is an error.
Result<Series> series_cast_lenient(const Series& series, const std::shared_ptr<arrow::DataType>& type);

// Where `primary` is null, the element of `fallback` at the same position
// (a one-element fallback stands for every position).
Result<Series> series_fill_null(const Series& primary, const Series& fallback);

}  // namespace brumo::frame

namespace brumo::frame {

// `right` appended to `left` (chunks shared, nothing copied); the element
// types must agree (symbols are unified onto the shared set first).
Result<Series> series_append(const Series& left, const Series& right);

}  // namespace brumo::frame
