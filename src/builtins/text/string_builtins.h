// The string built-ins: trimming whitespace, case conversion, padding,
// regular-expression replacement and joining two texts with a separator.
// Each keeps the shape of its text argument and, given a query column,
// returns the matching column expression.
#pragma once

#include "base/result.h"
#include "value/ombra_obj.h"

namespace brumo {

Result<OmbraObj> trim_builtin(Args args);
Result<OmbraObj> trims_builtin(Args args);
Result<OmbraObj> trime_builtin(Args args);
Result<OmbraObj> lowercase_builtin(Args args);
Result<OmbraObj> uppercase_builtin(Args args);
Result<OmbraObj> pad_builtin(Args args);
Result<OmbraObj> replace_builtin(Args args);
Result<OmbraObj> concat_builtin(Args args);
Result<OmbraObj> join_builtin(Args args);
Result<OmbraObj> split_builtin(Args args);

}  // namespace brumo
