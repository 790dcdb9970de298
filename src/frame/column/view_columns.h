// Text and binary view columns (which polars hands over) as plain utf8 /
// binary, which every kernel takes; other columns unchanged.
#pragma once

#include <arrow/type_fwd.h>

#include <memory>

#include "base/result.h"
#include "frame/column/dataframe.h"
#include "frame/column/series.h"

namespace brumo::frame {

Result<std::shared_ptr<arrow::ChunkedArray>> without_views(const std::shared_ptr<arrow::ChunkedArray>& column);
Result<Series> without_views(const Series& series);
Result<DataFrame> without_views(const DataFrame& df);

}  // namespace brumo::frame
