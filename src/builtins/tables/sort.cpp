// xasc and xdesc: a table's rows sorted by named columns, all in one
// direction, nulls first, equal keys kept in their order.
#include "builtins/tables/shape.h"
#include "frame/column/sorted_marks.h"
#include "frame/expr/lazy_frame.h"
#include "value/arg_type.h"

namespace brumo::tables {
namespace {

Result<OmbraObj> sort_by_columns(Args args, bool descending) {
  BRUMO_TRY(check_arg_types(args, {ArgType::Syms, ArgType::DataFrame}));
  BRUMO_ASSIGN_OR_RETURN(auto names, args[0].to_str_list());
  std::vector<frame::Expr> keys;
  for (const auto& name : names) keys.push_back(frame::col(std::string(name)));
  std::vector<bool> directions(keys.size(), descending);
  auto sorted = frame::LazyFrame::scan(args[1].get<Kind::DataFrame>())
                    .sort(std::move(keys), std::move(directions), /*nulls_last=*/false)
                    .collect();
  // Unlike the other table built-ins, the sorts report the table layer's
  // failures as evaluation errors.
  if (!sorted.ok()) return BrumoErr::EvalErr(sorted.error().message());
  // The first key column is now in order, and the engine knows it.
  if (!names.empty())
    if (auto first = sorted->column(names[0]))
      frame::mark_sorted(*first, descending ? frame::SortMark::Descending : frame::SortMark::Ascending);
  return OmbraObj::data_frame(std::move(*sorted));
}

}  // namespace

Result<OmbraObj> xasc(Args args) { return sort_by_columns(args, false); }
Result<OmbraObj> xdesc(Args args) { return sort_by_columns(args, true); }

}  // namespace brumo::tables
