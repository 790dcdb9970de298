// The registration rows of the plain built-ins, a list per module in the
// order the built-in table enters them. Each list is declared in the file
// of the family that provides its callbacks.
#pragma once

#include <span>

#include "builtins/built_in_row.h"

namespace brumo {

// The operators under their symbols, then `@` (operators/operator_rows.cpp).
std::span<const BuiltInRow> operator_rows();
// Matching, bucketing, expression builders, checks and the statistics
// that take two arguments (basic_rows.cpp).
std::span<const BuiltInRow> basic_rows();
// Float functions, rounding, moving and exponential statistics (math/math_rows.cpp).
std::span<const BuiltInRow> math_rows();
// Reductions, running values, membership, ranges, filling, order (collections/collection_rows.cpp).
std::span<const BuiltInRow> collection_rows();
// Joins and the shape of tables (tables/table_rows.cpp).
std::span<const BuiltInRow> table_rows();
// The operating system and the process (system/system_rows.cpp).
std::span<const BuiltInRow> system_rows();
// Strings (text/string_rows.cpp).
std::span<const BuiltInRow> string_rows();
// Clocks and time zones (time/time_rows.cpp).
std::span<const BuiltInRow> time_rows();
// Files: parquet, CSV, JSON, text, partitioned databases (system/file_callbacks.cpp).
std::span<const BuiltInRow> file_rows();

}  // namespace brumo
