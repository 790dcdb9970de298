// `asc`, `desc` and `flag`: sorting series and reading the order the
// engine knows them to be in.
#include "builtins/collections/collection_builtins.h"
#include "frame/column/sorted_marks.h"
#include "frame/expr/expr.h"
#include "frame/kernels/collection_kernels.h"
#include "value/arg_type.h"

namespace brumo::coll {
namespace {

// An expression gets a sort node with its options spelled out: nulls come first in both
// directions, and equal items may change their relative order. A series is sorted at once and then
// marked with the direction used. That mark is what flag_builtin reads back, as a symbol for a
// series or as a dictionary from column name to symbol for a data frame.
Result<OmbraObj> sort_one(const char* name, Args args, bool descending) {
  const OmbraObj& arg = args[0];
  if (arg.is(Kind::Expr)) {
    BRUMO_ASSIGN_OR_RETURN(auto e, arg.to_lit_expr());
    return OmbraObj::expr(frame::function("sort", {std::move(e)},
                                          {{"descending", descending},
                                           {"nulls_last", false},
                                           {"multithreaded", true},
                                           {"maintain_order", false}}));
  }
  BRUMO_TRY(check_arg_types(args, {ArgType::Series}));
  auto out = frame::series_sorted(arg.get<Kind::Series>(), descending);
  if (!out.ok()) return BrumoErr::UnsupportedUnaryOpErr(name, type_name(arg));
  // The mark goes on the sorted result, not the argument, and must follow the same flag as the
  // sort; otherwise `flag` would report an order the items are not in.
  frame::mark_sorted(*out, descending ? frame::SortMark::Descending : frame::SortMark::Ascending);
  return OmbraObj::series(std::move(*out));
}

OmbraObj mark_symbol(frame::SortMark mark) {
  switch (mark) {
    case frame::SortMark::Ascending: return OmbraObj::symbol("asc");
    case frame::SortMark::Descending: return OmbraObj::symbol("desc");
    default: return OmbraObj::symbol("");
  }
}

}  // namespace

Result<OmbraObj> asc_builtin(Args args) { return sort_one("asc", args, false); }
Result<OmbraObj> desc_builtin(Args args) { return sort_one("desc", args, true); }

Result<OmbraObj> flag_builtin(Args args) {
  BRUMO_TRY(check_arg_types(args, {ArgType::DataFrameSeries}));
  // The type check lets through only a series or a data frame, so whatever is not a series here
  // can be read as a data frame.
  if (auto* s = args[0].get_if<Kind::Series>()) return mark_symbol(frame::sorted_mark(*s));
  Dict flags;
  for (const auto& column : args[0].get<Kind::DataFrame>().columns())
    flags.insert(column.name(), mark_symbol(frame::sorted_mark(column)));
  return OmbraObj::dict(std::move(flags));
}

}  // namespace brumo::coll
