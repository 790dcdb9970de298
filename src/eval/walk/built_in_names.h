// Whether a name in the tree, or the value it turned out to hold, is one of
// a few built-ins: the walker's shortcuts for a query over a join or a take
// of a sort apply only under the built-ins themselves.
#pragma once

#include <algorithm>
#include <initializer_list>
#include <string_view>

#include "value/eval_node.h"
#include "value/func.h"
#include "value/ombra_obj.h"

namespace brumo {

// The node is a plain name, one of these.
inline bool names_one_of(const EvalNode& node, std::initializer_list<std::string_view> names) {
  const auto* id = node.get_if<node::Id>();
  return id != nullptr && std::find(names.begin(), names.end(), id->name) != names.end();
}

// The value is one of these built-ins itself, not a projection of it.
inline bool is_built_in_of(const OmbraObj& value, std::initializer_list<std::string_view> names) {
  const auto* fn = value.get_if<Kind::Fn>();
  return fn != nullptr && *fn != nullptr && (*fn)->is_built_in_fn && !(*fn)->part_args &&
         std::find(names.begin(), names.end(), (*fn)->fn_body) != names.end();
}

}  // namespace brumo
