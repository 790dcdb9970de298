// LocalLayout: the numbering of one user function's local variables, made
// once when the function is made: its parameters, then every name its body
// assigns or binds. Nodes of the body that name one of them are given its
// number, so a call finds them by position instead of by name.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "value/eval_node.h"

namespace brumo {

struct LocalLayout {
  static constexpr uint32_t kNone = UINT32_MAX;

  // Never reused by another numbering, so a node's slot can't be mistaken
  // for one of a later function's.
  uint64_t id = 0;
  std::vector<std::string> names;
  // The slot of each parameter in order (two parameters of one name share).
  std::vector<uint32_t> param_slots;

  uint32_t find(std::string_view name) const {
    for (size_t i = 0; i < names.size(); ++i)
      if (names[i] == name) return static_cast<uint32_t>(i);
    return kNone;
  }
};

// Numbers the locals of a body with these parameters and marks its nodes.
// Function literals inside the body are values with numberings of their
// own and are left alone. Walks the tree in a loop, however long a chain.
std::shared_ptr<const LocalLayout> number_locals(NodeList& body, const std::vector<std::string>& params);

}  // namespace brumo
