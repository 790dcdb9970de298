// CAST_TYPE_MAP: the twenty type names of the cast operator and their
// element types, built once on first use and read-only afterwards.
#pragma once

#include <arrow/type_fwd.h>

#include <memory>
#include <string_view>

namespace brumo::ops {

// The element type of a cast type name, or nullptr for another name.
std::shared_ptr<arrow::DataType> cast_type_map_get(std::string_view name);

}  // namespace brumo::ops
