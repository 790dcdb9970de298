// The built-in tables the engine copies into every engine it builds: the
// binary value files (wbin, rbin) and the broker's.
#pragma once

#include "engine/host_core.h"

namespace brumo {

const FnTable& io_fn_table();
const FnTable& broker_fn_table();

// The message-log checks of the broker table (bodies in net/logs/log_file.cpp):
// the frame count of a log; the first repairs a torn tail of a plain log,
// the second never changes the file.
Result<OmbraObj> validate_seq_builtin(Args args);
Result<OmbraObj> validate_seq_strict_builtin(Args args);

}  // namespace brumo
