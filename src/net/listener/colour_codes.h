// Terminal colour sequences (ESC '[' digits-and-semicolons 'm') are kept out
// of error texts sent to peers, whose consoles may not render them.
#pragma once

#include <string>
#include <string_view>

namespace brumo {

std::string strip_colour_codes(std::string_view text);

}  // namespace brumo
