/*
 * Classifies the left operand of an operator as a count, a shape pair or key symbols, reads it
 * into plain C++ values, and bounds the size of results. The tests come first and the readers rely
 * on them: read_shape_pair expects two items, as is_shape_pair ensures. The slicing helpers leave
 * range checks to their callers.
 */
#include "builtins/operators/take_support.h"

#include <arrow/api.h>
#include <arrow/compute/api.h>

#include "frame/column/arrow_status.h"
#include "frame/column/compute.h"
#include "frame/column/memory_budget.h"
#include "frame/symbols/symbols.h"
#include "value/arg_type.h"

namespace brumo::ops {

Status check_count(uint64_t count, uint64_t item_bytes) {
  // One tebibyte is far beyond any table this engine holds in memory.
  constexpr uint64_t kLimit = static_cast<uint64_t>(1) << 40;
  if (item_bytes == 0) item_bytes = 1;
  // Dividing the limit avoids an overflow in count * item_bytes. For 8-byte items the highest
  // count that passes is 2^37.
  if (count > kLimit / item_bytes)
    return BrumoErr::Err("Requires a count whose result fits in memory, got '" + std::to_string(count) + "'");
  return frame::check_result_items(count, item_bytes);
}

bool take_left_class_ok(const OmbraObj& left) {
  int16_t code = type_code(left);
  return (code >= -5 && code <= 5) || code == -14 || code == 14;
}

BrumoErr take_left_class_err(const OmbraObj& left) {
  return BrumoErr::Err(check_arg_type(left, 0, ArgType::BoolsInts));
}

bool is_shape_pair(const OmbraObj& left) {
  int16_t code = type_code(left);
  return left.is(Kind::Series) && code >= 1 && code <= 5 && left.len() == 2;
}

Result<std::pair<int64_t, int64_t>> read_shape_pair(const frame::Series& series) {
  BRUMO_TRY(frame::ensure_compute());
  FRAME_ASSIGN_OR_RETURN(auto cast, arrow::compute::Cast(series.data(), arrow::int64()));
  auto data = cast.chunked_array();
  int64_t dims[2] = {0, 0};
  for (int i = 0; i < 2; ++i) {
    FRAME_ASSIGN_OR_RETURN(auto cell, data->GetScalar(i));
    // A null cell leaves its dimension at the initial 0.
    if (cell->is_valid) dims[i] = static_cast<const arrow::Int64Scalar&>(*cell).value;
  }
  return std::make_pair(dims[0], dims[1]);
}

bool is_key_selection(const OmbraObj& left) { return left.is(Kind::Symbol) || type_code(left) == 14; }

Result<std::vector<std::string>> read_keys(const OmbraObj& left) {
  BRUMO_ASSIGN_OR_RETURN(auto views, left.to_str_list());
  // The keys are copied into strings of their own, so they do not depend on the operand's storage.
  return std::vector<std::string>(views.begin(), views.end());
}

frame::Series slice_series(const frame::Series& s, int64_t offset, int64_t length) {
  // Arrow slices are views: no values are copied.
  return frame::Series(s.name(), s.data()->Slice(offset, length));
}

frame::DataFrame slice_frame(const frame::DataFrame& df, int64_t offset, int64_t length) {
  return frame::DataFrame(df.table()->Slice(offset, length));
}

// Unlike the two slices above, this copies the cells into a new matrix.
Matrix matrix_block(const Matrix& m, size_t row0, size_t rows, size_t col0, size_t cols) {
  Matrix out;
  out.rows = rows;
  out.cols = cols;
  out.data.reserve(rows * cols);
  for (size_t r = 0; r < rows; ++r)
    for (size_t c = 0; c < cols; ++c) out.data.push_back(m.at(row0 + r, col0 + c));
  return out;
}

}  // namespace brumo::ops
