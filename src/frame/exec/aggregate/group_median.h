// The median or a quantile of every group: the group's values (nulls left
// out, NaN the largest value) gathered side by side from the one column,
// then selected in place; null for a group without any.
#pragma once

#include <arrow/type_fwd.h>

#include <memory>

#include "base/result.h"
#include "frame/exec/group/group_ids.h"
#include "frame/kernels/ewm.h"

namespace brumo::frame {

// The quantile q (0 .. 1) by the method; `nearest` picks the lower or the
// higher of the two values around the position by which is nearer (the
// higher halfway), and then overrides the method.
struct QuantileRule {
  double q = 0.5;
  QuantileMethod method = QuantileMethod::Linear;
  bool nearest = false;
};

Result<std::shared_ptr<arrow::Array>> quantile_by_ids(const arrow::ChunkedArray& f64_values, const GroupIds& groups,
                                                      const QuantileRule& rule);

// Linear between the two middle values.
Result<std::shared_ptr<arrow::Array>> median_by_ids(const arrow::ChunkedArray& f64_values, const GroupIds& groups);

}  // namespace brumo::frame
