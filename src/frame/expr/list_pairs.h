// Two columns of lists taken row by row, as the row-wise list set
// operations take them: a result list from each pair of rows.
#pragma once

#include <arrow/api.h>

#include <memory>
#include <utility>
#include <vector>

#include "base/result.h"
#include "frame/column/arrow_status.h"
#include "frame/expr/expr_eval_internal.h"
#include "frame/kernels/series_ops.h"

namespace brumo::frame {

// The rows two inputs have together: an input of one row stands for every
// row of the other; other lengths must agree.
inline Result<int64_t> paired_length(const Evaluated& first, const Evaluated& second) {
  const int64_t length = first.series.length();
  if (length == 1) return second.series.length();
  if (second.series.length() != 1 && second.series.length() != length)
    return BrumoErr::Err(lengths_error(length, second.series.length()));
  return length;
}

// A list column of `type`, row by row: a null list where either list is
// null, else row(a, b) of the two rows' values (slices of left_values and
// right_values, which hold the lists' values in `type`).
template <typename Row>
Result<std::shared_ptr<arrow::Array>> pair_rows(const arrow::ListArray& left, const std::shared_ptr<arrow::Array>& left_values,
                                                const arrow::ListArray& right,
                                                const std::shared_ptr<arrow::Array>& right_values,
                                                const std::shared_ptr<arrow::DataType>& type, Row&& row) {
  const int64_t length = left.length();
  std::vector<std::shared_ptr<arrow::Array>> rows;
  std::vector<bool> valid;
  rows.reserve(static_cast<size_t>(length));
  valid.reserve(static_cast<size_t>(length));
  for (int64_t i = 0; i < length; ++i) {
    if (left.IsNull(i) || right.IsNull(i)) {
      FRAME_ASSIGN_OR_RETURN(auto none, arrow::MakeEmptyArray(type));
      rows.push_back(std::move(none));
      valid.push_back(false);
      continue;
    }
    auto a = left_values->Slice(left.value_offset(i), left.value_length(i));
    auto b = right_values->Slice(right.value_offset(i), right.value_length(i));
    BRUMO_ASSIGN_OR_RETURN(auto result, row(std::move(a), std::move(b)));
    rows.push_back(std::move(result));
    valid.push_back(true);
  }
  return make_list(rows, valid, type);
}

}  // namespace brumo::frame
