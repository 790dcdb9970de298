// Column type names of the language ("i64", "sym", ...), as given to the
// CSV and JSON readers for their type overrides.
#pragma once

#include <arrow/type_fwd.h>

#include <memory>
#include <string_view>

#include "base/result.h"

namespace brumo::query {

// The column type of an exact name (no trimming, no case folding); an
// unknown name is "Not supported data type '{}'" as an EvalErr.
Result<std::shared_ptr<arrow::DataType>> dtype_from_name(std::string_view name);

}  // namespace brumo::query
