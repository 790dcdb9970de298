/*
 * Supplies an empty expression callback list, so it contributes no names.
 */
#include "builtins/library_callbacks.h"

namespace brumo {

std::span<const NamedCallback> expression_callbacks() { return {}; }

}  // namespace brumo
