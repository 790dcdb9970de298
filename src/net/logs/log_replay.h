// Helpers of the replay built-ins (replay, replay_q), which apply a message
// log or a q message log to the engine again.
#pragma once

#include <memory>

#include "engine/host_core.h"
#include "eval/handle_builtins.h"

namespace brumo {

// The table name of a q update message (a general list of the function
// name, the table name and the data) read from its raw bytes.
Result<std::string> parse_update_message(std::span<const uint8_t> bytes);

// The texts of a table-name argument: a symbol or string, a list or series
// of them, or null for none.
Result<std::vector<std::string>> table_name_list(const OmbraObj& value);

}  // namespace brumo
