/*
 * Turns registration rows into Func values and collects them in tables by name. fn_table starts
 * from an empty table and add_rows fills it, asking row_fn for each value.
 */
#include "builtins/built_in_row.h"

namespace brumo {

Func row_fn(const BuiltInRow& row) {
  std::string name(row.fn_name.empty() ? row.name : row.fn_name);
  std::vector<std::string> params = row.params.to_vector();
  // Taken before params is moved into the Func: condition, then, else gives 3.
  const size_t arity = params.size();
  if (row.callback.side_effect != nullptr)
    return Func::new_side_effect(std::move(name), row.callback.side_effect, arity, std::move(params));
  return Func::new_built_in(std::move(name), row.callback.plain, arity, std::move(params));
}

void add_rows(std::unordered_map<std::string, Func>& table, std::span<const BuiltInRow> rows) {
  // The key is row.name even where fn_name gives the function another name.
  for (const BuiltInRow& row : rows) table.insert_or_assign(std::string(row.name), row_fn(row));
}

std::unordered_map<std::string, Func> fn_table(std::span<const BuiltInRow> rows) {
  std::unordered_map<std::string, Func> table;
  add_rows(table, rows);
  return table;
}

}  // namespace brumo
