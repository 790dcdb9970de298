// The built-in tables the engine copies into every engine it builds: the
// binary value files (wbin, rbin) and the broker's, whose entries report
// that they are not yet implemented until the broker provides them.
#pragma once

#include "engine/host_core.h"

namespace brumo {

const FnTable& io_fn_table();
const FnTable& broker_fn_table();

}  // namespace brumo
