#include "builtins/built_in_table.h"

#include <array>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <utility>

#include "builtins/builtin_catalog.h"
#include "builtins/callback_named.h"
#include "builtins/library_callbacks.h"
#include "builtins/operators/index_builtin.h"
#include "builtins/operators/operator_callbacks.h"

namespace brumo {
namespace {

constexpr size_t kEntryCount = 213;

// A built-in whose native code has not landed yet answers with the
// engine's not-yet-implemented error naming itself. A callback is a plain
// function pointer, so each entry gets its own instantiation that knows its
// catalogue position.
template <size_t I>
Result<OmbraObj> not_yet_implemented(Args) {
  return BrumoErr::NotYetImplemented(std::string(builtin_catalog()[I].name));
}

template <size_t... I>
constexpr std::array<BuiltInFn, sizeof...(I)> pending_callbacks(std::index_sequence<I...>) {
  return {&not_yet_implemented<I>...};
}

constexpr auto kPending = pending_callbacks(std::make_index_sequence<kEntryCount>());

// Entries that refuse every call, whatever their arguments.
Result<OmbraObj> unsupported_entry(Args) { return BrumoErr::Err("Not yet implemented"); }
Result<OmbraObj> matrix_entry(Args) { return BrumoErr::Err("matrix operations are not enabled"); }

BuiltInFn callback_for(const BuiltinEntry& entry, size_t index) {
  switch (entry.module) {
    case BuiltinModule::Operator:
      if (BuiltInFn callback = callback_named(ops::operator_callbacks(), entry.name)) return callback;
      return kPending[index];
    case BuiltinModule::Unsupported: return &unsupported_entry;
    case BuiltinModule::Matrix: return &matrix_entry;
    case BuiltinModule::Index: return &index_builtin;
    default: break;
  }
  for (auto library : {&math_callbacks, &expression_callbacks, &check_callbacks, &table_callbacks,
                       &system_callbacks, &file_callbacks, &collection_callbacks,
                       &collection2_callbacks, &string_callbacks})
    if (BuiltInFn callback = callback_named(library(), entry.name)) return callback;
  return kPending[index];
}

std::unordered_map<std::string, Func> build_built_in_fns() {
  auto catalog = builtin_catalog();
  if (catalog.size() != kEntryCount) {
    std::fprintf(stderr, "built-in catalogue holds %zu entries, expected %zu\n", catalog.size(), kEntryCount);
    std::abort();
  }
  std::unordered_map<std::string, Func> table;
  table.reserve(catalog.size());
  for (size_t i = 0; i < catalog.size(); ++i) {
    const auto& entry = catalog[i];
    std::string name(entry.name);
    std::vector<std::string> params(entry.params.begin(), entry.params.end());
    size_t arity = params.size();
    table.insert_or_assign(name, Func::new_built_in(name, callback_for(entry, i), arity, std::move(params)));
  }
  return table;
}

}  // namespace

const std::unordered_map<std::string, Func>& built_in_fn_table() {
  // Built once; concurrent first users wait for the one builder.
  // Never destroyed: threads of the engine may still call built-ins while
  // the process ends.
  static const auto& table = *new std::unordered_map<std::string, Func>(build_built_in_fns());
  return table;
}

const Func* find_built_in_fn(std::string_view name) {
  const auto& table = built_in_fn_table();
  auto it = table.find(std::string(name));
  return it == table.end() ? nullptr : &it->second;
}

}  // namespace brumo
