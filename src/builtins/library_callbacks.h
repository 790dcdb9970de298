// The native callbacks of the built-in libraries, each library one list of
// (name, callback) pairs under the names the built-in catalogue gives. A
// catalogue entry that no list names answers "Not yet implemented".
#pragma once

#include <span>
#include <string_view>

#include "value/func.h"

namespace brumo {

struct NamedCallback {
  std::string_view name;
  BuiltInFn callback;
};

// Unary and binary math, reductions, moving and weighted statistics.
std::span<const NamedCallback> math_callbacks();
// Column expressions and bucketing.
std::span<const NamedCallback> expression_callbacks();
// Checks and display.
std::span<const NamedCallback> check_callbacks();
// Table shape: columns, schema, stacking, exploding, renaming.
std::span<const NamedCallback> table_callbacks();
// The operating system, the process and the clock.
std::span<const NamedCallback> system_callbacks();
// Files: parquet, CSV, JSON, text, partitioned databases.
std::span<const NamedCallback> file_callbacks();
// Collections: reductions, statistics, counting, filling, neighbours, order.
std::span<const NamedCallback> collection_callbacks();
// Collections: sign, clip, membership, ranges, running and distinct values.
std::span<const NamedCallback> collection2_callbacks();
// Strings, set filters and reshaping.
std::span<const NamedCallback> string_callbacks();

}  // namespace brumo
