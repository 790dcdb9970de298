// Item maps: a function applied to every item (or item pair) of a mixed
// list, in order, one result per item. The first error ends the walk and is
// returned unchanged; items after it are never visited and nothing partial
// is returned. An empty list gives an empty result without a call.
//
// The function is any callable returning Result<OmbraObj>: a built-in's
// own entry, a lambda capturing constants, or an operator.
#pragma once

#include <algorithm>
#include <utility>

#include "base/result.h"
#include "value/ombra_obj.h"

namespace brumo::kernels {

// f(item) per item.
template <typename F>
Result<MixedList> map_items(const MixedList& items, F&& f) {
  MixedList out;
  out.reserve(items.size());
  for (const auto& item : items) {
    BRUMO_ASSIGN_OR_RETURN(auto r, f(item));
    out.push_back(std::move(r));
  }
  return out;
}

// f(value) per entry, keys kept in their order.
template <typename F>
Result<Dict> map_dict_values(const Dict& dict, F&& f) {
  Dict out;
  for (const auto& [key, value] : dict) {
    BRUMO_ASSIGN_OR_RETURN(auto r, f(value));
    out.insert(key, std::move(r));
  }
  return out;
}

// f(atom, item) per item: the atom keeps its left side.
template <typename F>
Result<MixedList> map_atom_items(const OmbraObj& atom, const MixedList& items, F&& f) {
  return map_items(items, [&](const OmbraObj& item) { return f(atom, item); });
}

// f(item, atom) per item.
template <typename F>
Result<MixedList> map_items_atom(const MixedList& items, const OmbraObj& atom, F&& f) {
  return map_items(items, [&](const OmbraObj& item) { return f(item, atom); });
}

// f(left[i], right[i]) up to the shorter length; owners compare the
// lengths first.
template <typename F>
Result<MixedList> map_item_pairs(const MixedList& left, const MixedList& right, F&& f) {
  const size_t n = std::min(left.size(), right.size());
  MixedList out;
  out.reserve(n);
  for (size_t i = 0; i < n; ++i) {
    BRUMO_ASSIGN_OR_RETURN(auto r, f(left[i], right[i]));
    out.push_back(std::move(r));
  }
  return out;
}

// The operators' own maps over a list.
Result<MixedList> gt_atom_items(const OmbraObj& atom, const MixedList& items);
Result<MixedList> gt_items_atom(const MixedList& items, const OmbraObj& atom);
Result<MixedList> lt_atom_items(const OmbraObj& atom, const MixedList& items);
Result<MixedList> lt_items_atom(const MixedList& items, const OmbraObj& atom);
Result<MixedList> not_items(const MixedList& items);
Result<MixedList> cast_items(const OmbraObj& type_operand, const MixedList& items);

}  // namespace brumo::kernels
