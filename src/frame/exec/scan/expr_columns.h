// The columns an expression reads, by name.
#pragma once

#include <string>
#include <vector>

#include "frame/expr/expr.h"

namespace brumo::frame {

// Adds the names an expression reads to `out` (each once); false when it
// may read columns it does not name (selectors, native column functions).
bool read_columns(const Expr& e, std::vector<std::string>& out);

}  // namespace brumo::frame
