// The arithmetic and comparison operators on two numeric atoms, done in
// place by the evaluator: the same results as the built-in callbacks give,
// without their general dispatch. Anything else goes the ordinary way.
#pragma once

#include <optional>

#include "value/func.h"
#include "value/ombra_obj.h"

namespace brumo {

// The value of fn applied to a and b when fn is the unchanged built-in
// `+`, `-`, `<`, `>` or `=` and both are I64 or F64 atoms; nothing
// otherwise.
std::optional<OmbraObj> scalar_binary(const Func& fn, const OmbraObj& a, const OmbraObj& b);

}  // namespace brumo
