// Padding texts with spaces to a width counted in characters (Unicode
// scalar values), never shortening a text already that wide.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/result.h"
#include "frame/column/series.h"

namespace brumo::frame {

enum class PadSide { Start, End };  // where the spaces go

std::string pad_text(std::string_view text, uint64_t width, PadSide side);

// Per row of a text column (symbols by their texts), through the engine's
// pad kernels: a utf8 column of the same name, length and nulls. Fails
// when the padded column would not fit one array.
Result<Series> series_pad(const Series& texts, uint64_t width, PadSide side);

}  // namespace brumo::frame
