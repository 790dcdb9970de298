// Short names of element types as displays and error texts show them:
// "i64", "str", "cat", "datetime[ms, UTC]", "list[f64]", ...
#pragma once

#include <arrow/type_fwd.h>

#include <string>

namespace brumo::frame {

std::string dtype_display(const arrow::DataType& type);

}  // namespace brumo::frame
