// The native callbacks of the collection built-ins for clamping and sign,
// membership, ranges and shifts, running aggregates, reordering and
// distinct values, and the median, product and kurtosis reductions
// (registered in collection_rows.cpp).
#pragma once

#include "base/result.h"
#include "frame/kernels/collection_transforms.h"
#include "value/ombra_obj.h"

namespace brumo::coll2 {

Result<OmbraObj> clip_builtin(Args args);
Result<OmbraObj> sign_builtin(Args args);
// The sign of one value, as `sign` gives it (lists and dictionaries item
// by item).
Result<OmbraObj> sign_of(const OmbraObj& value);
// The signs of a list's items, in order; the first error ends the walk.
Result<MixedList> sign_items(const MixedList& items);

Result<OmbraObj> in_builtin(Args args);

Result<OmbraObj> range_builtin(Args args);
Result<OmbraObj> shift_builtin(Args args);

template <frame::Cumulative C>
Result<OmbraObj> cumulative_builtin(Args args);

Result<OmbraObj> reverse_builtin(Args args);
Result<OmbraObj> shuffle_builtin(Args args);
Result<OmbraObj> unique_builtin(Args args);
Result<OmbraObj> flatten_builtin(Args args);
Result<OmbraObj> transpose_builtin(Args args);
Result<OmbraObj> value_builtin(Args args);

Result<OmbraObj> median_builtin(Args args);
Result<OmbraObj> prod_builtin(Args args);
Result<OmbraObj> kurtosis_builtin(Args args);

}  // namespace brumo::coll2
