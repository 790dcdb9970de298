// .fn.select, .fn.update and .fn.delete: queries built from argument values
// rather than the query syntax, planned and answered like written queries.
#pragma once

#include <memory>

#include "base/result.h"
#include "value/ombra_obj.h"
#include "value/stack.h"

namespace brumo {

class HostCore;

// A table named by a symbol or text (a global variable, else a loaded
// partitioned table), or a table value itself.
Result<OmbraObj> resolve_query_table(const HostCore& core, const OmbraObj& table);

Result<OmbraObj> fn_select_builtin(const std::shared_ptr<HostCore>& core, Stack& stack, Args args);
Result<OmbraObj> fn_update_builtin(const std::shared_ptr<HostCore>& core, Stack& stack, Args args);
Result<OmbraObj> fn_delete_builtin(const std::shared_ptr<HostCore>& core, Stack& stack, Args args);

}  // namespace brumo
