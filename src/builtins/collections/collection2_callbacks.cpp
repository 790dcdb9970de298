/*
 * Binds built-in names to the coll2 functions that run them and hands the pairs out as a span. A
 * lookup such as callback_named walks them in order and stops at the first match, so a repeated
 * name would never reach its second entry.
 */
#include "builtins/collections/collection2_builtins.h"
#include "builtins/library_callbacks.h"

namespace brumo {

std::span<const NamedCallback> collection2_callbacks() {
  using frame::Cumulative;
  // Static storage keeps the array alive after the return; the span only points at it.
  static const NamedCallback list[] = {
      {"clip", &coll2::clip_builtin},
      {"sign", &coll2::sign_builtin},
      {"in", &coll2::in_builtin},
      {"range", &coll2::range_builtin},
      {"shift", &coll2::shift_builtin},
      {"cmax", &coll2::cumulative_builtin<Cumulative::Max>},
      {"cmin", &coll2::cumulative_builtin<Cumulative::Min>},
      {"csum", &coll2::cumulative_builtin<Cumulative::Sum>},
      {"cprod", &coll2::cumulative_builtin<Cumulative::Prod>},
      {"ccount", &coll2::cumulative_builtin<Cumulative::Count>},
      {"reverse", &coll2::reverse_builtin},
      {"shuffle", &coll2::shuffle_builtin},
      {"unique", &coll2::unique_builtin},
      {"flatten", &coll2::flatten_builtin},
      {"transpose", &coll2::transpose_builtin},
      {"value", &coll2::value_builtin},
      {"median", &coll2::median_builtin},
      {"prod", &coll2::prod_builtin},
      {"kurtosis", &coll2::kurtosis_builtin},
  };
  return list;
}

}  // namespace brumo
