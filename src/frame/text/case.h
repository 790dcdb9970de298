// Unicode default full case conversion (through ICU): one character may
// become several (the sharp s upper-cases to SS) and the capital sigma
// lower-cases to the final sigma at the end of a word.
#pragma once

#include <string>
#include <string_view>

#include "base/result.h"
#include "frame/column/series.h"

namespace brumo::frame {

enum class TextCase { Lower, Upper };

std::string convert_case(std::string_view text, TextCase to);

// Per row of a text column (symbols by their texts): a utf8 column of the
// same name, length and nulls.
Result<Series> series_convert_case(const Series& texts, TextCase to);

}  // namespace brumo::frame
