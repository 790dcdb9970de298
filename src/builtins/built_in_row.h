// BuiltInRow: a built-in as its registration row gives it: the name source
// text calls it by, its parameter names (as many as its arity), its native
// callback and the module that provides it. Each family declares its rows
// in its own file; the process-wide tables are made from those lists.
#pragma once

#include <array>
#include <cstddef>
#include <initializer_list>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "value/func.h"

namespace brumo {

enum class BuiltinModule {
  Operator, Index, Basic, Math, Collection, Df, Sys, Str, Temporal, Io, Unsupported, Matrix,
  // The tables of the built-ins that reach the engine, the broker and the logger.
  SideEffect, Broker, Logger,
};

// The parameter names of a row, written in place as a braced list.
class ParamNames {
 public:
  static constexpr size_t kMax = 8;

  constexpr ParamNames(std::initializer_list<std::string_view> names) : count_(names.size()) {
    size_t i = 0;
    for (std::string_view name : names) names_[i++] = name;
  }

  constexpr size_t size() const { return count_; }
  std::vector<std::string> to_vector() const { return {names_.begin(), names_.begin() + count_}; }

 private:
  std::array<std::string_view, kMax> names_{};
  size_t count_;
};

// A plain callback sees only its arguments; a side-effect callback also the
// engine and the caller's stack.
struct RowCallback {
  constexpr RowCallback(BuiltInFn f) : plain(f) {}
  constexpr RowCallback(SideEffectFn f) : side_effect(f) {}
  BuiltInFn plain = nullptr;
  SideEffectFn side_effect = nullptr;
};

struct BuiltInRow {
  std::string_view name;
  ParamNames params;
  RowCallback callback;
  BuiltinModule module;
  // The function's own name text where it is not the name it is registered
  // under (one side-effect row).
  std::string_view fn_name = {};
};

// The function value a row describes.
Func row_fn(const BuiltInRow& row);

// Enters the rows into the table in order, each under its name; a row
// replaces an entry of the same name.
void add_rows(std::unordered_map<std::string, Func>& table, std::span<const BuiltInRow> rows);

// A table of the rows alone.
std::unordered_map<std::string, Func> fn_table(std::span<const BuiltInRow> rows);

}  // namespace brumo
