// Common aggregations of a group-by or window in one pass over the grouped
// rows, without evaluating the expression group by group: sum, mean, min,
// max, count, len, first and last of an element-wise expression of numbers.
#include <arrow/api.h>
#include <arrow/compute/api.h>

#include <cmath>
#include <limits>

#include "frame/column/arrow_status.h"
#include "frame/exec/morsel/row_wise.h"
#include "frame/expr/expr_eval_internal.h"
#include "frame/kernels/row_groups.h"

namespace brumo::frame {
namespace cp = arrow::compute;
namespace {

// The aggregations that can be computed from group offsets and one evaluated column.
enum class Fast { Sum, Mean, Min, Max, Count, Len, First, Last };

// A name without a fast form gives nullopt, which makes fast_group_agg decline the expression.
std::optional<Fast> fast_kind(const std::string& name) {
  if (name == "sum") return Fast::Sum;
  if (name == "mean") return Fast::Mean;
  if (name == "min") return Fast::Min;
  if (name == "max") return Fast::Max;
  if (name == "count") return Fast::Count;
  if (name == "len") return Fast::Len;
  if (name == "first") return Fast::First;
  if (name == "last") return Fast::Last;
  return std::nullopt;
}

// Booleans, decimals and dates are not plain numbers here, so their sums and extremes aren't
// computed in this file.
bool is_plain_number(const arrow::DataType& t) {
  return arrow::is_integer(t.id()) || arrow::is_floating(t.id());
}

// Group g covers rows offsets[g] up to but not including offsets[g + 1], so offsets 0, 3, 5 mean
// groups of 3 and 2 rows. The vector needs at least one entry, or the group count would wrap.
// Without values it gives the row counts (len); with them, nulls are subtracted (count).
Result<std::shared_ptr<arrow::Array>> counts(const std::vector<int64_t>& offsets, const arrow::Array* values) {
  arrow::UInt32Builder out;
  size_t groups = offsets.size() - 1;
  FRAME_RETURN_NOT_OK(out.Reserve(static_cast<int64_t>(groups)));
  for (size_t g = 0; g < groups; ++g) {
    int64_t n = offsets[g + 1] - offsets[g];
    if (values && values->null_count() > 0)
      for (int64_t i = offsets[g]; i < offsets[g + 1]; ++i) n -= values->IsNull(i);
    out.UnsafeAppend(static_cast<uint32_t>(n));
  }
  FRAME_ASSIGN_OR_RETURN(auto a, out.Finish());
  return a;
}

// Takes the row at each group's edge, null or not. Offsets 0, 3, 5 give rows 0 and 3 for first, 2
// and 4 for last. This expects each group to have at least one row.
Result<std::shared_ptr<arrow::Array>> ends(const std::vector<int64_t>& offsets, const arrow::Array& values, bool last) {
  arrow::Int64Builder idx;
  for (size_t g = 0; g + 1 < offsets.size(); ++g)
    FRAME_RETURN_NOT_OK(idx.Append(last ? offsets[g + 1] - 1 : offsets[g]));
  FRAME_ASSIGN_OR_RETURN(auto positions, idx.Finish());
  FRAME_ASSIGN_OR_RETURN(auto out, cp::Take(values, *positions));
  return out;
}

// Sum, mean, min or max of each group, computed in T (i64 with wrapping
// for integers, f64 for floats); null where a group has no value (sums: 0).
template <typename T>
Result<std::shared_ptr<arrow::Array>> numeric(const std::vector<int64_t>& offsets, const arrow::Array& array, Fast kind) {
  using ArrayT = typename arrow::CTypeTraits<T>::ArrayType;
  // The array must already have type T, as this cast checks nothing; fast_group_agg converts it
  // first.
  const auto& values = static_cast<const ArrayT&>(array);
  const T* raw = values.raw_values();
  bool nulls = values.null_count() > 0;
  size_t groups = offsets.size() - 1;
  arrow::NumericBuilder<typename arrow::CTypeTraits<T>::ArrowType> out_t;
  arrow::DoubleBuilder out_mean;
  for (size_t g = 0; g < groups; ++g) {
    // Counts the values that aren't null. It is the mean's divisor, marks the first value for min
    // and max, and tells a group without values: 1, null and 4 give 5 / 2 = 2.5.
    int64_t seen = 0;
    T acc{};
    double total = 0.0;
    for (int64_t i = offsets[g]; i < offsets[g + 1]; ++i) {
      if (nulls && values.IsNull(i)) continue;
      T v = raw[i];
      if (kind == Fast::Mean) {
        total += static_cast<double>(v);
      } else if (kind == Fast::Sum) {
        // Adding as unsigned makes integer overflow wrap, where signed overflow would be
        // undefined.
        if constexpr (std::is_integral_v<T>)
          acc = static_cast<T>(static_cast<uint64_t>(acc) + static_cast<uint64_t>(v));
        else
          acc += v;
      } else if (seen == 0 || (kind == Fast::Min ? v < acc : v > acc) ||
                 (std::is_floating_point_v<T> && std::isnan(static_cast<double>(acc)))) {
        // A NaN never wins a comparison, and a NaN held in acc gives way to the next value. So NaN
        // is the result only when the group has no other value: the minimum of NaN, 3 and 2 is 2.
        acc = v;
      }
      ++seen;
    }
    if (kind == Fast::Mean) {
      if (seen == 0) FRAME_RETURN_NOT_OK(out_mean.AppendNull());
      else FRAME_RETURN_NOT_OK(out_mean.Append(total / static_cast<double>(seen)));
    } else if (seen == 0 && kind != Fast::Sum) {
      FRAME_RETURN_NOT_OK(out_t.AppendNull());
    } else {
      FRAME_RETURN_NOT_OK(out_t.Append(acc));
    }
  }
  std::shared_ptr<arrow::Array> out;
  // Only the builder for this kind was filled; the other one is dropped.
  if (kind == Fast::Mean) {
    FRAME_RETURN_NOT_OK(out_mean.Finish(&out));
  } else {
    FRAME_RETURN_NOT_OK(out_t.Finish(&out));
  }
  return out;
}


}  // namespace

// Computes the aggregation, or gives an empty optional when the expression has no fast form, which
// leaves the work to the caller. The input is evaluated once over groups.sorted, where the rows of
// a group lie next to each other, and the offsets then cut the result into groups. Errors come
// from evaluation and Arrow only.
Result<std::optional<Series>> fast_group_agg(const Expr& expr, const GroupedFrame& groups) {
  const Expr* e = &expr;
  std::string name;
  while (e->kind() == ExprKind::Alias) {
    // The outermost alias wins, so inner ones are passed over once a name is set.
    if (name.empty()) name = e->node().name;
    e = &e->node().inputs[0];
  }
  if (e->kind() != ExprKind::Agg) return std::optional<Series>();
  auto kind = fast_kind(e->node().name);
  const Expr& input = e->node().inputs[0];
  if (!kind || !element_wise(input)) return std::optional<Series>();
  BRUMO_ASSIGN_OR_RETURN(auto v, eval_expr(input, groups.sorted));
  if (name.empty()) name = v.series.name();
  // A literal can come back as a single row, which the group offsets don't match.
  if (v.series.length() != groups.sorted.height()) return std::optional<Series>();
  auto type = v.series.type();
  bool numbers = is_plain_number(*type);
  // These kinds look only at nulls or positions, so they take columns of any type.
  bool any_type = *kind == Fast::Count || *kind == Fast::Len || *kind == Fast::First || *kind == Fast::Last;
  if (!numbers && !any_type) return std::optional<Series>();
  // u64 goes through i64 bit for bit: right for wrapping sums only.
  if (type->id() == arrow::Type::UINT64 && (*kind == Fast::Mean || *kind == Fast::Min || *kind == Fast::Max))
    return std::optional<Series>();
  BRUMO_ASSIGN_OR_RETURN(auto values, one_array(v.series));
  std::shared_ptr<arrow::Array> out;
  switch (*kind) {
    case Fast::Count: {
      BRUMO_ASSIGN_OR_RETURN(out, counts(groups.offsets, values.get()));
      break;
    }
    case Fast::Len: {
      BRUMO_ASSIGN_OR_RETURN(out, counts(groups.offsets, nullptr));
      break;
    }
    case Fast::First: {
      BRUMO_ASSIGN_OR_RETURN(out, ends(groups.offsets, *values, false));
      break;
    }
    case Fast::Last: {
      BRUMO_ASSIGN_OR_RETURN(out, ends(groups.offsets, *values, true));
      break;
    }
    default: {
      bool floats = arrow::is_floating(type->id());
      auto wide_type = floats ? arrow::float64() : arrow::int64();
      // One i64 and one f64 version of numeric cover all number types this way. The cast is
      // unchecked so that u64 values above the i64 range keep their bits for the sum.
      FRAME_ASSIGN_OR_RETURN(auto wide, cp::Cast(*values, wide_type, cp::CastOptions::Unsafe()));
      if (floats) {
        BRUMO_ASSIGN_OR_RETURN(out, numeric<double>(groups.offsets, *wide, *kind));
      } else {
        BRUMO_ASSIGN_OR_RETURN(out, numeric<int64_t>(groups.offsets, *wide, *kind));
      }
      // A mean of f32 stays f32 and any other mean is f64; min and max return to the input's type,
      // undoing the widening.
      std::shared_ptr<arrow::DataType> result = *kind == Fast::Mean ? (type->id() == arrow::Type::FLOAT
                                                                          ? arrow::float32() : arrow::float64())
                                                : *kind == Fast::Sum ? sum_type(type)
                                                                     : type;
      if (!out->type()->Equals(*result)) {
        FRAME_ASSIGN_OR_RETURN(out, cp::Cast(*out, result, cp::CastOptions::Unsafe()));
      }
    }
  }
  return std::optional<Series>(Series(name, out));
}

// Tells whether each row's value depends on that row alone, so that evaluating over all groups at
// once gives what each group would give. In sum(x - mean(x)) the inner mean must see one group
// only, so the subtraction fails the test through its aggregated input.
bool element_wise(const Expr& e) {
  const ExprNode& n = e.node();
  switch (n.kind) {
    // "*" is no single column, so it is turned down.
    case ExprKind::Column: return n.name != "*";
    case ExprKind::Literal: return true;
    case ExprKind::Alias:
    case ExprKind::Cast:
    case ExprKind::Unary:
    case ExprKind::Binary:
      for (const auto& c : n.inputs)
        if (!element_wise(c)) return false;
      return true;
    // A function that maps each row on its own (text matching, rounding,
    // date parts) has on a group's rows the value it has on the whole
    // table there, so it is evaluated once for the table.
    case ExprKind::Function: return row_wise(e).row_wise;
    // Other kinds, nested aggregations among them, are taken to depend on more than one row.
    default: return false;
  }
}

}  // namespace brumo::frame
