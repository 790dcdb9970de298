// The tick-log writer: log, publish and count one table update in one
// order for all callers.
#pragma once

#include <memory>

#include "engine/host_core.h"

namespace brumo {

// A copy of df whose last column, named `name` (replacing a column of that
// name), holds base, base + 1, ... one per row.
Result<frame::DataFrame> lpt_stamp(const frame::DataFrame& df, const std::string& name, int64_t base);

Result<OmbraObj> lpt_builtin(const std::shared_ptr<HostCore>& core, Stack& stack, Args args);

}  // namespace brumo
