// Runs the compiled form of function bodies (compiled_fn.h) on their
// frames. A call of a user function from a compiled body binds the new
// frame and runs the callee's form directly, without the general
// application; everything the form hands to the general path (an
// operator on values that are not numbers, a node it does not compile, a
// call of anything else) takes it there for that one step.
#pragma once

#include <memory>
#include <string_view>

#include "base/result.h"
#include "eval/compiled_fn.h"
#include "value/func.h"
#include "value/ombra_obj.h"
#include "value/stack.h"

namespace brumo {

class HostCore;

// The registers past the locals that fn's frame needs for its compiled
// form; 0 when it runs on the tree walker.
size_t compiled_registers(const Func& fn);

// Runs fn's compiled form on its frame, whose parameters are bound and
// which has the form's registers: the body's value (a Return's value, else
// the last statement's), or its error.
Result<OmbraObj> run_compiled_body(const std::shared_ptr<HostCore>& core, const CompiledFn& form, const Func& fn,
                                   Stack& frame);

}  // namespace brumo
