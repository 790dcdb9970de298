/*
 * Builds and evaluates the row-wise list difference and intersection, and the range test. Both set
 * filters run through one function: the inputs are stretched to a common length, turned into plain
 * lists with one element type, and handed to `pair_rows` with a callback that filters one pair of
 * value arrays. The range test only checks its input count and leaves the comparison to its
 * kernel.
 */
#include <arrow/api.h>
#include <arrow/compute/api.h>

#include "frame/column/arrow_status.h"
#include "frame/expr/expr_set_filters.h"
#include "frame/expr/list_pairs.h"
#include "frame/kernels/series_membership.h"
#include "frame/kernels/series_ops.h"
#include "frame/symbols/symbols.h"

namespace brumo::frame {
namespace cp = arrow::compute;

Expr set_difference(Expr first, Expr second) {
  return function(kSetDifference, {std::move(first), std::move(second)});
}
Expr set_intersection(Expr first, Expr second) {
  return function(kSetIntersection, {std::move(first), std::move(second)});
}
Expr is_between(Expr value, Expr lower, Expr upper) {
  return function(kIsBetween, {std::move(value), std::move(lower), std::move(upper)}, {{"closed", std::string("both")}});
}

namespace {

// Every row's values as a list<T> array: list columns cast to the plain
// list type, any other column as one-element lists; symbols as texts.
Result<std::shared_ptr<arrow::ListArray>> row_lists(const Series& s) {
  BRUMO_ASSIGN_OR_RETURN(auto array, one_array(s));
  auto id = array->type()->id();
  if (id == arrow::Type::LIST || id == arrow::Type::LARGE_LIST || id == arrow::Type::LIST_VIEW ||
      id == arrow::Type::LARGE_LIST_VIEW || id == arrow::Type::FIXED_SIZE_LIST) {
    // The item type is chosen before the cast, so that symbols and the other string layouts all
    // end as utf8 and can be compared with each other.
    auto item = array->type()->field(0)->type();
    if (is_symbol_type(*item) || item->id() == arrow::Type::STRING_VIEW || item->id() == arrow::Type::LARGE_STRING)
      item = arrow::utf8();
    FRAME_ASSIGN_OR_RETURN(auto cast, cp::Cast(*array, arrow::list(item)));
    return std::static_pointer_cast<arrow::ListArray>(cast);
  }
  if (is_symbol_type(*array->type()) || id == arrow::Type::STRING_VIEW || id == arrow::Type::LARGE_STRING) {
    FRAME_ASSIGN_OR_RETURN(array, cp::Cast(*array, arrow::utf8()));
  }
  // Offsets 0, 1, 2, ... put each value in a list of its own: three rows need the four offsets 0,
  // 1, 2, 3. A null value thus becomes a list holding one null, not a null list.
  arrow::Int32Builder offsets;
  FRAME_RETURN_NOT_OK(offsets.Reserve(array->length() + 1));
  for (int64_t i = 0; i <= array->length(); ++i) offsets.UnsafeAppend(static_cast<int32_t>(i));
  FRAME_ASSIGN_OR_RETURN(auto offset_array, offsets.Finish());
  FRAME_ASSIGN_OR_RETURN(auto lists, arrow::ListArray::FromArrays(*offset_array, *array));
  return lists;
}

}  // namespace

Result<Evaluated> fn_set_filter(const ExprNode& n, std::vector<Evaluated>& in, const DataFrame&) {
  if (in.size() != 2) return BrumoErr::Err("'" + n.name + "' takes 2 inputs, got " + std::to_string(in.size()));
  // Any name other than the intersection's is evaluated as a difference.
  const bool keep_members = n.name == kSetIntersection;
  BRUMO_ASSIGN_OR_RETURN(const int64_t length, paired_length(in[0], in[1]));
  BRUMO_ASSIGN_OR_RETURN(auto left_full, broadcast_to(in[0], length));
  BRUMO_ASSIGN_OR_RETURN(auto right_full, broadcast_to(in[1], length));
  BRUMO_ASSIGN_OR_RETURN(auto left, row_lists(left_full));
  BRUMO_ASSIGN_OR_RETURN(auto right, row_lists(right_full));
  auto type = left->value_type();
  // `values()` is the whole child array, not cut to the list's slice, so the list's offsets still
  // index it. A cast keeps positions, so they fit the cast values as well.
  std::shared_ptr<arrow::Array> right_values = right->values();
  if (!right_values->type()->Equals(*type)) {
    FRAME_ASSIGN_OR_RETURN(right_values, cp::Cast(*right_values, type));
  }
  auto filtered = [&](std::shared_ptr<arrow::Array> a, std::shared_ptr<arrow::Array> b)
      -> Result<std::shared_ptr<arrow::Array>> {
    // MATCH lets a null in `a` equal a null in `b` and keeps the mask free of nulls, so inverting
    // it gives a plain true or false for each value. For [1, 2, 2, 3] against [2] the mask is F,
    // T, T, F: the intersection gives [2], and the difference inverts it and gives [1, 3].
    cp::SetLookupOptions options(arrow::Datum(b), cp::SetLookupOptions::MATCH);
    FRAME_ASSIGN_OR_RETURN(auto mask, cp::CallFunction("is_in", {arrow::Datum(a)}, &options));
    if (!keep_members) {
      FRAME_ASSIGN_OR_RETURN(mask, cp::CallFunction("invert", {mask}));
    }
    FRAME_ASSIGN_OR_RETURN(auto kept, cp::Filter(arrow::Datum(a), mask));
    // Arrow's unique keeps the order of first appearance.
    FRAME_ASSIGN_OR_RETURN(auto distinct, cp::Unique(kept));
    return distinct;
  };
  BRUMO_ASSIGN_OR_RETURN(auto out, pair_rows(*left, left->values(), *right, right_values, type, filtered));
  return Evaluated{Series(in[0].series.name(), out), in[0].scalar && in[1].scalar};
}

Result<Evaluated> fn_is_between(const ExprNode& n, std::vector<Evaluated>& in, const DataFrame&) {
  if (in.size() != 3) return BrumoErr::Err("'" + n.name + "' takes 3 inputs, got " + std::to_string(in.size()));
  BRUMO_ASSIGN_OR_RETURN(auto out, series_between(in[0].series, in[1].series, in[2].series));
  return Evaluated{std::move(out), in[0].scalar && in[1].scalar && in[2].scalar};
}

}  // namespace brumo::frame
