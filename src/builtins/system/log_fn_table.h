// LOG_FN: the four logging built-ins, a process-wide table of their own.
#pragma once

#include <string>
#include <unordered_map>
#include <vector>

#include "value/func.h"

namespace brumo {

const std::unordered_map<std::string, Func>& log_fn_table();

// The text a logging built-in writes for its argument: a String's own
// text; a list's items (Strings as they are, others by their display
// form) joined by single spaces; any other value's display form.
std::string log_message(const OmbraObj& message);
std::vector<std::string> log_message_parts(const MixedList& items);

}  // namespace brumo
