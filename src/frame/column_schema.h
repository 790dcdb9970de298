// What `schema` tells of a column: the language's name of its element type
// and the order its values are known to be in.
#pragma once

#include <arrow/type_fwd.h>

#include <string>

#include "frame/series.h"

namespace brumo::frame {

// "bool", "u8".."u64", "i8".."i64", "f32", "f64", "decimal", "str",
// "date", "timestamp" (ns), "datetime" (ms), "duration", "time", "list",
// "null", "sym"; "unknown" for any other type (µs date-times among them).
std::string column_type_name(const arrow::DataType& type);

// "asc" when the column's values never go down, "desc" when they never go
// up (a column of one repeated value is "asc"), else the empty text.
// Columns holding nulls, and types without an order of their own, are "".
// The engine keeps no sorted marks, so the values themselves are looked at.
std::string column_order(const Series& column);

}  // namespace brumo::frame
