// The text forms of values: the printer (OmbraObj::fmt), the one-line
// summaries of collection items (OmbraObj::summary) and the debug form
// (OmbraObj::fmt_debug) are members of OmbraObj; this header adds the call
// text written in the syntax of a source.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "value/lang.h"

namespace brumo {

// Tarvik: f[1; `a]   Brumo: f(1, `a)
std::string format_call(Lang lang, std::string_view name, const std::vector<std::string>& args);

}  // namespace brumo
