// Whole text files and plain file-system questions, straight through the
// operating system. Errors carry the system's text alone.
#pragma once

#include <string>

#include "base/result.h"

namespace brumo::query {

// The whole content, which must be valid UTF-8; bytes unchanged.
Result<std::string> read_text_file(const std::string& path);
// Writes the bytes as they are, creating the file; appends or replaces
// the former content. A failed write leaves the former content whole.
Status write_text_file(const std::string& path, const std::string& text, bool append);
// True when the path opens or exists but is not accessible; false when it
// or one of its directories is missing.
Result<bool> path_exists(const std::string& path);
Status delete_file(const std::string& path);

// A path text holding a NUL byte names no file; the system would cut it
// short at the NUL.
Status check_path_text(const std::string& path);

}  // namespace brumo::query
