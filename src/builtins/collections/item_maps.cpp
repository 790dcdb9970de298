// The item maps bound to the operators that own them.
#include "builtins/collections/item_maps.h"

#include "builtins/operators/operators.h"

namespace brumo::kernels {

// The wrappers hand one operator each to the header's templates and fix which side the atom stands
// on. Atom 3 over the items 1 and 5 calls gt(3, 1) and then gt(3, 5); gt_items_atom calls gt(1, 3)
// and then gt(5, 3).
Result<MixedList> gt_atom_items(const OmbraObj& atom, const MixedList& items) {
  return map_atom_items(atom, items, ops::gt);
}
Result<MixedList> gt_items_atom(const MixedList& items, const OmbraObj& atom) {
  return map_items_atom(items, atom, ops::gt);
}
Result<MixedList> lt_atom_items(const OmbraObj& atom, const MixedList& items) {
  return map_atom_items(atom, items, ops::lt);
}
Result<MixedList> lt_items_atom(const MixedList& items, const OmbraObj& atom) {
  return map_items_atom(items, atom, ops::lt);
}
Result<MixedList> not_items(const MixedList& items) { return map_items(items, ops::logical_not); }
// The type operand takes the atom's place, so it is the left argument of each cast call.
Result<MixedList> cast_items(const OmbraObj& type_operand, const MixedList& items) {
  return map_atom_items(type_operand, items, ops::cast);
}

}  // namespace brumo::kernels
