// Literal texts into values: temporal literals, float and integer vector
// literals, and the integer-or-null readers of the cast operator.
#pragma once

#include <string_view>

#include "base/result.h"
#include "value/literal_vectors.h"
#include "value/ombra_obj.h"

namespace brumo {

// ParserErr "Not a valid time, " + text (and likewise "duration" and
// "datetime"; the timestamp reader shares the datetime message, also for
// instants outside the 64-bit nanosecond range).
Result<OmbraObj> parse_time_literal(std::string_view text);       // 09:30:00.25 -> Time
Result<OmbraObj> parse_datetime_literal(std::string_view text);   // 2024.01.15T09:30:00.5 -> Datetime
Result<OmbraObj> parse_timestamp_literal(std::string_view text);  // 2024.01.15D09:30:00.5 -> Timestamp
Result<OmbraObj> parse_duration_literal(std::string_view text);   // -1D12:00:00 -> Duration

// Unnamed series, one element per white-space separated item; never fail.
OmbraObj parse_f32_vector(std::string_view text);
OmbraObj parse_f64_vector(std::string_view text);
OmbraObj vector_literal_items(std::string_view text, IntVectorType type);

// The atom of the text read as a decimal integer of the type, or Null.
OmbraObj parse_u8_or_null(std::string_view text);
OmbraObj parse_i16_or_null(std::string_view text);
OmbraObj parse_i32_or_null(std::string_view text);
OmbraObj parse_i64_or_null(std::string_view text);

}  // namespace brumo
