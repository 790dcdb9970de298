// like and match: regular expressions over strings, symbols, their series
// and query columns.
#pragma once

#include "base/result.h"
#include "value/ombra_obj.h"

namespace brumo {

// like(strings, pattern): whether the pattern is found.
Result<OmbraObj> like_builtin(Args args);
// match(strings, pattern): how many times it matches.
Result<OmbraObj> match_builtin(Args args);

}  // namespace brumo
