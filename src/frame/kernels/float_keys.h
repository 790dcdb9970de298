// Floats as keys of groups and distinct values: -0.0 and 0.0 are one key,
// as `=` finds them equal, and every NaN is one key whatever its bits. The
// hash tables key by bits, so such columns are rewritten before they meet
// one; a column that needs nothing is handed back as it is.
#pragma once

#include <arrow/type_fwd.h>

#include <memory>

#include "base/result.h"
#include "frame/column/series.h"

namespace brumo::frame {

Result<std::shared_ptr<arrow::Array>> float_keys(const std::shared_ptr<arrow::Array>& array);
Result<Series> float_keys(const Series& series);

}  // namespace brumo::frame
