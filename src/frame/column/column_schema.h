// What `schema` tells of a column: the language's name of its element type
// and the order its values are known to be in.
#pragma once

#include <arrow/type_fwd.h>

#include <string>

#include "frame/column/series.h"

namespace brumo::frame {

// "bool", "u8".."u64", "i8".."i64", "f32", "f64", "decimal", "str",
// "date", "timestamp" (ns), "datetime" (ms), "duration", "time", "list",
// "null", "sym"; "unknown" for any other type (µs date-times among them).
std::string column_type_name(const arrow::DataType& type);

// "asc" or "desc" when the engine's own sorts marked the column so, else
// the empty text: what the engine knows, not what a scan would find.
std::string column_order(const Series& column);

}  // namespace brumo::frame
