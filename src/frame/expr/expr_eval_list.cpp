// Per-row functions of list columns (list.sum, list.get, list.sort, ...):
// every row's list is one small column, aggregated or reordered on its own.
#include <arrow/api.h>
#include <arrow/compute/api.h>

#include <unordered_map>

#include "frame/column/arrow_status.h"
#include "frame/display/dtype_display.h"
#include "frame/expr/expr_eval_internal.h"
#include "frame/kernels/series_ops.h"

namespace brumo::frame {
namespace cp = arrow::compute;
namespace {

// Chunks are joined first, and the other list layouts are then cast to plain `list`, so
// per_row_agg, per_row_list and list_get can rely on one contiguous ListArray with its offsets and
// child values.
Result<std::shared_ptr<arrow::ListArray>> list_input(const ExprNode& n, const std::vector<Evaluated>& in) {
  if (in.size() != 1) return BrumoErr::Err("'" + n.name + "' takes one input");
  BRUMO_ASSIGN_OR_RETURN(auto array, one_array(in[0].series));
  auto id = array->type()->id();
  if (id == arrow::Type::LARGE_LIST || id == arrow::Type::LIST_VIEW || id == arrow::Type::FIXED_SIZE_LIST) {
    // The cast overwrites `array` and keeps the element type, so only the list layout changes.
    // After it, the downcast at the end holds on both paths: the type is LIST either from the
    // start or by this cast.
    FRAME_ASSIGN_OR_RETURN(array, cp::Cast(*array, arrow::list(array->type()->field(0)->type())));
  } else if (id != arrow::Type::LIST) {
    // Only `each` over a query column builds these steps: say it in its terms.
    return BrumoErr::Err("each over a query column needs a column of lists: '" + in[0].series.name() +
                         "' is a column of " + dtype_display(*array->type()));
  }
  return std::static_pointer_cast<arrow::ListArray>(array);
}

// Each row's list aggregated into one value; a null row gives null.
Result<Evaluated> per_row_agg(const ExprNode& n, std::vector<Evaluated>& in, std::string_view agg,
                              const ExprOptions& options) {
  BRUMO_ASSIGN_OR_RETURN(auto lists, list_input(n, in));
  std::vector<std::shared_ptr<arrow::Array>> values;
  std::shared_ptr<arrow::DataType> type;
  // The type an empty list aggregates to, for null rows and no rows.
  FRAME_ASSIGN_OR_RETURN(auto empty, arrow::MakeEmptyArray(lists->value_type()));
  // This runs before the loop because the first row may already be null and needs a type for its
  // null. A name without an aggregation also fails here, even when there are no rows.
  BRUMO_ASSIGN_OR_RETURN(auto empty_result, aggregate(agg, Series("", empty), options));
  type = empty_result->type();
  for (int64_t i = 0; i < lists->length(); ++i) {
    if (lists->IsNull(i)) {
      // Every row adds exactly one value, null rows included, which keeps the joined output as
      // long as the input.
      FRAME_ASSIGN_OR_RETURN(auto null_one, arrow::MakeArrayOfNull(type, 1));
      values.push_back(std::move(null_one));
      continue;
    }
    // An empty list is not null, so it comes through here and gets whatever the aggregation gives
    // for no values.
    BRUMO_ASSIGN_OR_RETURN(auto one, aggregate(agg, Series("", lists->value_slice(i)), options));
    values.push_back(std::move(one));
  }
  BRUMO_ASSIGN_OR_RETURN(auto out, concat_arrays(values, type));
  // The scalar flag is passed on: a one-row literal list gives one value that can still be
  // repeated to the table's height.
  return Evaluated{Series(in[0].series.name(), out), in[0].scalar};
}

// Each use defines a function with the FunctionImpl signature, as list_table needs. The table
// argument goes unused because the lists hold all the values read.
#define LIST_AGG(fn, agg)                                                                      \
  Result<Evaluated> fn(const ExprNode& n, std::vector<Evaluated>& in, const DataFrame&) {       \
    return per_row_agg(n, in, agg, n.options);                                                 \
  }
LIST_AGG(list_sum, "sum")
LIST_AGG(list_max, "max")
LIST_AGG(list_min, "min")
LIST_AGG(list_mean, "mean")
LIST_AGG(list_std, "std")
LIST_AGG(list_var, "var")
LIST_AGG(list_median, "median")
LIST_AGG(list_len, "len")
#undef LIST_AGG

// Each row's list rebuilt from its own values by `step`.
template <typename Step>
Result<Evaluated> per_row_list(const ExprNode& n, std::vector<Evaluated>& in, Step step) {
  BRUMO_ASSIGN_OR_RETURN(auto lists, list_input(n, in));
  std::vector<std::shared_ptr<arrow::Array>> rows;
  std::vector<bool> valid;
  // The element type of the input stands when every row is null or there are no rows. Otherwise
  // the type of the last rebuilt row replaces it, since a step may return another type than it was
  // given.
  std::shared_ptr<arrow::DataType> type = lists->value_type();
  for (int64_t i = 0; i < lists->length(); ++i) {
    // `valid` and `rows` must grow together, one entry per row. A null row puts in an empty array
    // as a placeholder, and its false flag is what makes it null rather than an empty list.
    valid.push_back(lists->IsValid(i));
    if (lists->IsNull(i)) {
      FRAME_ASSIGN_OR_RETURN(auto none, arrow::MakeEmptyArray(type));
      rows.push_back(std::move(none));
      continue;
    }
    BRUMO_ASSIGN_OR_RETURN(auto row, step(lists->value_slice(i)));
    type = row->type();
    rows.push_back(std::move(row));
  }
  BRUMO_ASSIGN_OR_RETURN(auto out, make_list(rows, valid, type));
  return Evaluated{Series(in[0].series.name(), out), in[0].scalar};
}

// The order is computed on decoded values but applied to the row itself, so symbols sort by their
// text and the list keeps its element type. With the defaults, [3, null, 1] gives the order [1, 2,
// 0] and so [null, 1, 3].
Result<Evaluated> list_sort(const ExprNode& n, std::vector<Evaluated>& in, const DataFrame&) {
  bool descending = option_bool(n.options, "descending", false);
  bool nulls_last = option_bool(n.options, "nulls_last", false);
  return per_row_list(n, in, [&](const std::shared_ptr<arrow::Array>& row) -> Result<std::shared_ptr<arrow::Array>> {
    BRUMO_ASSIGN_OR_RETURN(auto decoded, decode_symbols(Series("", row)));
    BRUMO_ASSIGN_OR_RETURN(auto values, one_array(decoded));
    // Null placement is always passed, because Arrow's own default is at the end while this
    // function defaults to the start.
    cp::ArraySortOptions options(descending ? cp::SortOrder::Descending : cp::SortOrder::Ascending,
                                 nulls_last ? cp::NullPlacement::AtEnd : cp::NullPlacement::AtStart);
    FRAME_ASSIGN_OR_RETURN(auto idx, cp::CallFunction("array_sort_indices", {arrow::Datum(values)}, &options));
    BRUMO_ASSIGN_OR_RETURN(auto order, datum_array(idx));
    FRAME_ASSIGN_OR_RETURN(auto out, cp::Take(*row, *order));
    return out;
  });
}

Result<Evaluated> list_diff(const ExprNode& n, std::vector<Evaluated>& in, const DataFrame&) {
  int64_t lag = option_i64(n.options, "n", 1);
  return per_row_list(n, in, [&](const std::shared_ptr<arrow::Array>& row) -> Result<std::shared_ptr<arrow::Array>> {
    int64_t len = row->length();
    // `k` is the number of null positions, capped at the row's length so that `len - k` is never
    // negative: a lag of -9 on 3 values gives 3. Comparing with `-len` before negating also keeps
    // the smallest int64 from overflowing.
    int64_t k = lag < 0 ? (lag < -len ? len : -lag) : std::min(lag, len);
    // x[i] - x[i - n] for a positive lag, x[i] - x[i + n] for a negative one;
    // positions without a partner are null.
    FRAME_ASSIGN_OR_RETURN(auto nulls, arrow::MakeArrayOfNull(row->type(), k));
    std::shared_ptr<arrow::Array> shifted;
    if (lag >= 0) {
      // For [5, 7, 10] and a lag of 1, the shifted row is [null, 5, 7] and the difference [null,
      // 2, 3]. A lag of 0 leaves the row unshifted.
      FRAME_ASSIGN_OR_RETURN(shifted, arrow::Concatenate({nulls, row->Slice(0, len - k)}));
    } else {
      // For [5, 7, 10] and a lag of -1, the shifted row is [7, 10, null] and the difference [-2,
      // -3, null].
      FRAME_ASSIGN_OR_RETURN(shifted, arrow::Concatenate({row->Slice(k, len - k), nulls}));
    }
    BRUMO_ASSIGN_OR_RETURN(auto diff, series_arith(Series("", row), Series("", shifted), ArithOp::Sub));
    return diff.combined();
  });
}

// Instead of slicing row by row, this collects one position per row into the shared child values
// and takes them all at once.
Result<Evaluated> list_get(const ExprNode& n, std::vector<Evaluated>& in, const DataFrame&) {
  BRUMO_ASSIGN_OR_RETURN(auto lists, list_input(n, in));
  int64_t index = option_i64(n.options, "index", 0);
  bool null_on_oob = option_bool(n.options, "null_on_oob", false);
  arrow::Int64Builder positions;
  // The unchecked appends below depend on this reservation: each row appends exactly once.
  FRAME_RETURN_NOT_OK(positions.Reserve(lists->length()));
  for (int64_t i = 0; i < lists->length(); ++i) {
    int64_t len = lists->value_length(i);
    // A negative index counts from the end: -1 in a list of 4 gives 3, while -5 gives -1 and is
    // out of bounds.
    int64_t p = index < 0 ? index + len : index;
    // Null is tested before the range, so a null row gives null and never the out-of-bounds error.
    if (lists->IsNull(i)) {
      positions.UnsafeAppendNull();
    } else if (p < 0 || p >= len) {
      if (!null_on_oob) return BrumoErr::Err("get index is out of bounds");
      positions.UnsafeAppendNull();
    } else {
      // Positions are absolute in `values()`, hence the row's offset. For [1, 2] and [3, 4, 5]
      // with index 1, offsets 0 and 2 give positions 1 and 3, which hold 2 and 4.
      positions.UnsafeAppend(lists->value_offset(i) + p);
    }
  }
  FRAME_ASSIGN_OR_RETURN(auto idx, positions.Finish());
  FRAME_ASSIGN_OR_RETURN(auto out, cp::Take(*lists->values(), *idx));
  return Evaluated{Series(in[0].series.name(), out), in[0].scalar};
}

// The string_view keys point at string literals, which outlive the table. A new entry needs the
// FunctionImpl signature.
const std::unordered_map<std::string_view, FunctionImpl>& list_table() {
  // Never destroyed: threads of the engine may still evaluate while the
  // process ends.
  static const std::unordered_map<std::string_view, FunctionImpl>& table = *new std::unordered_map<std::string_view, FunctionImpl>{
      {"sum", list_sum},   {"max", list_max},   {"min", list_min},       {"mean", list_mean},
      {"std", list_std},   {"var", list_var},   {"median", list_median}, {"len", list_len},
      {"sort", list_sort}, {"diff", list_diff}, {"get", list_get},
  };
  return table;
}

}  // namespace

// An unknown name gives nullptr, so the result must be tested before it is called.
FunctionImpl find_list_function(std::string_view name) {
  auto it = list_table().find(name);
  return it == list_table().end() ? nullptr : it->second;
}

}  // namespace brumo::frame
