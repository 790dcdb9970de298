// Located reports: a message placed under the line of source that caused
// it, with a caret under the offending column.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace brumo {

// "--> name:line:col\n\n<line text>\n<spaces>^\n<message>"; the message
// alone when the offset is at or past the end of the source.
std::string render_error_report(std::string_view source, std::string_view name, size_t offset,
                                std::string_view message);

// Terminal columns a character takes: 0 for controls and combining marks,
// 2 for wide East Asian characters, 1 otherwise.
int char_display_width(uint32_t code_point);

}  // namespace brumo
