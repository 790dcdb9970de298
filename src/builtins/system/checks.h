// Checks and display: `show` prints a value and passes it on, `type` names
// a value's type, `equal` and `assert` give Null when they hold and fail
// the evaluation with a descriptive error otherwise. Every kind of value is
// accepted.
#pragma once

#include "base/result.h"
#include "value/ombra_obj.h"

namespace brumo {

Result<OmbraObj> show_builtin(Args args);
Result<OmbraObj> type_builtin(Args args);
Result<OmbraObj> equal_builtin(Args args);
Result<OmbraObj> assert_builtin(Args args);

}  // namespace brumo
