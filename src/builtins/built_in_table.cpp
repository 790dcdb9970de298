/*
 * Joins the rows of the built-in families, and a few rows that refuse every call, into one table
 * of functions. The first call of built_in_fn_table runs build_built_in_fns; find_built_in_fn goes
 * through the same accessor, so either may come first.
 */
#include "builtins/built_in_table.h"

#include <array>
#include <span>

#include "builtins/family_rows.h"

namespace brumo {
namespace {

// Entries that refuse every call, whatever their arguments.
Result<OmbraObj> unsupported_entry(Args) { return BrumoErr::Err("Not yet implemented"); }
Result<OmbraObj> matrix_entry(Args) { return BrumoErr::Err("matrix operations are not enabled"); }

using enum BuiltinModule;

// These names stay known to the table, so a call to one can report its own error rather than an
// unknown name.
constexpr BuiltInRow kRefusedRows[] = {
    {"hash", {"n"}, &unsupported_entry, Unsupported},
    {"fail", {"fn_args", "error_msg_pattern"}, &unsupported_entry, Unsupported},
    {"rdatabase", {"database_url", "sql_query"}, &unsupported_entry, Unsupported},
    {"rexcel", {"path", "sheet_name"}, &unsupported_entry, Unsupported},
    {"wdatabase", {"database_url", "table_name", "df"}, &unsupported_entry, Unsupported},
    {"wexcel", {"path", "sheet_name", "df"}, &unsupported_entry, Unsupported},
    {"inv", {"matrix"}, &matrix_entry, Matrix},
};

std::unordered_map<std::string, Func> build_built_in_fns() {
  // Order matters: add_rows replaces an entry of the same name, so a later list wins and the
  // refused rows, being last, win over every family.
  const std::array<std::span<const BuiltInRow>, 10> lists = {
      operator_rows(), basic_rows(),  math_rows(), collection_rows(), table_rows(),
      system_rows(),   string_rows(), time_rows(), file_rows(),       kRefusedRows,
  };
  // Only a size hint to avoid rehashing; a name listed twice counts twice here but fills one
  // entry.
  size_t count = 0;
  for (auto rows : lists) count += rows.size();
  std::unordered_map<std::string, Func> table;
  table.reserve(count);
  for (auto rows : lists) add_rows(table, rows);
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
  // The map's default hash has no lookup by string_view, hence the temporary string.
  auto it = table.find(std::string(name));
  // The pointer leads into the table, which is neither changed nor destroyed after it is built, so
  // it stays good for the whole process.
  return it == table.end() ? nullptr : &it->second;
}

}  // namespace brumo
