// Binary search of every value over the sorted column's contiguous buffer.
#include "frame/column/type_dispatch.h"
#include "frame/kernels/search_sorted.h"

#include <arrow/api.h>

#include <cmath>
#include <vector>

#include "frame/column/arrow_status.h"
#include "frame/display/dtype_display.h"
#include "frame/kernels/series_ops.h"

namespace brumo::frame {
namespace {

bool is_float_type(const arrow::DataType& t) {
  return t.id() == arrow::Type::FLOAT || t.id() == arrow::Type::DOUBLE || t.id() == arrow::Type::HALF_FLOAT;
}

// Temporal columns as their counts, so one integer search serves them.
Result<Series> as_counts(const Series& s) {
  auto id = s.type()->id();
  std::shared_ptr<arrow::DataType> view;
  if (id == arrow::Type::DATE32 || id == arrow::Type::TIME32) view = arrow::int32();
  else if (id == arrow::Type::DATE64 || id == arrow::Type::TIME64 || id == arrow::Type::TIMESTAMP ||
           id == arrow::Type::DURATION)
    view = arrow::int64();
  // Anything that is not temporal goes through unchanged.
  if (!view) return s;
  std::vector<std::shared_ptr<arrow::Array>> chunks;
  for (const auto& chunk : s.data()->chunks()) {
    // View reads the same buffers under the integer type, so values and nulls are neither copied
    // nor converted.
    FRAME_ASSIGN_OR_RETURN(auto v, chunk->View(view));
    chunks.push_back(std::move(v));
  }
  return Series(s.name(), std::make_shared<arrow::ChunkedArray>(std::move(chunks), view));
}

// The first position whose element is not below x (Left) or above x
// (Right); nulls are below everything, NaN above everything.
template <typename C>
int64_t search(const arrow::Array& sorted, const C* raw, C x, SearchSide side) {
  // Plain < is false whenever a NaN takes part, which would break the ordering the search relies
  // on. Here a number is below NaN, and two NaNs are equal.
  auto less = [](C a, C b) {
    if constexpr (std::is_floating_point_v<C>) return a < b || (!std::isnan(a) && std::isnan(b));
    return a < b;
  };
  // The answer stays within [lo, hi]. For x = 3 in [1, 3, 3, 5], Left probes positions 2, 1 and 0
  // and ends at 1; Right probes 2 and 3 and ends at 3.
  int64_t lo = 0, hi = sorted.length();
  while (lo < hi) {
    const int64_t mid = lo + (hi - lo) / 2;
    bool go_right;
    // The raw value under a null has no meaning, so it is not compared. Going right needs the
    // nulls to be at the front of the column.
    if (sorted.IsNull(mid)) go_right = true;
    else go_right = side == SearchSide::Left ? less(raw[mid], x) : !less(x, raw[mid]);
    if (go_right) lo = mid + 1;
    else hi = mid;
  }
  return lo;
}

template <typename Type>
Result<Series> search_typed(const Series& sorted, const Series& values, SearchSide side) {
  using C = typename arrow::TypeTraits<Type>::CType;
  using Array = typename arrow::TypeTraits<Type>::ArrayType;
  // Joins the chunks so that a position indexes one buffer. column and wanted keep the arrays
  // alive while s and v refer to them.
  BRUMO_ASSIGN_OR_RETURN(auto column, sorted.combined());
  BRUMO_ASSIGN_OR_RETURN(auto wanted, values.combined());
  const auto& s = static_cast<const Array&>(*column);
  const auto& v = static_cast<const Array&>(*wanted);
  arrow::Int64Builder builder;
  FRAME_RETURN_NOT_OK(builder.Reserve(v.length()));
  for (int64_t i = 0; i < v.length(); ++i) {
    if (v.IsNull(i)) builder.UnsafeAppendNull();
    else builder.UnsafeAppend(search<C>(s, s.raw_values(), v.Value(i), side));
  }
  std::shared_ptr<arrow::Array> out;
  FRAME_RETURN_NOT_OK(builder.Finish(&out));
  return Series(sorted.name(), out);
}

}  // namespace

Result<Series> series_search_sorted(const Series& sorted, const Series& values, SearchSide side) {
  if (!arrow::is_integer(sorted.type()->id()) && !is_float_type(*sorted.type()) &&
      !arrow::is_temporal(sorted.type()->id()))
    return BrumoErr::Err("search_sorted is not supported for dtype " + dtype_display(*sorted.type()));
  // The values alone can decide this: an integer column searched for 2.5 is compared as floats, so
  // 2.5 does not have to become an integer first.
  if (is_float_type(*sorted.type()) || is_float_type(*values.type())) {
    BRUMO_ASSIGN_OR_RETURN(auto column, series_cast_lenient(sorted, arrow::float64()));
    BRUMO_ASSIGN_OR_RETURN(auto wanted, series_cast_lenient(values, arrow::float64()));
    return search_typed<arrow::DoubleType>(column, wanted, side);
  }
  // Integers of different widths meet as i64 (a value past the column's
  // own range still finds its end); u64 columns keep their type.
  const bool wide = arrow::is_integer(sorted.type()->id()) && arrow::is_integer(values.type()->id()) &&
                    sorted.type()->id() != arrow::Type::UINT64 && values.type()->id() != arrow::Type::UINT64;
  // As i64, 300 searched in an int8 column [1, 100] keeps its value and gets position 2. Otherwise
  // the column's type decides, and for timestamps the cast also brings the values to the column's
  // unit.
  const auto meet = wide ? arrow::int64() : sorted.type();
  BRUMO_ASSIGN_OR_RETURN(auto wanted, series_cast_lenient(values, meet));
  BRUMO_ASSIGN_OR_RETURN(auto column, wide ? series_cast_lenient(sorted, meet) : as_counts(sorted));
  // The values may be read as counts only after the cast above: counts of seconds and of
  // milliseconds would otherwise be compared as if they were alike.
  BRUMO_ASSIGN_OR_RETURN(wanted, as_counts(wanted));
  // Both sides now have the same integer type, which search_typed needs because it reads them
  // through one array class.
  return visit_integer(
      column.type()->id(), [&]<typename T>() { return search_typed<T>(column, wanted, side); },
      [&]() -> decltype(search_typed<arrow::Int64Type>(column, wanted, side)) {
        return BrumoErr::Err("search_sorted is not supported for dtype " + dtype_display(*sorted.type()));
      });
}

}  // namespace brumo::frame
