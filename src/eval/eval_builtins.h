// The eval, evalc and evali built-ins: data turned into evaluation.
#pragma once

#include <memory>

#include "base/result.h"
#include "value/ombra_obj.h"
#include "value/stack.h"

namespace brumo {

class HostCore;

// eval(fn_args): text run in a fresh root frame, a symbol's value (the
// caller's locals first), or a list applied as a call.
Result<OmbraObj> eval_builtin(const std::shared_ptr<HostCore>& core, Stack& stack, const OmbraObj& fn_args);

Result<OmbraObj> eval_side_effect(const std::shared_ptr<HostCore>& core, Stack& stack, Args args);
Result<OmbraObj> evalc_side_effect(const std::shared_ptr<HostCore>& core, Stack& stack, Args args);
Result<OmbraObj> evali_side_effect(const std::shared_ptr<HostCore>& core, Stack& stack, Args args);

}  // namespace brumo
