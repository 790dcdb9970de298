// The names, parameter names and providing modules of the plain built-in
// functions. The callbacks are attached where the table is built; this list is
// the one place that fixes what source text, Python callers and peers see.
#pragma once

#include <cstddef>
#include <span>
#include <string_view>

namespace brumo {

enum class BuiltinModule { Operator, Index, Basic, Math, Collection, Df, Sys, Str, Temporal, Io, Unsupported, Matrix };

struct BuiltinEntry {
  std::string_view name;
  std::span<const std::string_view> params;
  BuiltinModule module;
};

// All 213 entries, in a fixed order.
std::span<const BuiltinEntry> builtin_catalog();

}  // namespace brumo
