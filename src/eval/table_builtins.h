// The table, source and process built-ins that need more than one engine
// call: insert and upsert (on a table variable or on a table value),
// import and exit.
#pragma once

#include <memory>

#include "base/result.h"
#include "value/ombra_obj.h"
#include "value/stack.h"

namespace brumo {

class HostCore;

#define BRUMO_TABLE_BUILTIN(name) \
  Result<OmbraObj> name(const std::shared_ptr<HostCore>& core, Stack& stack, Args args)

BRUMO_TABLE_BUILTIN(upsert_builtin);
BRUMO_TABLE_BUILTIN(insert_builtin);
BRUMO_TABLE_BUILTIN(import_builtin);
BRUMO_TABLE_BUILTIN(exit_builtin);

#undef BRUMO_TABLE_BUILTIN

}  // namespace brumo
