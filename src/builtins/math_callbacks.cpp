/*
 * Supplies an empty span: no named callbacks come from here.
 */
#include "builtins/library_callbacks.h"

namespace brumo {

std::span<const NamedCallback> math_callbacks() { return {}; }

}  // namespace brumo
