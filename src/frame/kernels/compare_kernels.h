// Comparison of one numeric type over buffers, eight results a byte: AVX2
// lanes where the CPU has them, a plain loop everywhere else.
#pragma once

#include <arrow/api.h>

#include <memory>

#include "base/result.h"
#include "frame/kernels/series_ops.h"

namespace brumo::frame {

// left op right for a chunk and the same-length chunk of the other side
// (or one valid scalar, standing on the left when scalar_left); the
// result's nulls are left's. A null array when the type is not numeric.
Result<std::shared_ptr<arrow::Array>> compare_numeric_chunk(const arrow::Array& left, const arrow::Array* right,
                                                            const arrow::Scalar* scalar, bool scalar_left,
                                                            CompareOp op);

}  // namespace brumo::frame
