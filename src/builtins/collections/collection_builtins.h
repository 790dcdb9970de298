// The native callbacks of the collection built-ins (registered in
// collection_rows.cpp), by topic.
#pragma once

#include "base/result.h"
#include "frame/kernels/collection_transforms.h"
#include "value/ombra_obj.h"

namespace brumo::coll {

// Reductions.
Result<OmbraObj> max_builtin(Args args);
Result<OmbraObj> min_builtin(Args args);
Result<OmbraObj> sum_builtin(Args args);
Result<OmbraObj> mean_builtin(Args args);

// The variance family by its delta degrees of freedom and root.
enum class Dispersion : uint8_t { Std0, Std1, Var0, Var1 };
template <Dispersion D>
Result<OmbraObj> dispersion_builtin(Args args);
Result<OmbraObj> skew_builtin(Args args);
Result<OmbraObj> mquantile_builtin(Args args);
Result<OmbraObj> median_builtin(Args args);
Result<OmbraObj> prod_builtin(Args args);
Result<OmbraObj> kurtosis_builtin(Args args);

// Counting, end items and the keys and values of dictionaries.
Result<OmbraObj> count_builtin(Args args);
Result<OmbraObj> first_builtin(Args args);
Result<OmbraObj> last_builtin(Args args);
Result<OmbraObj> uc_builtin(Args args);
Result<OmbraObj> key_builtin(Args args);
Result<OmbraObj> value_builtin(Args args);

// Filling nulls.
Result<OmbraObj> fill_builtin(Args args);
Result<OmbraObj> bfill_builtin(Args args);
Result<OmbraObj> interp_builtin(Args args);

// Neighbours: the next and previous items, differences, shifts.
Result<OmbraObj> next_builtin(Args args);
Result<OmbraObj> prev_builtin(Args args);
Result<OmbraObj> diff_builtin(Args args);
Result<OmbraObj> pc_builtin(Args args);
Result<OmbraObj> shift_builtin(Args args);

// Running aggregates.
template <frame::Cumulative C>
Result<OmbraObj> cumulative_builtin(Args args);

// Clamping, signs, membership and ranges.
Result<OmbraObj> clip_builtin(Args args);
Result<OmbraObj> sign_builtin(Args args);
Result<OmbraObj> in_builtin(Args args);
Result<OmbraObj> range_builtin(Args args);

// Ordering, reordering and distinct values.
Result<OmbraObj> asc_builtin(Args args);
Result<OmbraObj> desc_builtin(Args args);
Result<OmbraObj> flag_builtin(Args args);
Result<OmbraObj> reverse_builtin(Args args);
Result<OmbraObj> shuffle_builtin(Args args);
Result<OmbraObj> unique_builtin(Args args);
Result<OmbraObj> flatten_builtin(Args args);
Result<OmbraObj> transpose_builtin(Args args);

}  // namespace brumo::coll
