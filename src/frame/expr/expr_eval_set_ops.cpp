/*
 * Builds and evaluates the row-wise union of two list columns. Both inputs are stretched to one
 * length, brought to the plain list layout and cast to a shared element type; `pair_rows` then
 * applies a callback that joins and deduplicates one pair of value arrays. A column that is not a
 * list is refused here, not treated as one-element lists.
 */
#include <arrow/api.h>
#include <arrow/compute/api.h>

#include "frame/column/arrow_status.h"
#include "frame/display/dtype_display.h"
#include "frame/expr/expr_eval_set_ops.h"
#include "frame/expr/expr_set_ops.h"
#include "frame/expr/list_pairs.h"
#include "frame/kernels/series_ops.h"

namespace brumo::frame {
namespace cp = arrow::compute;

Expr set_union(Expr first, Expr second) { return function(kSetUnion, {std::move(first), std::move(second)}); }

namespace {

Result<std::shared_ptr<arrow::ListArray>> list_column(const Series& s) {
  BRUMO_ASSIGN_OR_RETURN(auto array, one_array(s));
  auto id = array->type()->id();
  // These layouts have other offsets than ListArray or none, so they must be cast before the
  // pointer cast below is valid.
  if (id == arrow::Type::LARGE_LIST || id == arrow::Type::FIXED_SIZE_LIST || id == arrow::Type::LIST_VIEW) {
    FRAME_ASSIGN_OR_RETURN(array, cp::Cast(*array, arrow::list(array->type()->field(0)->type())));
  } else if (id != arrow::Type::LIST) {
    return BrumoErr::Err("expected List data type for list operation, got: " + dtype_display(*array->type()));
  }
  return std::static_pointer_cast<arrow::ListArray>(array);
}

// The element type both lists' values take: the first one's, unless it has
// no values of its own type (null).
std::shared_ptr<arrow::DataType> common_values(const arrow::ListArray& a, const arrow::ListArray& b) {
  auto t = a.value_type();
  // With a null-typed first list and an int64 second one the union is int64; if both are
  // null-typed the type stays null. Symbols are joined as texts.
  if (t->id() == arrow::Type::NA) t = b.value_type();
  if (t->id() == arrow::Type::DICTIONARY) t = arrow::utf8();
  return t;
}

Result<std::shared_ptr<arrow::Array>> values_as(const std::shared_ptr<arrow::Array>& values,
                                                const std::shared_ptr<arrow::DataType>& type) {
  if (values->type()->Equals(*type)) return values;
  // Arrow's default cast is checked: a 2.5 in the second list fails the evaluation when the first
  // list holds integers, rather than being cut to 2.
  FRAME_ASSIGN_OR_RETURN(auto cast, cp::Cast(*values, type));
  return cast;
}

}  // namespace

Result<Evaluated> fn_set_union(const ExprNode& n, std::vector<Evaluated>& in, const DataFrame&) {
  if (in.size() != 2) return BrumoErr::Err("'" + n.name + "' takes 2 inputs, got " + std::to_string(in.size()));
  BRUMO_ASSIGN_OR_RETURN(const int64_t length, paired_length(in[0], in[1]));
  BRUMO_ASSIGN_OR_RETURN(auto left_full, broadcast_to(in[0], length));
  BRUMO_ASSIGN_OR_RETURN(auto right_full, broadcast_to(in[1], length));
  BRUMO_ASSIGN_OR_RETURN(auto left, list_column(left_full));
  BRUMO_ASSIGN_OR_RETURN(auto right, list_column(right_full));
  auto type = common_values(*left, *right);
  // The whole child arrays are cast once, before the rows are paired. Casting keeps every value at
  // its position, so the lists' own offsets still apply.
  BRUMO_ASSIGN_OR_RETURN(auto left_values, values_as(left->values(), type));
  BRUMO_ASSIGN_OR_RETURN(auto right_values, values_as(right->values(), type));
  auto united = [&](std::shared_ptr<arrow::Array> a, std::shared_ptr<arrow::Array> b)
      -> Result<std::shared_ptr<arrow::Array>> {
    // The first list's values go in front, which sets the order of the result: [3, 1] with [1, 2]
    // joins to [3, 1, 1, 2] and gives [3, 1, 2].
    BRUMO_ASSIGN_OR_RETURN(auto both, concat_arrays({a, b}, type));
    // Arrow's unique keeps the order of first appearance.
    FRAME_ASSIGN_OR_RETURN(auto distinct, cp::Unique(arrow::Datum(both)));
    return distinct;
  };
  BRUMO_ASSIGN_OR_RETURN(auto out, pair_rows(*left, left_values, *right, right_values, type, united));
  return Evaluated{Series(in[0].series.name(), out), in[0].scalar && in[1].scalar};
}

}  // namespace brumo::frame
