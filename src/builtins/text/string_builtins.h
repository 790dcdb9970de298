// The string built-ins: trimming whitespace, case conversion, padding,
// regular-expression replacement and joining two texts with a separator.
// Each keeps the shape of its text argument and, given a query column,
// returns the matching column expression.
#pragma once

#include "base/result.h"
#include "value/func.h"
#include "value/ombra_obj.h"

namespace brumo {

Result<OmbraObj> trim_builtin(Args args);
Result<OmbraObj> trims_builtin(Args args);
Result<OmbraObj> trime_builtin(Args args);
Result<OmbraObj> lowercase_builtin(Args args);
Result<OmbraObj> uppercase_builtin(Args args);
Result<OmbraObj> pad_builtin(Args args);
Result<OmbraObj> replace_builtin(Args args);
Result<OmbraObj> concat_builtin(Args args);
// Whether fn is the unchanged built-in concat, called with all three
// arguments.
bool is_concat_texts_builtin(const Func& fn);
// concat(sep, left, right) of texts whose caller gives up its arguments:
// left's text grown where it lies, so that a text built up in a loop
// (s: concat(""; s; "ab")) is not copied whole on every pass. True with
// the joined text in args[1]; false, with nothing changed, when the
// ordinary call is needed (a symbol on the left, a series, a column).
bool concat_texts_in_place(OmbraObj* args);
Result<OmbraObj> join_builtin(Args args);
Result<OmbraObj> split_builtin(Args args);

}  // namespace brumo
