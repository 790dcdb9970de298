// Built-ins that build query column expressions out of language values:
// col, lit, as, when, fby and union.
#pragma once

#include <vector>

#include "base/result.h"
#include "frame/expr/expr.h"
#include "value/ombra_obj.h"

namespace brumo {

// Each item as a literal expression (expressions as they are), in order;
// the first item that has no expression form gives its error.
Result<std::vector<frame::Expr>> items_to_lit_exprs(const MixedList& items);

Result<OmbraObj> col_builtin(Args args);
Result<OmbraObj> lit_builtin(Args args);
Result<OmbraObj> as_builtin(Args args);
Result<OmbraObj> when_builtin(Args args);
Result<OmbraObj> fby_builtin(Args args);
Result<OmbraObj> union_builtin(Args args);

}  // namespace brumo
