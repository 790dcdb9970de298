// Element-wise kernels that look at neighbouring rows: shifts, differences,
// percent changes, null filling and linear interpolation.
#include <arrow/api.h>
#include <arrow/compute/api.h>

#include <vector>

#include "frame/column/arrow_status.h"
#include "frame/column/compute.h"
#include "frame/expr/expr_eval_internal.h"
#include "frame/kernels/collection_kernels.h"
#include "frame/kernels/collection_transforms.h"
#include "frame/kernels/series_ops.h"
#include "frame/kernels/sort/sort_column.h"
#include "frame/symbols/symbols.h"

namespace brumo::frame {
namespace cp = arrow::compute;
namespace {

// Booleans, decimals and temporal types do not count as numeric here, so percent change and
// interpolation refuse them.
bool numeric_id(arrow::Type::type id) { return arrow::is_integer(id) || arrow::is_floating(id); }

// Floats keep their width and integers become f64. The cast is a checked one, so an integer too
// large for f64 to hold exactly is an error.
Result<Series> with_float_type(const Series& s) {
  auto id = s.type()->id();
  if (arrow::is_floating(id)) return s;
  FRAME_ASSIGN_OR_RETURN(auto out, cp::Cast(arrow::Datum(s.data()), arrow::float64()));
  return Series(s.name(), out.chunked_array());
}

// The type of a difference: unsigned integers widen to the next signed
// type so that a drop stays negative.
std::shared_ptr<arrow::DataType> diff_input_type(const std::shared_ptr<arrow::DataType>& t) {
  switch (t->id()) {
    case arrow::Type::UINT8: return arrow::int16();
    case arrow::Type::UINT16: return arrow::int32();
    // There is no signed integer type wider than i64, so u64 shares the target of u32.
    case arrow::Type::UINT32:
    case arrow::Type::UINT64: return arrow::int64();
    default: return t;
  }
}

bool is_view(arrow::Type::type id) { return id == arrow::Type::STRING_VIEW || id == arrow::Type::BINARY_VIEW; }

// Text views as plain utf8 (binary views as binary): the gather and sort
// kernels have no view kernels.
Result<std::shared_ptr<arrow::ChunkedArray>> without_views(const Series& series) {
  auto id = series.type()->id();
  if (!is_view(id)) return series.data();
  FRAME_ASSIGN_OR_RETURN(auto cast, cp::Cast(arrow::Datum(series.data()),
                                             id == arrow::Type::STRING_VIEW ? arrow::utf8() : arrow::binary()));
  return cast.chunked_array();
}

// The rows at `indices` (a null index gives a null row), in the series'
// own element type.
Result<Series> gather_rows(const Series& series, const arrow::Datum& indices) {
  BRUMO_ASSIGN_OR_RETURN(auto plain, without_views(series));
  FRAME_ASSIGN_OR_RETURN(auto out, cp::Take(arrow::Datum(plain), indices));
  // Casts back so that a view column does not come out as plain text or binary.
  if (is_view(series.type()->id())) {
    FRAME_ASSIGN_OR_RETURN(out, cp::Cast(out, series.type()));
  }
  return Series(series.name(), out.chunked_array());
}

}  // namespace

// Subtracts a copy shifted by one row, so a null on either side gives null: [3, null, 5, 9]
// becomes [null, null, null, 4].
Result<Series> series_diff(const Series& series) {
  BRUMO_TRY(ensure_compute());
  const auto& type = series.type();
  if (type->id() == arrow::Type::BOOL) return BrumoErr::Err("diff is not supported for dtype bool");
  Series input = series;
  auto wide = diff_input_type(type);
  if (!wide->Equals(*type)) {
    // u64 values past the signed range become null rather than wrap.
    BRUMO_ASSIGN_OR_RETURN(input, series_cast_lenient(series, wide));
  }
  // The shift comes after the widening, so both operands have the signed type: u8 values 5 then 3
  // give -2.
  BRUMO_ASSIGN_OR_RETURN(auto prev, series_shift(input, 1));
  FRAME_ASSIGN_OR_RETURN(auto out, cp::CallFunction("subtract", {arrow::Datum(input.data()), arrow::Datum(prev.data())}));
  auto result = out.chunked_array();
  // Tests the input's type, because the subtraction has already turned dates into durations. Those
  // come in a coarser unit and are brought to microseconds here.
  if (type->id() == arrow::Type::DATE32 || type->id() == arrow::Type::DATE64) {
    FRAME_ASSIGN_OR_RETURN(auto ms, cp::Cast(arrow::Datum(result), arrow::duration(arrow::TimeUnit::MICRO)));
    result = ms.chunked_array();
  }
  return Series(series.name(), result);
}

Result<Series> series_pct_change(const Series& series) {
  BRUMO_TRY(ensure_compute());
  if (!numeric_id(series.type()->id()))
    return BrumoErr::Err("pct_change is not supported for dtype " + series.type()->ToString());
  BRUMO_ASSIGN_OR_RETURN(auto floats, with_float_type(series));
  // Both the difference and the divisor below come from this filled series, so a gap reads as no
  // change: [2, null, 3] is filled to [2, 2, 3] and gives [null, 0, 0.5].
  BRUMO_ASSIGN_OR_RETURN(auto filled, series_fill_direction(floats, true));
  BRUMO_ASSIGN_OR_RETURN(auto d, series_diff(filled));
  BRUMO_ASSIGN_OR_RETURN(auto p, series_shift(filled, 1));
  // Both sides are floats, so a previous value of 0 gives an infinity or NaN, not an error.
  FRAME_ASSIGN_OR_RETURN(auto out, cp::CallFunction("divide", {arrow::Datum(d.data()), arrow::Datum(p.data())}));
  return Series(series.name(), out.chunked_array());
}

Result<Series> series_fill_direction(const Series& series, bool forward) {
  BRUMO_TRY(ensure_compute());
  // With no nulls there is nothing to fill, and a column of the null type has no value to fill
  // from.
  if (series.null_count() == 0 || series.type()->id() == arrow::Type::NA) return series;
  // Every row takes the row of its nearest value in the fill direction (or
  // stays null); one gather then serves every element type, symbols and
  // nested values included, across chunk boundaries.
  const int64_t n = series.length();
  // Holds for each row the row to copy from, -1 meaning none. The first pass points every valid
  // row at itself.
  std::vector<int64_t> source(static_cast<size_t>(n), -1);
  // The rows of the chunks before this one, which turns a position in the chunk into one in the
  // whole series.
  int64_t base = 0;
  for (const auto& chunk : series.data()->chunks()) {
    for (int64_t i = 0; i < chunk->length(); ++i)
      if (chunk->IsValid(i)) source[static_cast<size_t>(base + i)] = base + i;
    base += chunk->length();
  }
  // The second pass carries the last valid row along the fill direction. For [null, 7, null] the
  // sources start as [-1, 1, -1] and become [-1, 1, 1] forward or [1, 1, -1] backward.
  int64_t carry = -1;
  for (int64_t k = 0; k < n; ++k) {
    const auto i = static_cast<size_t>(forward ? k : n - 1 - k);
    if (source[i] >= 0) carry = source[i];
    else source[i] = carry;
  }
  arrow::Int64Builder indices;
  FRAME_RETURN_NOT_OK(indices.Reserve(n));
  for (int64_t i : source) {
    // A null index makes the gather give a null row, which keeps nulls that have no value on the
    // fill side. The unchecked appends rely on the Reserve above.
    if (i < 0) indices.UnsafeAppendNull();
    else indices.UnsafeAppend(i);
  }
  FRAME_ASSIGN_OR_RETURN(auto index_array, indices.Finish());
  return gather_rows(series, arrow::Datum(index_array));
}

Result<Series> series_interpolate_linear(const Series& series) {
  BRUMO_TRY(ensure_compute());
  if (!numeric_id(series.type()->id()))
    return BrumoErr::Err("interpolate is not supported for dtype " + series.type()->ToString());
  FRAME_ASSIGN_OR_RETURN(auto cast, cp::Cast(arrow::Datum(series.data()), arrow::float64()));
  BRUMO_ASSIGN_OR_RETURN(auto array, datum_array(cast));
  const auto& a = static_cast<const arrow::DoubleArray&>(*array);
  const int64_t n = a.length();
  arrow::DoubleBuilder builder;
  FRAME_RETURN_NOT_OK(builder.Reserve(n));
  int64_t last = -1;  // the last valid position seen
  for (int64_t i = 0; i < n; ++i) {
    if (a.IsNull(i)) continue;
    // Only a gap with a value on both sides is filled. For [1, null, null, 4], last is 0, i is 3
    // and span is 3, so the gap becomes 2 and 3.
    if (last >= 0 && i - last > 1) {
      const double from = a.Value(last), to = a.Value(i);
      const double span = static_cast<double>(i - last);
      for (int64_t j = last + 1; j < i; ++j)
        builder.UnsafeAppend(from + (to - from) * static_cast<double>(j - last) / span);
    } else {
      // Writes the nulls before the first value, when last is still -1; between adjacent values
      // the loop does not run.
      for (int64_t j = last + 1; j < i; ++j) builder.UnsafeAppendNull();
    }
    builder.UnsafeAppend(a.Value(i));
    last = i;
  }
  // Nulls after the last value have no right end and stay null. With these, each row has been
  // appended exactly once, as Reserve(n) requires.
  for (int64_t j = last + 1; j < n; ++j) builder.UnsafeAppendNull();
  FRAME_ASSIGN_OR_RETURN(auto out, builder.Finish());
  // f32 input is interpolated in f64 and narrowed only at the end.
  if (series.type()->id() == arrow::Type::FLOAT) {
    FRAME_ASSIGN_OR_RETURN(auto f32, cp::Cast(*out, arrow::float32()));
    return Series(series.name(), f32);
  }
  return Series(series.name(), out);
}

Result<Series> series_sorted(const Series& series, bool descending) {
  BRUMO_TRY(ensure_compute());
  // The second SortOrder field stays false in both directions, so descending order does not move
  // the nulls to the end.
  BRUMO_ASSIGN_OR_RETURN(auto sorted, sorted_values(*series.data(), SortOrder{descending, false}));
  return Series(series.name(), sorted);
}

}  // namespace brumo::frame
