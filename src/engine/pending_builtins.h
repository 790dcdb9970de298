// The built-in tables of the file and broker layers, as far as the engine
// copies them: every name is present, and a call reports that the built-in
// is not yet implemented until its layer provides the table.
#pragma once

#include "engine/host_core.h"

namespace brumo {

const FnTable& io_fn_table();
const FnTable& broker_fn_table();

}  // namespace brumo
