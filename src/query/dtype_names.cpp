#include "query/dtype_names.h"

#include <string>

#include "builtins/operators/cast_types.h"

namespace brumo::query {

// One table serves the cast operator and the readers, so a name means the
// same type everywhere.
Result<std::shared_ptr<arrow::DataType>> dtype_from_name(std::string_view name) {
  auto type = ops::cast_type_map_get(name);
  if (!type) return BrumoErr::EvalErr("Not supported data type '" + std::string(name) + "'");
  return type;
}

}  // namespace brumo::query
