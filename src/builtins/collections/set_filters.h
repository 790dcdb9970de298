// Set filters and range tests: differ keeps the items of its first argument
// that are not members of its second, intersect those that are (order and
// duplicates kept: filters, not set operations); within tests values
// against a closed range. On query columns they build the row-wise list set
// operations and the engine's is-between test.
#pragma once

#include "base/result.h"
#include "value/ombra_obj.h"

namespace brumo {

Result<OmbraObj> differ_builtin(Args args);
Result<OmbraObj> intersect_builtin(Args args);
Result<OmbraObj> within_builtin(Args args);

}  // namespace brumo
