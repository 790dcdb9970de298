// The value printer and conversions as the evaluator and the engine use
// them. Each forwards to one place so that the evaluator does not depend on
// how the value layer arranges them; the fallbacks here cover atoms, lists,
// dictionaries, series and tables with the language's own texts.
#pragma once

#include <string>

#include "base/result.h"
#include "frame/column/series.h"
#include "frame/expr/expr.h"
#include "value/ombra_obj.h"

namespace brumo {

// The display text of a value (strings in double quotes, symbols behind a
// backquote, null as "0n", lists and dictionaries in their layouts).
std::string display_text(const OmbraObj& value);
// The one-line summary of a value for listings.
std::string summary_text(const OmbraObj& value);

// An atom as a one-element series with the empty name; a series as itself;
// anything else MismatchedTypeErr("series", type name).
Result<frame::Series> value_to_series(const OmbraObj& value);
// A value as a literal column expression; UnsupportedQueryValueTypeErr for
// kinds without a literal form.
Result<frame::Expr> value_to_lit_expr(const OmbraObj& value);
// A non-empty list of atoms of one type code as a series, else EvalErr
// "Not a unified data type mixed list, '{}'".
Result<frame::Series> list_to_series(const MixedList& items);
// A list literal's value: a series when its items are atoms of one kind,
// else the list itself.
OmbraObj list_literal_value(MixedList items);
// A value as a list of items (atoms one by one for a series).
Result<MixedList> value_to_items(const OmbraObj& value);

}  // namespace brumo
