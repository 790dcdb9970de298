// BUILT_IN_FN: the process-wide table of the plain built-in functions, name
// to function value, built once on first use and read-only afterwards.
// Engines copy its entries into their variables at construction.
#pragma once

#include <string>
#include <string_view>
#include <unordered_map>

#include "value/func.h"

namespace brumo {

// The table; the first call (from any thread) builds it, others wait.
const std::unordered_map<std::string, Func>& built_in_fn_table();

// One entry, or nullptr for a name the table does not hold.
const Func* find_built_in_fn(std::string_view name);

}  // namespace brumo
