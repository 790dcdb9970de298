// `++`: atoms and series of one type join into a series, lists
// concatenate, dictionaries merge (the right wins), tables stack, and
// values of different kinds fall back to a list of their items.
#include <arrow/api.h>

#include "builtins/operators/op_support.h"
#include "builtins/operators/operators.h"
#include "frame/column/arrow_status.h"
#include "frame/column/table_append.h"
#include "frame/expr/expr.h"
#include "frame/expr/expr_ops.h"
#include "frame/kernels/series_ops.h"

namespace brumo::ops {
namespace {

// Keeps the engine's message but changes the error's type to an evaluation error.
BrumoErr df_eval_err(const BrumoErr& engine) { return BrumoErr::EvalErr(engine.message()); }

// The kinds whose length may be zero in the sense of the empty-operand rules in concat; atoms,
// Null and expressions are not among them.
bool is_collection(const OmbraObj& v) {
  switch (v.kind()) {
    case Kind::Series:
    case Kind::Matrix:
    case Kind::MixedList:
    case Kind::Dict:
    case Kind::DataFrame:
      return true;
    default: return false;
  }
}

Result<OmbraObj> append(const frame::Series& left, const frame::Series& right) {
  auto out = frame::series_append(left, right);
  if (!out.ok()) return df_eval_err(out.error());
  return OmbraObj::series(std::move(*out));
}

// Joins two values as series once concat has found their types compatible. A Null operand arrives
// as a series of Arrow's null type and is first cast to the other side's type, so Null with the
// i64 5 gives an i64 series of a missing value and 5. Two Nulls have no type to borrow and must be
// handled before this call.
Result<OmbraObj> series_road(const BinaryOpRecord& rec) {
  auto l = rec.left.to_series();
  auto r = rec.right.to_series();
  if (!l.ok() || !r.ok()) return binary_op_err(rec);
  frame::Series left = *l;
  if (left.type()->id() == arrow::Type::NA) {
    auto cast = frame::series_cast_lenient(left, r->type());
    if (!cast.ok()) return df_eval_err(cast.error());
    left = *cast;
  }
  frame::Series right = *r;
  if (right.type()->id() == arrow::Type::NA) {
    // A null on the right takes the left series' type the same way.
    auto cast = frame::series_cast_lenient(right, left.type());
    if (!cast.ok()) return df_eval_err(cast.error());
    right = *cast;
  }
  return append(left, right);
}

}  // namespace

Result<OmbraObj> concat(const OmbraObj& left, const OmbraObj& right) {
  // An expression on the right of a list is left out here, so the list can take it in as an item
  // instead of becoming a literal itself.
  if (left.is(Kind::Expr) || (right.is(Kind::Expr) && !left.is(Kind::MixedList))) {
    BRUMO_ASSIGN_OR_RETURN(auto a, left.to_lit_expr());
    BRUMO_ASSIGN_OR_RETURN(auto b, right.to_lit_expr());
    return OmbraObj::expr(frame::function(frame::expr_ops::kConcatList, {std::move(a), std::move(b)}));
  }
  BinaryOpRecord rec{",", left, right};
  if (left.is_null() && right.is_null()) return OmbraObj::list({OmbraObj::null(), OmbraObj::null()});
  const int16_t lc = type_code(left), rc = type_code(right);
  // Comparing absolute values lets codes that differ only in sign meet, so 4 and -4 take this path
  // as well as 4 and 4.
  if (lc >= -14 && lc <= 18 && (left.is_null() || right.is_null() || std::abs(lc) == std::abs(rc)))
    return series_road(rec);
  if (left.is(Kind::Series) && right.is(Kind::Series))
    return append(left.get<Kind::Series>(), right.get<Kind::Series>());
  if (left.is(Kind::DataFrame) && right.is(Kind::DataFrame)) {
    const auto& top = left.get<Kind::DataFrame>().table();
    const auto& bottom = right.get<Kind::DataFrame>().table();
    // This checks that the schemas agree and supplies the schema and row count of the result. It
    // has to succeed before the loop, which takes column i from both tables.
    auto table = arrow::ConcatenateTables({top, bottom});
    if (!table.ok()) return df_eval_err(frame::from_arrow(table.status()));
    // Small trailing chunks merge, so a table grown row by row keeps few.
    std::vector<std::shared_ptr<arrow::ChunkedArray>> columns;
    for (int i = 0; i < top->num_columns(); ++i) {
      auto column = frame::append_chunks(*top->column(i), *bottom->column(i));
      if (!column.ok()) return df_eval_err(column.error());
      columns.push_back(std::move(*column));
    }
    return OmbraObj::data_frame(frame::DataFrame(arrow::Table::Make((*table)->schema(), std::move(columns),
                                                                    (*table)->num_rows())));
  }
  if (left.is(Kind::Dict) && right.is(Kind::Dict)) {
    // Works on a copy, so the left operand keeps its entries.
    Dict out = left.get<Kind::Dict>();
    for (const auto& [key, value] : right.get<Kind::Dict>()) out.insert(key, value);
    return OmbraObj::dict(std::move(out));
  }
  if (left.is(Kind::MixedList) && right.is(Kind::MixedList)) {
    MixedList out = left.get<Kind::MixedList>();
    const auto& more = right.get<Kind::MixedList>();
    out.insert(out.end(), more.begin(), more.end());
    return OmbraObj::list(std::move(out));
  }
  // An empty side contributes nothing and the other is returned, but an atom becomes a one-element
  // series so that the result is still a collection: an empty list with 5 gives a series holding
  // 5. The same-kind cases above have already returned, and when both sides are empty the right
  // one is the result.
  if (is_collection(left) && left.len() == 0) {
    if (right.is_atom()) {
      BRUMO_ASSIGN_OR_RETURN(auto s, right.atom_to_series());
      return OmbraObj::series(std::move(s));
    }
    return right;
  }
  if (is_collection(right) && right.len() == 0) {
    if (left.is_atom()) {
      BRUMO_ASSIGN_OR_RETURN(auto s, left.atom_to_series());
      return OmbraObj::series(std::move(s));
    }
    return left;
  }
  // Different kinds have no common column type, so both sides are opened into items: the i64 1
  // with the f64 2.5 gives a list of two that keeps each item's kind.
  auto a = left.to_items();
  auto b = right.to_items();
  if (!a.ok() || !b.ok()) return binary_op_err(rec);
  MixedList out = std::move(*a);
  out.insert(out.end(), std::make_move_iterator(b->begin()), std::make_move_iterator(b->end()));
  return OmbraObj::list(std::move(out));
}

}  // namespace brumo::ops
