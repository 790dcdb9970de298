// Reshaping and selection: reshape folds a flat list or series into rows,
// rotate moves items from the front to the end (or back), enlist wraps a
// value one level deeper, filter gives the positions (or keys) of true
// values, cross pairs every item of one value with every item of another.
#pragma once

#include "base/result.h"
#include "value/ombra_obj.h"

namespace brumo {

Result<OmbraObj> reshape_builtin(Args args);
Result<OmbraObj> rotate_builtin(Args args);
Result<OmbraObj> enlist_builtin(Args args);
Result<OmbraObj> filter_builtin(Args args);
Result<OmbraObj> cross_builtin(Args args);

}  // namespace brumo
