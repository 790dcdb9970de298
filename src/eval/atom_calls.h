// Calls on atoms worked out in place by the evaluator: a pure built-in
// applied to plain atoms, and a list or dictionary read by one index. Each
// gives the same value the ordinary call would, or no plain value, after
// which the ordinary call runs; as these have no effects, running it anew
// repeats nothing.
#pragma once

#include <cstddef>

#include "value/func.h"
#include "value/ombra_obj.h"

namespace brumo {

// The native callback of fn when fn is an unchanged built-in whose result
// depends on its arguments alone (no engine state, randomness or output)
// and whose ordinary call hands its arguments straight to that callback;
// nullptr otherwise.
BuiltInFn pure_atom_callback(const Func& fn);

// callback applied to count plain arguments; no plain value when it fails
// or gives anything but a plain value.
OmbraObj::Plain call_on_plain(BuiltInFn callback, const OmbraObj::Plain* args, size_t count);

// The item a list or dictionary applied to one argument gives, where it
// lies (a Null that lives for good when there is no such item); nullptr
// when the ordinary application must work it out.
const OmbraObj* item_in_place(const OmbraObj& target, const OmbraObj& index);

// The item a list or dictionary applied to one argument gives, when the
// item is plain; no plain value otherwise.
inline OmbraObj::Plain plain_item(const OmbraObj& target, const OmbraObj& index) {
  const OmbraObj* item = item_in_place(target, index);
  return item != nullptr ? item->plain() : OmbraObj::no_plain();
}

// callback applied to one argument of any kind; no plain value when it
// fails or gives anything but a plain value.
OmbraObj::Plain call_on_one(BuiltInFn callback, const OmbraObj& arg);

// Whether a value is a collection that plain_item reads.
inline bool item_collection(const OmbraObj& value) { return value.is(Kind::MixedList) || value.is(Kind::Dict); }

}  // namespace brumo
