// xasc and xdesc: a table's rows sorted by named columns, all in one
// direction, nulls first, equal keys kept in their order. A take of such
// a sort (`n # xdesc[...]`) puts only the rows it keeps in order.
#include <cstdlib>
#include <optional>

#include "builtins/operators/op_support.h"
#include "builtins/tables/shape.h"
#include "frame/column/sorted_marks.h"
#include "frame/expr/lazy_frame.h"
#include "frame/kernels/sort/sort_column.h"
#include "value/arg_type.h"

namespace brumo::tables {
namespace {

// The rows of the sort a slice keeps: a start (negative from the end) and
// a count; nothing for all of them.
struct SortSlice {
  int64_t offset = 0;
  int64_t length = 0;
};

Result<OmbraObj> sort_by_columns(Args args, bool descending, std::optional<SortSlice> slice = std::nullopt) {
  BRUMO_TRY(check_arg_types(args, {ArgType::Syms, ArgType::DataFrame}));
  BRUMO_ASSIGN_OR_RETURN(auto names, args[0].to_str_list());
  std::vector<frame::Expr> keys;
  for (const auto& name : names) keys.push_back(frame::col(std::string(name)));
  std::vector<bool> directions(keys.size(), descending);
  auto plan = frame::LazyFrame::scan(args[1].get<Kind::DataFrame>())
                  .sort(std::move(keys), std::move(directions), /*nulls_last=*/false);
  if (slice) plan = plan.slice(slice->offset, slice->length);
  auto sorted = plan.collect();
  // Unlike the other table built-ins, the sorts report the table layer's
  // failures as evaluation errors.
  if (!sorted.ok()) return BrumoErr::EvalErr(sorted.error().message());
  // The first key column is now in order, and the engine knows it (a
  // take of the sort gives new columns, unmarked as they always were).
  if (!names.empty() && !slice)
    if (auto first = sorted->column(names[0]))
      frame::mark_sorted(*first, descending ? frame::SortMark::Descending : frame::SortMark::Ascending);
  return OmbraObj::data_frame(std::move(*sorted));
}

}  // namespace

Result<OmbraObj> xasc(Args args) { return sort_by_columns(args, false); }
Result<OmbraObj> xdesc(Args args) { return sort_by_columns(args, true); }

std::optional<bool> sort_direction(const Func& fn) {
  if (!fn.is_built_in_fn || fn.part_args) return std::nullopt;
  if (fn.f == &xasc) return false;
  if (fn.f == &xdesc) return true;
  return std::nullopt;
}

std::optional<OmbraObj> take_of_sort(const OmbraObj& count, Args sort_args, bool descending) {
  // Takes longer than the table repeat it, which needs every row sorted.
  if (!ops::is_integer_atom(count) || sort_args.size() != 2) return std::nullopt;
  const auto* df = sort_args[1].get_if<Kind::DataFrame>();
  auto n = ops::expect_i64(count);
  if (df == nullptr || !n.ok() || *n == INT64_MIN || std::abs(*n) > df->height()) return std::nullopt;
  const int64_t kept = std::abs(*n);
  auto taken = sort_by_columns(sort_args, descending, SortSlice{*n < 0 ? -kept : 0, kept});
  if (!taken.ok()) return std::nullopt;
  return std::move(*taken);
}

std::optional<std::vector<std::string>> sort_columns(Args sort_args) {
  if (sort_args.size() != 2 || !check_arg_types(sort_args, {ArgType::Syms, ArgType::DataFrame}).ok())
    return std::nullopt;
  auto names = sort_args[0].to_str_list();
  if (!names.ok()) return std::nullopt;
  const auto& df = sort_args[1].get<Kind::DataFrame>();
  std::vector<std::string> columns;
  for (const auto& name : *names) {
    auto column = df.column(name);
    if (!column || !frame::sorts_by_value(*column->type())) return std::nullopt;
    columns.emplace_back(name);
  }
  return columns;
}

}  // namespace brumo::tables
