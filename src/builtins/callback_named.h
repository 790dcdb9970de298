// The callback a list of (name, callback) pairs gives a name.
#pragma once

#include <string_view>

#include "value/func.h"

namespace brumo {

// Null when the list does not name it.
template <typename Callbacks>
BuiltInFn callback_named(const Callbacks& callbacks, std::string_view name) {
  for (const auto& entry : callbacks)
    if (entry.name == name) return entry.callback;
  return nullptr;
}

}  // namespace brumo
