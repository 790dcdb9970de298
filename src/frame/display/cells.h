// The text of one element of a column, as the series and table displays
// show it. Temporal elements use the language's own calendar texts.
#pragma once

#include <arrow/type_fwd.h>

#include <cstdint>
#include <string>

namespace brumo::frame {

struct CellStyle {
  bool quote_strings = false;   // series show "text", tables show text
  size_t max_text_chars = 32;   // longer texts are cut and end in "…"
};

// "null" for a null element. `index` must be within the array.
std::string cell_text(const arrow::Array& array, int64_t index, const CellStyle& style);

}  // namespace brumo::frame
