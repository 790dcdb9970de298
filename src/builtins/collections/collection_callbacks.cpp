/*
 * Binds names of reductions, counts, fills, neighbours and orderings to their coll functions, as a
 * span for lookup by name. No name here is also in collection2_callbacks(). The four variance
 * entries share one template and differ only in the Dispersion value that picks their divisor and
 * root.
 */
#include "builtins/collections/collection_builtins.h"
#include "builtins/library_callbacks.h"

namespace brumo {

std::span<const NamedCallback> collection_callbacks() {
  using namespace coll;
  static const NamedCallback list[] = {
      {"max", &max_builtin},
      {"min", &min_builtin},
      {"sum", &sum_builtin},
      {"mean", &mean_builtin},
      {"std0", &dispersion_builtin<Dispersion::Std0>},
      {"std1", &dispersion_builtin<Dispersion::Std1>},
      {"var0", &dispersion_builtin<Dispersion::Var0>},
      {"var1", &dispersion_builtin<Dispersion::Var1>},
      {"skew", &skew_builtin},
      {"mquantile", &mquantile_builtin},
      {"count", &count_builtin},
      {"first", &first_builtin},
      {"last", &last_builtin},
      {"uc", &uc_builtin},
      {"key", &key_builtin},
      {"fill", &fill_builtin},
      {"bfill", &bfill_builtin},
      {"interp", &interp_builtin},
      {"next", &next_builtin},
      {"prev", &prev_builtin},
      {"diff", &diff_builtin},
      {"pc", &pc_builtin},
      {"asc", &asc_builtin},
      {"desc", &desc_builtin},
      {"flag", &flag_builtin},
  };
  // The span views the static array, so callers may keep it without owning anything.
  return list;
}

}  // namespace brumo
