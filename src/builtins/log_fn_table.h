// LOG_FN: the four logging built-ins, a process-wide table of their own.
#pragma once

#include <string>
#include <unordered_map>

#include "value/func.h"

namespace brumo {

const std::unordered_map<std::string, Func>& log_fn_table();

}  // namespace brumo
