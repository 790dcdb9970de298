// Conversions between values and the frame layer's series, expressions and
// keys. The conversions of one value are members of OmbraObj (to_series,
// to_items, to_str_list, to_par_values, to_lit_expr, ...); the ones over
// lists and series are declared here.
#pragma once

#include <arrow/type_fwd.h>

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "frame/column/series.h"
#include "value/ombra_obj.h"

namespace brumo {

// A list of atoms of one kind as a series of that kind (symbols over the
// shared category set). Refused with EvalErr "Not a unified data type mixed
// list, '{}'" for anything else, an empty list included.
Result<frame::Series> mixed_list_to_series(const OmbraObj& value);

// The texts of String and Symbol items, stopping at the first other item
// (MismatchedTypeErr "sym | syms" with its type name).
Result<std::vector<std::string_view>> str_items(const MixedList& items);

// Items of texts or nulls as optional owned texts; any other item is
// refused like in str_items.
Result<std::vector<std::optional<std::string>>> opt_str_items(const MixedList& items);

// A datetime series relabelled to another zone (none: no zone) with the
// same stored instants; any other series unchanged.
frame::Series relabel_time_zone(const frame::Series& series, const std::optional<std::string>& zone);

// The typed Arrow scalar of an atom (a string scalar for a Symbol, the null
// scalar for Null); nullptr for a value that is not an atom or Null.
std::shared_ptr<arrow::Scalar> atom_scalar(const OmbraObj& value);

}  // namespace brumo
