// The index built-in "@" and indexed assignment. Both are pure functions
// of their operands; they read and write no engine state.
#pragma once

#include <span>
#include <string>
#include <vector>

#include "base/result.h"
#include "frame/column/dataframe.h"
#include "value/ombra_obj.h"

namespace brumo {

// The native callback of "@" (collection, indices), for the built-in table.
Result<OmbraObj> index_builtin(Args args);

// collection @ index.
Result<OmbraObj> index_value(const OmbraObj& collection, const OmbraObj& index);

// The value an indexed assignment stores back: only dictionaries, keyed by
// the text of the first index.
Result<OmbraObj> index_assign(OmbraObj current, OmbraObj value, std::span<const OmbraObj> indices);
// The same change made to target itself: in place when its items are not
// shared with another value. On an error target is left unchanged.
Status index_assign_in_place(OmbraObj& target, OmbraObj value, std::span<const OmbraObj> indices);

// One named column as a one-column frame; several, in the order given.
Result<frame::DataFrame> select_df_column(const frame::DataFrame& df, const std::string& name);
Result<frame::DataFrame> select_df_columns(const frame::DataFrame& df, const std::vector<std::string>& names);

}  // namespace brumo
