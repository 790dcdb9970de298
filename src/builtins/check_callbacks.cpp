/*
 * Supplies an empty list, so any name lookup over it finds nothing.
 */
#include "builtins/library_callbacks.h"

namespace brumo {

std::span<const NamedCallback> check_callbacks() { return {}; }

}  // namespace brumo
