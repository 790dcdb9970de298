// UTF-8 checks for texts that arrive from peers, files and readers.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace brumo {

// Length of the valid UTF-8 sequence at the start of s (1 to 4), or 0 when
// s starts with none (empty s included).
size_t utf8_sequence_len(std::string_view s);

bool is_valid_utf8(std::string_view s);

// The text with each invalid sequence replaced by U+FFFD.
std::string utf8_lossy(std::string_view s);

}  // namespace brumo
