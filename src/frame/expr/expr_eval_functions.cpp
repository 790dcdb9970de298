// Named functions of expressions over whole columns, by name in a table.
#include <arrow/api.h>
#include <arrow/compute/api.h>

#include <unordered_map>

#include "frame/column/arrow_status.h"
#include "frame/column/memory_budget.h"
#include "frame/column/series_reshape.h"
#include "frame/expr/expr_eval_collection.h"
#include "frame/expr/expr_eval_internal.h"
#include "frame/expr/expr_eval_math.h"
#include "frame/expr/expr_eval_regex.h"
#include "frame/expr/expr_eval_set_ops.h"
#include "frame/expr/expr_eval_strings.h"
#include "frame/expr/expr_eval_transforms.h"
#include "frame/expr/expr_ops.h"
#include "frame/expr/expr_set_filters.h"
#include "frame/expr/expr_strings.h"
#include "frame/kernels/series_ops.h"
#include "frame/symbols/symbols.h"
#include "frame/kernels/float_keys.h"

namespace brumo::frame {
namespace cp = arrow::compute;
namespace {

// The first element of an input that must give one integer.
Result<std::optional<int64_t>> int_arg(const Evaluated& v, const char* what) {
  // Only the first element is read and further rows are ignored, unlike a check for exactly one
  // row. An empty column is an error, while a null comes back as an empty optional, so each caller
  // decides what null means.
  if (v.series.length() < 1) return BrumoErr::Err(std::string(what) + " must be one integer, got an empty column");
  // An untyped null column passes the type test because its element is null and returns before the
  // cast to i64.
  if (!arrow::is_integer(v.series.type()->id()) && v.series.type()->id() != arrow::Type::NA)
    return BrumoErr::Err(std::string(what) + " must be an integer, got " + v.series.type()->ToString());
  FRAME_ASSIGN_OR_RETURN(auto scalar, v.series.data()->GetScalar(0));
  if (!scalar->is_valid) return std::optional<int64_t>();
  FRAME_ASSIGN_OR_RETURN(auto wide, scalar->CastTo(arrow::int64()));
  return std::optional<int64_t>(static_cast<const arrow::Int64Scalar&>(*wide).value);
}

// Tells whether a result may stay a scalar: one real column among the inputs makes it a column. No
// inputs at all would give true, so callers make sure there is at least one.
bool all_scalar(const std::vector<Evaluated>& inputs) {
  for (const auto& v : inputs)
    if (!v.scalar) return false;
  return true;
}

// Folds the inputs from left to right, two at a time: for a, b and c the maximum is taken of a and
// b, then of that result and c. The result carries the first input's name, whichever input
// supplied the values.
Result<Evaluated> horizontal(const ExprNode& n, std::vector<Evaluated>& inputs, bool max) {
  if (inputs.empty()) return BrumoErr::Err("'" + n.name + "' needs at least one input");
  Series out = inputs[0].series;
  for (size_t i = 1; i < inputs.size(); ++i) {
    BRUMO_ASSIGN_OR_RETURN(out, series_max_min(out, inputs[i].series, max));
  }
  return Evaluated{out.rename(inputs[0].series.name()), all_scalar(inputs)};
}

Result<Evaluated> fn_max_horizontal(const ExprNode& n, std::vector<Evaluated>& in, const DataFrame&) {
  return horizontal(n, in, true);
}
Result<Evaluated> fn_min_horizontal(const ExprNode& n, std::vector<Evaluated>& in, const DataFrame&) {
  return horizontal(n, in, false);
}

Result<Evaluated> fn_fill_null(const ExprNode& n, std::vector<Evaluated>& in, const DataFrame&) {
  BRUMO_TRY(want_inputs(n, in, 2));
  Series primary = in[0].series;
  // A single value filled from a longer column must first be repeated to that column's length.
  // With a one-row primary and three fill rows, the result has three rows, each filled from its
  // own fill row where the primary is null.
  if (primary.length() == 1 && in[1].series.length() != 1) {
    BRUMO_ASSIGN_OR_RETURN(primary, broadcast_to(in[0], in[1].series.length()));
  }
  BRUMO_ASSIGN_OR_RETURN(auto out, series_fill_null(primary, in[1].series));
  // Renamed after the fill so that the result keeps the primary's name and not one the kernel may
  // choose.
  return Evaluated{out.rename(in[0].series.name()), all_scalar(in)};
}

// Every row's values as a list: list columns as they are, any other
// column as one-element lists.
Result<std::shared_ptr<arrow::ListArray>> as_lists(const Series& s) {
  BRUMO_ASSIGN_OR_RETURN(auto array, one_array(s));
  if (array->type()->id() == arrow::Type::LIST) return std::static_pointer_cast<arrow::ListArray>(array);
  // These layouts differ from ListArray in memory, so a pointer cast alone would be wrong; the
  // cast rebuilds them as plain lists with the same element type.
  if (array->type()->id() == arrow::Type::LARGE_LIST || array->type()->id() == arrow::Type::LIST_VIEW) {
    FRAME_ASSIGN_OR_RETURN(auto cast, cp::Cast(*array, arrow::list(array->type()->field(0)->type())));
    return std::static_pointer_cast<arrow::ListArray>(cast);
  }
  // Offsets 0, 1, 2, 3 over three values make three lists of one element each. The loop runs up to
  // and including the length because a list array needs one offset more than it has rows. A null
  // value becomes a list holding a null, not a null list, which matters to fn_concat_list.
  arrow::Int32Builder offsets;
  for (int64_t i = 0; i <= array->length(); ++i) FRAME_RETURN_NOT_OK(offsets.Append(static_cast<int32_t>(i)));
  FRAME_ASSIGN_OR_RETURN(auto offset_array, offsets.Finish());
  FRAME_ASSIGN_OR_RETURN(auto lists, arrow::ListArray::FromArrays(*offset_array, *array));
  return lists;
}

// Brings the inputs to one length, views each as lists, then joins the lists of each row in input
// order. A row with values 1 and [2, 3] becomes [1, 2, 3]. A null list in any input makes the
// whole row null, while a null in a plain column is kept as an element.
Result<Evaluated> fn_concat_list(const ExprNode& n, std::vector<Evaluated>& in, const DataFrame&) {
  if (in.empty()) return BrumoErr::Err("'concat_list' needs at least one input");
  // One-row inputs are repeated to the length of the longer ones. An empty column beside a single
  // value gives zero rows, since any length other than 1 replaces the start value.
  int64_t length = 1;
  for (const auto& v : in)
    if (v.series.length() != 1) length = v.series.length();
  std::vector<std::shared_ptr<arrow::ListArray>> lists;
  std::shared_ptr<arrow::DataType> value_type;
  for (const auto& v : in) {
    BRUMO_ASSIGN_OR_RETURN(auto s, broadcast_to(v, length));
    BRUMO_ASSIGN_OR_RETURN(auto l, as_lists(s));
    auto t = l->value_type();
    // The first element type that isn't null decides the result's type, and later inputs are cast
    // to it. An untyped null input therefore never fixes the type while another input has a real
    // one.
    if (!value_type || value_type->id() == arrow::Type::NA) value_type = t;
    lists.push_back(std::move(l));
  }
  // Symbol elements are joined as text, so the slices below are cast to utf8 before they meet.
  if (is_symbol_type(*value_type)) value_type = arrow::utf8();
  std::vector<std::shared_ptr<arrow::Array>> rows;
  std::vector<bool> valid;
  rows.reserve(static_cast<size_t>(length));
  for (int64_t i = 0; i < length; ++i) {
    bool ok = true;
    std::vector<std::shared_ptr<arrow::Array>> parts;
    for (const auto& l : lists) {
      if (l->IsNull(i)) ok = false;
      auto part = l->value_slice(i);
      // concat_arrays is given parts of one type only, so a slice that differs is cast on its own.
      if (!part->type()->Equals(*value_type)) {
        FRAME_ASSIGN_OR_RETURN(part, cp::Cast(*part, value_type));
      }
      parts.push_back(std::move(part));
    }
    // A null row still needs an entry, so it gets an empty array here; the validity flag pushed
    // below is what makes it null. rows and valid must stay the same length.
    BRUMO_ASSIGN_OR_RETURN(auto row, concat_arrays(ok ? parts : std::vector<std::shared_ptr<arrow::Array>>{},
                                                   value_type));
    rows.push_back(std::move(row));
    valid.push_back(ok);
  }
  (void)n;
  BRUMO_ASSIGN_OR_RETURN(auto out, make_list(rows, valid, value_type));
  return Evaluated{Series(in[0].series.name(), out), all_scalar(in)};
}

// The column's rows from offset (counted from the end when negative) for
// at most length rows, both clamped to the column.
Result<Evaluated> fn_slice(const ExprNode& n, std::vector<Evaluated>& in, const DataFrame&) {
  BRUMO_TRY(want_inputs(n, in, 3));
  BRUMO_ASSIGN_OR_RETURN(auto offset, int_arg(in[1], "the slice offset"));
  BRUMO_ASSIGN_OR_RETURN(auto length, int_arg(in[2], "the slice length"));
  const Series& s = in[0].series;
  // A null offset counts as 0, and a null length is passed on as an empty optional.
  auto [start, count] = slice_bounds(s.length(), offset.value_or(0), length);
  // Slicing a chunked array shares the column's buffers and copies no values.
  auto part = s.data()->Slice(start, count);
  return Evaluated{Series(s.name(), part), false};
}

// Any name not listed, "i64" included, gives i64.
std::shared_ptr<arrow::DataType> int_type_named(const std::string& name) {
  if (name == "i8") return arrow::int8();
  if (name == "i16") return arrow::int16();
  if (name == "i32") return arrow::int32();
  if (name == "u8") return arrow::uint8();
  if (name == "u16") return arrow::uint16();
  if (name == "u32") return arrow::uint32();
  if (name == "u64") return arrow::uint64();
  return arrow::int64();
}

// Counts the values first, checks the size, then fills an i64 array and casts it to the wanted
// type. The end is exclusive, and a step that points away from the end gives an empty range.
Result<Evaluated> fn_int_range(const ExprNode& n, std::vector<Evaluated>& in, const DataFrame&) {
  BRUMO_TRY(want_inputs(n, in, 2));
  BRUMO_ASSIGN_OR_RETURN(auto start, int_arg(in[0], "the range start"));
  BRUMO_ASSIGN_OR_RETURN(auto end, int_arg(in[1], "the range end"));
  if (!start || !end) return BrumoErr::Err("the bounds of 'int_range' must not be null");
  int64_t step = option_i64(n.options, "step", 1);
  // Besides never reaching the end, a zero step would divide by zero in the count below.
  if (step == 0) return BrumoErr::Err("the step of 'int_range' must not be zero");
  arrow::Int64Builder builder;
  // Counted in unsigned arithmetic: the span of two i64 bounds can exceed i64.
  uint64_t span = 0, count = 0;
  if (step > 0 && *end > *start) {
    span = static_cast<uint64_t>(*end) - static_cast<uint64_t>(*start);
    // Rounds up without overflow: from 0 to 10 by 3 the span is 10 and the count 9 / 3 + 1 = 4,
    // for 0, 3, 6 and 9. The span is at least 1 here, so subtracting 1 can't wrap.
    count = (span - 1) / static_cast<uint64_t>(step) + 1;
  } else if (step < 0 && *end < *start) {
    span = static_cast<uint64_t>(*start) - static_cast<uint64_t>(*end);
    // Subtracting from 0 in unsigned arithmetic gives the step's size even for the smallest i64,
    // whose negation doesn't fit i64. From 5 to 0 by -2 the count is 4 / 2 + 1 = 3, for 5, 3 and
    // 1.
    count = (span - 1) / (0 - static_cast<uint64_t>(step)) + 1;
  }
  // A count can come close to 2^64, so this limit goes first: below it, the count fits i64 and its
  // size in bytes fits 64 bits.
  if (count > (uint64_t{1} << 40)) return not_enough_memory();
  BRUMO_TRY(check_result_items(count, sizeof(int64_t)));
  // UnsafeAppend does no capacity check, so the full count must be reserved before the loop.
  FRAME_RETURN_NOT_OK(builder.Reserve(static_cast<int64_t>(count)));
  // The value is unsigned because the step after the last element may pass the i64 limits;
  // unsigned numbers wrap there, while signed overflow is undefined.
  uint64_t value = static_cast<uint64_t>(*start);
  for (uint64_t i = 0; i < count; ++i, value += static_cast<uint64_t>(step))
    builder.UnsafeAppend(static_cast<int64_t>(value));
  FRAME_ASSIGN_OR_RETURN(auto out, builder.Finish());
  auto type = int_type_named(option_str(n.options, "dtype", "i64"));
  if (!type->Equals(*arrow::int64())) {
    // The default cast is checked: a range up to 200 as "i8" fails instead of wrapping.
    FRAME_ASSIGN_OR_RETURN(out, cp::Cast(*out, type));
  }
  return Evaluated{Series(in[0].series.name(), out), false};
}

// Counts the rows of the frame and ignores the inputs, so it needs no column. The result is a
// scalar named "len".
Result<Evaluated> fn_len(const ExprNode&, std::vector<Evaluated>&, const DataFrame& df) {
  FRAME_ASSIGN_OR_RETURN(auto a,
                         arrow::MakeArrayFromScalar(arrow::UInt32Scalar(static_cast<uint32_t>(df.height())), 1));
  return Evaluated{Series("len", a), true};
}

// Distinct values in the order of their first appearance.
Result<Evaluated> fn_unique(const ExprNode& n, std::vector<Evaluated>& in, const DataFrame&) {
  BRUMO_TRY(want_inputs(n, in, 1));
  BRUMO_ASSIGN_OR_RETURN(auto decoded, decode_symbols(in[0].series));
  BRUMO_ASSIGN_OR_RETURN(auto input, float_keys(decoded));
  // Arrow's unique treats null as a value of its own, so a column with nulls keeps one of them.
  FRAME_ASSIGN_OR_RETURN(auto out, cp::CallFunction("unique", {arrow::Datum(input.data())}));
  BRUMO_ASSIGN_OR_RETURN(auto distinct, datum_array(out));
  Series s(in[0].series.name(), distinct);
  // Symbols were decoded above, so they are encoded again to hand back the kind of column that
  // came in.
  if (is_symbol_type(*in[0].series.type())) { BRUMO_ASSIGN_OR_RETURN(s, encode_symbols(s)); }
  return Evaluated{std::move(s), false};
}

// Values at positions (negative ones from the end); positions outside the
// column give null or fail, by the null_on_oob option.
Result<Evaluated> fn_gather(const ExprNode& n, std::vector<Evaluated>& in, const DataFrame&) {
  BRUMO_TRY(want_inputs(n, in, 2));
  const Series& values = in[0].series;
  const Series& positions = in[1].series;
  if (!arrow::is_integer(positions.type()->id()) && positions.type()->id() != arrow::Type::NA)
    return BrumoErr::Err("gather indices must be integers, got " + positions.type()->ToString());
  // The checked cast rejects u64 positions beyond the i64 range. It also turns an untyped null
  // column into i64 nulls.
  FRAME_ASSIGN_OR_RETURN(auto wide, cp::Cast(arrow::Datum(positions.data()), arrow::int64()));
  BRUMO_ASSIGN_OR_RETURN(auto idx_array, one_array(Series("", wide.chunked_array())));
  const auto& idx = static_cast<const arrow::Int64Array&>(*idx_array);
  bool null_on_oob = option_bool(n.options, "null_on_oob", false);
  int64_t height = values.length();
  arrow::Int64Builder builder;
  FRAME_RETURN_NOT_OK(builder.Reserve(idx.length()));
  for (int64_t i = 0; i < idx.length(); ++i) {
    // A null position gives a null row whatever null_on_oob says; only real positions can be out
    // of bounds.
    if (idx.IsNull(i)) {
      builder.UnsafeAppendNull();
      continue;
    }
    int64_t p = idx.Value(i);
    // With five rows, -1 becomes 4 and -5 becomes 0. -6 is left negative, so the next test catches
    // it.
    if (p < 0 && p >= -height) p += height;
    if (p < 0 || p >= height) {
      if (!null_on_oob) return BrumoErr::Err("gather indices are out of bounds");
      builder.UnsafeAppendNull();
      continue;
    }
    builder.UnsafeAppend(p);
  }
  FRAME_ASSIGN_OR_RETURN(auto take_idx, builder.Finish());
  // Take gives null for each null index, which is how the nulls appended above become null rows.
  // Its indices are already checked and no longer negative.
  FRAME_ASSIGN_OR_RETURN(auto out, cp::Take(arrow::Datum(values.data()), arrow::Datum(take_idx)));
  Series s(values.name(), out.chunked_array());
  bool scalar = option_bool(n.options, "returns_scalar", false) || (in[0].scalar && in[1].scalar);
  return Evaluated{std::move(s), scalar && s.length() == 1};
}

// Maps names to implementations; the map is built once, on the first call. The keys are views, so
// they must point to text that lives as long as the process, as string literals do. Several names
// can share a function, which then tells them apart by the node's name, as fn_fill_direction does.
const std::unordered_map<std::string_view, FunctionImpl>& function_table() {
  // Never destroyed: threads of the engine may still evaluate while the
  // process ends.
  static const std::unordered_map<std::string_view, FunctionImpl>& table = *new std::unordered_map<std::string_view, FunctionImpl>{
      {expr_ops::kMaxHorizontal, fn_max_horizontal},
      {expr_ops::kMinHorizontal, fn_min_horizontal},
      {expr_ops::kFillNull, fn_fill_null},
      {expr_ops::kConcatList, fn_concat_list},
      {expr_ops::kSlice, fn_slice},
      {"int_range", fn_int_range},
      {"len", fn_len},
      {"unique", fn_unique},
      {"gather", fn_gather},
      {"log1p", fn_float_math},
      {"exp", fn_float_math},
      {"sqrt", fn_float_math},
      {"cbrt", fn_float_math},
      {"floor", fn_float_math},
      {"ceil", fn_float_math},
      {"sin", fn_float_math},
      {"cos", fn_float_math},
      {"tan", fn_float_math},
      {"cot", fn_float_math},
      {"arcsin", fn_float_math},
      {"arccos", fn_float_math},
      {"arctan", fn_float_math},
      {"sinh", fn_float_math},
      {"cosh", fn_float_math},
      {"tanh", fn_float_math},
      {"arcsinh", fn_float_math},
      {"arccosh", fn_float_math},
      {"arctanh", fn_float_math},
      {"log", fn_log},
      {"pow", fn_pow},
      {"round", fn_round},
      {"abs", fn_abs},
      {"is_null", fn_is_null},
      {"rolling_max", fn_rolling},
      {"rolling_min", fn_rolling},
      {"rolling_sum", fn_rolling},
      {"rolling_mean", fn_rolling},
      {"rolling_median", fn_rolling},
      {"rolling_var", fn_rolling},
      {"rolling_std", fn_rolling},
      {"rolling_skew", fn_rolling},
      {"rolling_quantile", fn_rolling_quantile},
      {"shift", fn_shift_rows},
      {"diff", fn_row_diff},
      {"pct_change", fn_row_pct_change},
      {"forward_fill", fn_fill_direction},
      {"backward_fill", fn_fill_direction},
      {"interpolate", fn_interpolate},
      {"sort", fn_sort_column},
      {"ewm_mean", fn_ewm},
      {"ewm_var", fn_ewm},
      {"ewm_std", fn_ewm},
      {"quantile", fn_quantile},
      {"search_sorted", fn_search_sorted},
      {"top_k", fn_top_k},
      {"corr", fn_corr},
      {"mode", fn_mode},
      {"rank", fn_rank},
      {"set_union", fn_set_union},
      {kStrContains, fn_str_contains},
      {kStrCountMatches, fn_str_count_matches},
      {"sign", fn_sign},
      {"clip", fn_clip},
      {"is_in", fn_is_in},
      {"shift", fn_shift},
      {"cum_max", fn_cumulative},
      {"cum_min", fn_cumulative},
      {"cum_sum", fn_cumulative},
      {"cum_prod", fn_cumulative},
      {"cum_count", fn_cumulative},
      {"reverse", fn_reverse},
      {"shuffle", fn_shuffle},
      {"explode", fn_explode},
      {kStrToUppercase, fn_str_case},
      {kStrToLowercase, fn_str_case},
      {kStrStripChars, fn_str_strip_chars},
      {kStrStripCharsStart, fn_str_strip_chars},
      {kStrStripCharsEnd, fn_str_strip_chars},
      {kStrPadStart, fn_str_pad},
      {kStrPadEnd, fn_str_pad},
      {kStrReplace, fn_str_replace},
      {kStrConcat, fn_str_concat},
      {kListJoin, fn_list_join},
      {kStrSplit, fn_str_split},
      {kSetDifference, fn_set_filter},
      {kSetIntersection, fn_set_filter},
      {kIsBetween, fn_is_between},
      {kReshape, fn_reshape},
      {kConcatRows, fn_concat_rows},
  };
  return table;
}

}  // namespace

// Gives null for an unknown name, so the caller must test the result before calling it.
FunctionImpl find_function(std::string_view name) {
  auto it = function_table().find(name);
  return it == function_table().end() ? nullptr : it->second;
}

}  // namespace brumo::frame
