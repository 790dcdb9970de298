// The native callbacks of the operators, by the names under which the
// built-in table registers them.
#pragma once

#include <span>
#include <string_view>

#include "value/func.h"

namespace brumo::ops {

struct OperatorCallback {
  std::string_view name;
  BuiltInFn callback;
};

std::span<const OperatorCallback> operator_callbacks();

}  // namespace brumo::ops
