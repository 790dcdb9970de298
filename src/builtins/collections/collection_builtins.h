// The native callbacks of the collection built-ins (registered in
// collection_rows.cpp): reductions, dispersion, counting and end
// items, null filling, neighbours and ordering.
#pragma once

#include "base/result.h"
#include "value/ombra_obj.h"

namespace brumo::coll {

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

Result<OmbraObj> count_builtin(Args args);
Result<OmbraObj> first_builtin(Args args);
Result<OmbraObj> last_builtin(Args args);
Result<OmbraObj> uc_builtin(Args args);
Result<OmbraObj> key_builtin(Args args);

Result<OmbraObj> fill_builtin(Args args);
Result<OmbraObj> bfill_builtin(Args args);
Result<OmbraObj> interp_builtin(Args args);

Result<OmbraObj> next_builtin(Args args);
Result<OmbraObj> prev_builtin(Args args);
Result<OmbraObj> diff_builtin(Args args);
Result<OmbraObj> pc_builtin(Args args);

Result<OmbraObj> asc_builtin(Args args);
Result<OmbraObj> desc_builtin(Args args);
Result<OmbraObj> flag_builtin(Args args);

}  // namespace brumo::coll
