// Text columns as the string kernels take them: plain utf8, whatever form
// the texts arrived in (symbols, polars' string views, large strings).
#pragma once

#include <arrow/type_fwd.h>

#include <functional>
#include <memory>

#include "base/result.h"
#include "frame/column/series.h"

namespace brumo::frame {

// Symbols by their texts, views and large strings as utf8; the name, the
// length and the nulls kept. Any other column is an error.
Result<Series> as_utf8(const Series& series);

// Whether the column (or element type) holds texts in any of those forms.
bool is_text_column(const Series& series);
bool is_text_type(const arrow::DataType& type);

// A row-wise kernel run over slices of a column in parallel on the worker
// pool: each slice of a few tens of thousands of rows is handed to `kernel`
// and its results become the chunks of the output, in row order. The
// kernel must give one value per row and be safe to run on several slices
// at once; the first failing slice's error is returned.
using SliceKernel = std::function<Result<std::shared_ptr<arrow::Array>>(const std::shared_ptr<arrow::Array>&)>;
Result<std::shared_ptr<arrow::ChunkedArray>> run_in_slices(const arrow::ChunkedArray& column,
                                                           const std::shared_ptr<arrow::DataType>& out_type,
                                                           const SliceKernel& kernel);

}  // namespace brumo::frame

namespace brumo::frame {

// Texts as a symbol column over the shared category set.
Result<Series> as_symbols(const Series& texts);

}  // namespace brumo::frame
