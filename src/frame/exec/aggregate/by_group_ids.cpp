#include "frame/exec/aggregate/by_group_ids.h"

#include <arrow/api.h>
#include <arrow/compute/api.h>

#include <cmath>
#include <deque>
#include <mutex>
#include <string_view>

#include "frame/column/arrow_status.h"
#include "frame/column/memory_budget.h"
#include "frame/column/parallel.h"
#include "frame/exec/aggregate/distinct_by_group.h"
#include "frame/exec/aggregate/group_accumulators.h"
#include "frame/exec/aggregate/group_median.h"
#include "frame/exec/gather/take_rows.h"
#include "frame/expr/expr_eval_internal.h"
#include "frame/expr/expr_ops.h"

namespace brumo::frame {
namespace cp = arrow::compute;
namespace {

// Functions that map each value on its own: over a group's rows they give
// the values they give over the whole column, and over per-group values
// the per-group values they would give within each group.
bool value_wise(std::string_view name) {
  static constexpr std::string_view kNames[] = {
      "pow",  "abs", "sign", "round", "log", "clip", "is_null", "log1p", "exp",    "sqrt",   "cbrt",    "floor",
      "ceil", "sin", "cos",  "tan",   "cot", "arcsin", "arccos", "arctan", "sinh", "cosh", "tanh", "arcsinh",
      "arccosh", "arctanh"};
  for (auto n : kNames)
    if (n == name) return true;
  return false;
}

enum class Shape { One, PerGroup, PerRow };

// An evaluated part: one value for every group (a literal), a value per
// group, or values each of which belongs to a group (the table's rows, or
// values made from them, such as each group's distinct values).
struct Value {
  Shape shape = Shape::One;
  Series values;
  const GroupIds* ids = nullptr;                 // PerRow: the group of every value
  const std::vector<int64_t>* offsets = nullptr;  // PerRow: set when the values are in group order
};

using Maybe = std::optional<Value>;

// Group ids of values already in group order, with their bounds.
struct OrderedIds {
  GroupIds ids;
  std::vector<int64_t> offsets;
};

OrderedIds ids_of_offsets(std::vector<int64_t> offsets) {
  OrderedIds out;
  const size_t groups = offsets.size() - 1;
  out.ids.count = static_cast<uint32_t>(groups);
  out.ids.ids.resize(static_cast<size_t>(offsets.back()));
  out.ids.first_rows.assign(offsets.begin(), offsets.end() - 1);
  uint32_t* ids = out.ids.ids.data();
  parallel_ranges(groups, 1024, [&](size_t begin, size_t end) {
    for (size_t g = begin; g < end; ++g)
      std::fill(ids + offsets[g], ids + offsets[g + 1], static_cast<uint32_t>(g));
  });
  out.offsets = std::move(offsets);
  return out;
}

// The rows of every group, in row order within it: rows[offsets[g],
// offsets[g + 1]) are group g's.
struct RowsByGroup {
  std::vector<int64_t> offsets, rows;
};

RowsByGroup rows_by_group(const GroupIds& g) {
  RowsByGroup out;
  out.offsets.assign(static_cast<size_t>(g.count) + 1, 0);
  for (uint32_t id : g.ids) ++out.offsets[id + 1];
  for (size_t k = 1; k < out.offsets.size(); ++k) out.offsets[k] += out.offsets[k - 1];
  std::vector<int64_t> next(out.offsets.begin(), out.offsets.end() - 1);
  out.rows.resize(g.ids.size());
  for (size_t i = 0; i < g.ids.size(); ++i) out.rows[static_cast<size_t>(next[g.ids[i]]++)] = static_cast<int64_t>(i);
  return out;
}

// Values of a group each, in group order, with the groups' bounds: put in
// that order here unless they already are.
struct GroupOrdered {
  Series values;
  RowsByGroup by_group;                        // the order made here, if any
  const std::vector<int64_t>* own = nullptr;  // the value's bounds, when it had them
  const std::vector<int64_t>& offsets() const { return own != nullptr ? *own : by_group.offsets; }
};

Result<GroupOrdered> group_ordered(const Value& v) {
  GroupOrdered out;
  out.values = v.values;
  out.own = v.offsets;
  if (out.own == nullptr) {
    out.by_group = rows_by_group(*v.ids);
    BRUMO_ASSIGN_OR_RETURN(out.values, take_rows(v.values, out.by_group.rows));
  }
  return out;
}

std::vector<uint32_t> group_sizes(const GroupIds& g) {
  std::vector<uint32_t> sizes(g.count, 0);
  for (uint32_t id : g.ids) ++sizes[id];
  return sizes;
}

Result<Series> u32_series(const std::vector<uint32_t>& values) {
  arrow::UInt32Builder out;
  FRAME_RETURN_NOT_OK(out.AppendValues(values));
  FRAME_ASSIGN_OR_RETURN(auto a, out.Finish());
  return Series("", a);
}

// int_range(start, len()): each row's place in its group, from start.
std::optional<std::pair<int64_t, int64_t>> row_positions(const ExprNode& n) {
  if (n.kind != ExprKind::Function || n.name != "int_range" || n.inputs.size() != 2) return std::nullopt;
  const ExprNode& start = n.inputs[0].node();
  const ExprNode& end = n.inputs[1].node();
  if (start.kind != ExprKind::Literal || !start.scalar || !start.scalar->is_valid ||
      start.scalar->type->id() != arrow::Type::INT64)
    return std::nullopt;
  if (end.kind != ExprKind::Function || end.name != "len" || !end.inputs.empty()) return std::nullopt;
  if (option_str(n.options, "dtype", "i64") != "i64") return std::nullopt;
  const int64_t step = option_i64(n.options, "step", 1);
  if (step == 0) return std::nullopt;
  return std::pair{static_cast<const arrow::Int64Scalar&>(*start.scalar).value, step};
}

std::optional<double> literal_number(const Expr& e) {
  const ExprNode& n = e.node();
  if (n.kind != ExprKind::Literal || !n.scalar || !n.scalar->is_valid) return std::nullopt;
  auto cast = n.scalar->CastTo(arrow::float64());
  if (!cast.ok()) return std::nullopt;
  return static_cast<const arrow::DoubleScalar&>(**cast).value;
}

std::optional<QuantileRule> rule_named(double q, const std::string& how) {
  if (how == "nearest") return QuantileRule{q, QuantileMethod::Linear, true};
  if (how == "linear") return QuantileRule{q, QuantileMethod::Linear};
  if (how == "lower") return QuantileRule{q, QuantileMethod::Lower};
  if (how == "higher") return QuantileRule{q, QuantileMethod::Higher};
  if (how == "midpoint") return QuantileRule{q, QuantileMethod::Midpoint};
  return std::nullopt;
}

bool is_number(const arrow::DataType& t) { return arrow::is_integer(t.id()) || arrow::is_floating(t.id()); }

class GroupEval {
 public:
  GroupEval(const DataFrame& df, const GroupIds& groups) : df_(df), groups_(groups) {}

  Result<Maybe> eval(const Expr& e) {
    const ExprNode& n = e.node();
    if (n.kind == ExprKind::Alias) return eval(n.inputs[0]);
    if (element_wise(e)) {
      BRUMO_ASSIGN_OR_RETURN(auto v, eval_expr(e, df_));
      if (v.scalar) return Maybe(Value{Shape::One, v.series});
      if (v.series.length() != df_.height()) return Maybe();
      return Maybe(Value{Shape::PerRow, v.series, &groups_});
    }
    switch (n.kind) {
      case ExprKind::Agg: return agg(n);
      case ExprKind::Function: return function(e);
      case ExprKind::Cast:
      case ExprKind::Unary:
      case ExprKind::Binary: return combined(e);
      default: return Maybe();
    }
  }

  // The result column: a value per group, or a list of its values.
  Result<Series> finish(const Value& v) {
    switch (v.shape) {
      case Shape::One: {
        FRAME_ASSIGN_OR_RETURN(auto scalar, v.values.data()->GetScalar(0));
        FRAME_ASSIGN_OR_RETURN(auto a, arrow::MakeArrayFromScalar(*scalar, groups_.count));
        return Series(v.values.name(), a);
      }
      case Shape::PerGroup: return v.values;
      case Shape::PerRow: break;
    }
    BRUMO_ASSIGN_OR_RETURN(auto in_order, group_ordered(v));
    const Series& ordered = in_order.values;
    const std::vector<int64_t>* offsets = &in_order.offsets();
    if (offsets->back() > INT32_MAX) return not_enough_memory();
    BRUMO_ASSIGN_OR_RETURN(auto values, ordered.combined());
    arrow::Int32Builder bounds;
    FRAME_RETURN_NOT_OK(bounds.Reserve(static_cast<int64_t>(offsets->size())));
    for (int64_t at : *offsets) bounds.UnsafeAppend(static_cast<int32_t>(at));
    FRAME_ASSIGN_OR_RETURN(auto bound_array, bounds.Finish());
    auto lists = std::make_shared<arrow::ListArray>(arrow::list(values->type()), static_cast<int64_t>(groups_.count),
                                                    bound_array->data()->buffers[1], values);
    return Series(v.values.name(), std::static_pointer_cast<arrow::Array>(lists));
  }

 private:
  Result<Maybe> per_group(Series s) { return Maybe(Value{Shape::PerGroup, std::move(s)}); }

  Result<Maybe> row_input(const Expr& e) {
    BRUMO_ASSIGN_OR_RETURN(auto v, eval(e));
    if (v && v->shape != Shape::PerRow) return Maybe();
    return v;
  }

  Result<Maybe> agg(const ExprNode& n) {
    if (n.inputs.size() != 1) return Maybe();
    // A row count reads no values.
    if (n.name == "len" && row_positions(n.inputs[0].node())) {
      BRUMO_ASSIGN_OR_RETURN(auto sizes, u32_series(group_sizes(groups_)));
      return per_group(std::move(sizes));
    }
    if (n.name == "min" || n.name == "max") {
      BRUMO_ASSIGN_OR_RETURN(auto shifted, shifted_extreme(n));
      if (shifted) return shifted;
    }
    BRUMO_ASSIGN_OR_RETURN(auto in, row_input(n.inputs[0]));
    if (!in) return Maybe();
    const Series& values = in->values;
    const GroupIds& ids = *in->ids;
    if (n.name == "n_unique") {
      BRUMO_ASSIGN_OR_RETURN(auto counts, n_unique_by_ids(values, ids));
      return per_group(std::move(counts));
    }
    if (n.name == "quantile") {
      const double q = option_f64(n.options, "quantile", 0.5);
      auto rule = rule_named(q, option_str(n.options, "interpolation", "nearest"));
      if (!(q >= 0.0 && q <= 1.0) || !rule || !is_number(*values.type())) return Maybe();
      return quantile(values, ids, *rule);
    }
    if (auto kind = group_acc_kind(n.name)) {
      BRUMO_ASSIGN_OR_RETURN(auto out, accumulate_by_ids(*kind, values, ids, n.options));
      if (out) return per_group(std::move(*out));
    }
    return by_slices(n, *in);
  }

  // The least or greatest of x + c, x - c or c - x, with c one finite
  // number (or null) per group: c added to (or x's extreme taken from) the
  // extreme of x, as rounding keeps the order of the rows' values. That
  // is `max x - min x` in a lambda: max(x - min x), the two extremes by
  // group and one subtraction per group, instead of min x spread to the
  // rows, subtracted on every row and the greatest taken. Results of
  // integers stay row by row, as they wrap.
  Result<Maybe> shifted_extreme(const ExprNode& n) {
    const ExprNode& op = n.inputs[0].node();
    if (op.kind != ExprKind::Binary || op.inputs.size() != 2 ||
        (op.name != expr_ops::kAdd && op.name != expr_ops::kSub))
      return Maybe();
    const int rows_side = element_wise(op.inputs[0]) ? 0 : element_wise(op.inputs[1]) ? 1 : -1;
    if (rows_side < 0 || element_wise(op.inputs[1 - rows_side])) return Maybe();
    BRUMO_ASSIGN_OR_RETURN(auto shift, eval(op.inputs[1 - rows_side]));
    if (!shift || shift->shape != Shape::PerGroup || !is_number(*shift->values.type()) || !finite(shift->values))
      return Maybe();
    BRUMO_ASSIGN_OR_RETURN(auto x, row_input(op.inputs[rows_side]));
    if (!x || x->ids != &groups_ || !is_number(*x->values.type())) return Maybe();
    // c - x is greatest where x is least.
    const bool flipped = rows_side == 1 && op.name == expr_ops::kSub;
    const bool greatest = (n.name == "max") != flipped;
    BRUMO_ASSIGN_OR_RETURN(auto extreme,
                           accumulate_by_ids(greatest ? GroupAcc::Max : GroupAcc::Min, x->values, groups_, n.options));
    if (!extreme || !(*extreme).type()->Equals(*x->values.type())) return Maybe();
    std::vector<Value> inputs(2);
    inputs[rows_side] = Value{Shape::PerGroup, std::move(*extreme)};
    inputs[1 - rows_side] = std::move(*shift);
    BRUMO_ASSIGN_OR_RETURN(auto out, combine(op, std::move(inputs)));
    if (!out || out->shape != Shape::PerGroup || !arrow::is_floating(out->values.type()->id())) return Maybe();
    return out;
  }

  static bool finite(const Series& s) {
    for (const auto& chunk : s.data()->chunks()) {
      const auto id = chunk->type_id();
      if (id == arrow::Type::DOUBLE && !finite_values(static_cast<const arrow::DoubleArray&>(*chunk))) return false;
      if (id == arrow::Type::FLOAT && !finite_values(static_cast<const arrow::FloatArray&>(*chunk))) return false;
    }
    return true;
  }

  template <typename ArrayT>
  static bool finite_values(const ArrayT& a) {
    const auto* v = a.raw_values();
    const bool nulls = a.null_count() > 0;
    bool all = true;
    for (int64_t i = 0; i < a.length(); ++i) all &= std::isfinite(v[i]) || (nulls && a.IsNull(i));
    return all;
  }

  // Any other aggregation: the values put in group order once, then each
  // group's slice aggregated, groups in parallel.
  Result<Maybe> by_slices(const ExprNode& n, const Value& in) {
    BRUMO_ASSIGN_OR_RETURN(auto in_order, group_ordered(in));
    const std::vector<int64_t>* offsets = &in_order.offsets();
    BRUMO_ASSIGN_OR_RETURN(auto whole, in_order.values.combined());
    std::vector<std::shared_ptr<arrow::Array>> parts(groups_.count);
    std::optional<BrumoErr> failed;
    std::mutex failed_lock;
    parallel_ranges(parts.size(), 256, [&](size_t begin, size_t end) {
      for (size_t g = begin; g < end; ++g) {
        const int64_t from = (*offsets)[g], to = (*offsets)[g + 1];
        auto out = aggregate(n.name, Series(in.values.name(), whole->Slice(from, to - from)), n.options);
        if (!out.ok()) {
          std::lock_guard guard(failed_lock);
          if (!failed) failed.emplace(std::move(out).error());
          return;
        }
        parts[g] = std::move(*out);
      }
    });
    if (failed) return std::move(*failed);
    std::shared_ptr<arrow::DataType> type = parts.front()->type();
    for (const auto& p : parts)
      if (p->type_id() != arrow::Type::NA) {
        type = p->type();
        break;
      }
    BRUMO_ASSIGN_OR_RETURN(auto joined, concat_arrays(parts, type));
    return per_group(Series(in.values.name(), joined));
  }

  Result<Maybe> quantile(const Series& values, const GroupIds& ids, const QuantileRule& rule) {
    std::shared_ptr<arrow::ChunkedArray> wide = values.data();
    if (values.type()->id() != arrow::Type::DOUBLE) {
      FRAME_ASSIGN_OR_RETURN(auto cast, cp::Cast(arrow::Datum(values.data()), arrow::float64()));
      wide = cast.chunked_array();
    }
    BRUMO_ASSIGN_OR_RETURN(auto out, quantile_by_ids(*wide, ids, rule));
    return per_group(Series(values.name(), out));
  }

  Result<Maybe> function(const Expr& e) {
    const ExprNode& n = e.node();
    if (n.name == "len" && n.inputs.empty()) {
      BRUMO_ASSIGN_OR_RETURN(auto sizes, u32_series(group_sizes(groups_)));
      return per_group(sizes.rename("len"));
    }
    if (auto positions = row_positions(n)) return places(positions->first, positions->second);
    if (n.name == "quantile" && n.inputs.size() == 2) {
      const auto q = literal_number(n.inputs[1]);
      if (!q || !(*q >= 0.0 && *q <= 1.0)) return Maybe();
      BRUMO_ASSIGN_OR_RETURN(auto in, row_input(n.inputs[0]));
      if (!in || !is_number(*in->values.type())) return Maybe();
      return quantile(in->values, *in->ids, QuantileRule{*q, QuantileMethod::Midpoint});
    }
    if ((n.name == "mode" || n.name == "unique") && n.inputs.size() == 1) {
      BRUMO_ASSIGN_OR_RETURN(auto in, row_input(n.inputs[0]));
      if (!in) return Maybe();
      if (n.name == "mode") {
        BRUMO_ASSIGN_OR_RETURN(auto modes, mode_by_ids(in->values, *in->ids));
        return per_group(std::move(modes));
      }
      BRUMO_ASSIGN_OR_RETURN(auto distinct, unique_by_ids(in->values, *in->ids));
      derived_.push_back(ids_of_offsets(std::move(distinct.offsets)));
      const OrderedIds& made = derived_.back();
      return Maybe(Value{Shape::PerRow, distinct.values, &made.ids, &made.offsets});
    }
    if (value_wise(n.name)) return combined(e);
    return Maybe();
  }

  // Each row's place in its group, counted from `start` by `step`.
  Result<Maybe> places(int64_t start, int64_t step) {
    const size_t n = groups_.ids.size();
    std::vector<uint64_t> next(groups_.count, static_cast<uint64_t>(start));
    std::shared_ptr<arrow::Buffer> buffer;
    FRAME_ASSIGN_OR_RETURN(buffer, arrow::AllocateBuffer(static_cast<int64_t>(n * sizeof(int64_t))));
    auto* out = reinterpret_cast<int64_t*>(buffer->mutable_data());
    for (size_t i = 0; i < n; ++i) {
      uint64_t& at = next[groups_.ids[i]];
      out[i] = static_cast<int64_t>(at);
      at += static_cast<uint64_t>(step);
    }
    auto a = std::make_shared<arrow::Int64Array>(static_cast<int64_t>(n), buffer);
    return Maybe(Value{Shape::PerRow, Series("i", std::static_pointer_cast<arrow::Array>(a)), &groups_});
  }

  // An element-wise node over evaluated inputs: over per-group values when
  // no input has rows, else over rows, each per-group input spread to the
  // rows of its group.
  Result<Maybe> combined(const Expr& e) {
    const ExprNode& n = e.node();
    std::vector<Value> inputs;
    for (const auto& input : n.inputs) {
      BRUMO_ASSIGN_OR_RETURN(auto v, eval(input));
      if (!v) return Maybe();
      inputs.push_back(std::move(*v));
    }
    return combine(n, std::move(inputs));
  }

  // The node over inputs already evaluated.
  Result<Maybe> combine(const ExprNode& n, std::vector<Value> inputs) {
    const Value* rows = nullptr;
    for (const auto& v : inputs) {
      if (v.shape != Shape::PerRow) continue;
      if (rows != nullptr && rows->ids != v.ids) return Maybe();
      rows = &v;
    }
    auto node = std::make_shared<ExprNode>(n);
    std::vector<Series> columns;
    for (size_t k = 0; k < inputs.size(); ++k) {
      const Value& v = inputs[k];
      if (v.shape == Shape::One) {
        FRAME_ASSIGN_OR_RETURN(auto scalar, v.values.data()->GetScalar(0));
        node->inputs[k] = lit(scalar);
        continue;
      }
      const std::string name = "__group_input_" + std::to_string(k);
      Series column = v.values;
      if (v.shape == Shape::PerGroup && rows != nullptr) {
        BRUMO_ASSIGN_OR_RETURN(column, take_rows(v.values, std::span<const uint32_t>(rows->ids->ids)));
      }
      columns.push_back(column.rename(name));
      node->inputs[k] = col(name);
    }
    DataFrame frame;
    if (!columns.empty()) {
      BRUMO_ASSIGN_OR_RETURN(frame, DataFrame::from_columns(columns));
    }
    BRUMO_ASSIGN_OR_RETURN(auto out, eval_expr(Expr(std::move(node)), frame));
    if (out.scalar) return Maybe(Value{Shape::One, out.series});
    if (rows == nullptr) {
      if (out.series.length() != static_cast<int64_t>(groups_.count)) return Maybe();
      return per_group(out.series);
    }
    if (out.series.length() != static_cast<int64_t>(rows->ids->ids.size())) return Maybe();
    return Maybe(Value{Shape::PerRow, out.series, rows->ids, rows->offsets});
  }

  const DataFrame& df_;
  const GroupIds& groups_;
  std::deque<OrderedIds> derived_;  // ids of values made here, which Values point to
};

}  // namespace

Result<std::optional<Series>> eval_by_group_ids(const Expr& expr, const DataFrame& df, const GroupIds& groups) {
  if (groups.count == 0 || static_cast<int64_t>(groups.ids.size()) != df.height()) return std::optional<Series>();
  GroupEval eval(df, groups);
  auto value = eval.eval(expr);
  if (!value.ok() || !*value) return std::optional<Series>();
  auto out = eval.finish(**value);
  if (!out.ok()) return std::optional<Series>();
  std::string name = expr.output_name();
  if (name.empty()) {
    // Named as over the table's rows.
    BRUMO_ASSIGN_OR_RETURN(auto probe, eval_expr(expr, DataFrame(df.table()->Slice(0, 0))));
    name = probe.series.name();
  }
  return std::optional<Series>(out->rename(std::move(name)));
}

}  // namespace brumo::frame
