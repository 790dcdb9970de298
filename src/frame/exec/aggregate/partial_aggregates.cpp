// Aggregations split into partial results per group of each piece of a
// table (a file), then merged in piece order into the groups of the whole:
// sums add, counts add, extremes meet, a group's first value comes from the
// first piece that has it and its last from the last one, means add sums
// and counts, variances combine counts, means and squared deviations, and
// correlations and covariances the same with crossed deviations. Sums
// of floats thus add piece by piece, which may round the last bits
// differently from one pass over every row.
#include "frame/exec/aggregate/partial_aggregates.h"

#include <arrow/api.h>
#include <arrow/compute/api.h>

#include <algorithm>
#include <cmath>
#include <initializer_list>

#include "frame/column/arrow_status.h"
#include "frame/exec/aggregate/group_accumulators.h"
#include "frame/expr/expr_eval_internal.h"
#include "frame/symbols/symbols.h"

namespace brumo::frame {
namespace cp = arrow::compute;
namespace {

bool splits(GroupAcc kind) {
  switch (kind) {
    case GroupAcc::Sum:
    case GroupAcc::Mean:
    case GroupAcc::Min:
    case GroupAcc::Max:
    case GroupAcc::Count:
    case GroupAcc::Len:
    case GroupAcc::First:
    case GroupAcc::Last:
    case GroupAcc::Var:
    case GroupAcc::Std: return true;
    default: return false;
  }
}

std::optional<GroupAcc> leaf_kind(const Expr& leaf) {
  const ExprNode& n = leaf.node();
  if (n.kind != ExprKind::Agg) return std::nullopt;
  auto kind = group_acc_kind(n.name);
  if (!kind || !splits(*kind)) return std::nullopt;
  return kind;
}

bool is_number(const arrow::DataType& t) { return arrow::is_integer(t.id()) || arrow::is_floating(t.id()); }

Result<Series> cast_unsafe(const Series& s, const std::shared_ptr<arrow::DataType>& type) {
  if (s.type()->Equals(*type)) return s;
  FRAME_ASSIGN_OR_RETURN(auto out, cp::Cast(arrow::Datum(s.data()), type, cp::CastOptions::Unsafe()));
  return Series(s.name(), out.chunked_array());
}

// Per group of one piece: how many values, their mean and the sum of their
// squared deviations from it, as the plain way computes a variance.
Result<std::vector<Series>> moments_of(const Series& values, const GroupIds& g) {
  BRUMO_ASSIGN_OR_RETURN(auto m, group_moments(values, g));
  arrow::Int64Builder n;
  arrow::DoubleBuilder means, squares;
  FRAME_RETURN_NOT_OK(n.AppendValues(m.count));
  FRAME_RETURN_NOT_OK(means.AppendValues(m.mean));
  FRAME_RETURN_NOT_OK(squares.AppendValues(m.m2));
  std::vector<Series> out;
  for (auto* b : std::initializer_list<arrow::ArrayBuilder*>{&n, &means, &squares}) {
    FRAME_ASSIGN_OR_RETURN(auto a, b->Finish());
    out.emplace_back(values.name(), a);
  }
  return out;
}

// The partial columns of one leaf over one piece's groups; nullopt where
// the plain way would not use accumulators either.
// corr(x, y): Pearson's correlation, or the covariance with its ddof.
bool is_dependence(const Expr& leaf) {
  const ExprNode& n = leaf.node();
  return n.kind == ExprKind::Function && n.name == "corr" && n.inputs.size() == 2;
}

// Per group of one piece, over the rows where both values are present: how
// many, both means, and the sums of squared and crossed deviations from
// them, as the plain way computes them.
Result<std::vector<Series>> co_moments_of(const Series& x, const Series& y, const GroupIds& g) {
  BRUMO_ASSIGN_OR_RETURN(auto m, group_co_moments(x, y, g));
  std::vector<Series> out;
  arrow::Int64Builder counts;
  FRAME_RETURN_NOT_OK(counts.AppendValues(m.count));
  FRAME_ASSIGN_OR_RETURN(auto c, counts.Finish());
  out.emplace_back("", c);
  for (const auto* column : {&m.mx, &m.my, &m.sxy, &m.sxx, &m.syy}) {
    arrow::DoubleBuilder b;
    FRAME_RETURN_NOT_OK(b.AppendValues(*column));
    FRAME_ASSIGN_OR_RETURN(auto a, b.Finish());
    out.emplace_back("", a);
  }
  return out;
}

Result<std::optional<std::vector<Series>>> dependence_partials(const Expr& leaf, const DataFrame& df,
                                                               const GroupIds& g, Series& input) {
  std::vector<Series> values;
  for (const auto& in : leaf.node().inputs) {
    BRUMO_ASSIGN_OR_RETURN(auto v, eval_expr(in, df));
    if (v.scalar || v.series.length() != df.height() || !is_number(*v.series.type())) return std::nullopt;
    if (values.empty()) {
      BRUMO_ASSIGN_OR_RETURN(auto none, to_result(arrow::MakeEmptyArray(v.series.type())));
      input = Series(v.series.name(), none);
    }
    values.push_back(std::move(v.series));
  }
  BRUMO_ASSIGN_OR_RETURN(auto parts, co_moments_of(values[0], values[1], g));
  return std::optional<std::vector<Series>>(std::move(parts));
}

}  // namespace

bool splits_into_partials(const Expr& leaf) { return leaf_kind(leaf).has_value() || is_dependence(leaf); }

Result<std::optional<std::vector<Series>>> partials_of(const Expr& leaf, const DataFrame& df, const GroupIds& g,
                                                       Series& input) {
  if (is_dependence(leaf)) return dependence_partials(leaf, df, g, input);
  const ExprNode& n = leaf.node();
  const GroupAcc kind = *leaf_kind(leaf);
  BRUMO_ASSIGN_OR_RETURN(auto v, eval_expr(n.inputs[0], df));
  // A constant stands for every row of the whole table, not of one piece.
  if (v.scalar || v.series.length() != df.height()) return std::nullopt;
  // Only the input's name and type are kept: a piece's rows go with it.
  BRUMO_ASSIGN_OR_RETURN(auto none, to_result(arrow::MakeEmptyArray(v.series.type())));
  input = Series(v.series.name(), none);
  const Series& values = v.series;
  std::vector<Series> out;
  switch (kind) {
    case GroupAcc::Count:
    case GroupAcc::Len:
    case GroupAcc::First:
    case GroupAcc::Last: {
      BRUMO_ASSIGN_OR_RETURN(auto s, accumulate_by_ids(kind, values, g, n.options));
      if (!s) return std::nullopt;
      BRUMO_ASSIGN_OR_RETURN(auto unified, unify_symbols(*s));
      out.push_back(std::move(unified));
      return out;
    }
    default: break;
  }
  const auto& type = *values.type();
  if (!is_number(type)) return std::nullopt;
  if (type.id() == arrow::Type::UINT64 && kind != GroupAcc::Sum) return std::nullopt;
  const bool moments = kind == GroupAcc::Var || kind == GroupAcc::Std;
  if (moments) {
    const int64_t ddof = option_i64(n.options, "ddof", 1);
    if (ddof < 0 || ddof > INT32_MAX) return std::nullopt;
  }
  const bool floats = arrow::is_floating(type.id()) || kind == GroupAcc::Mean || moments;
  // In the widest type, as the plain way folds them; the result's own type
  // comes after the merge.
  BRUMO_ASSIGN_OR_RETURN(auto wide, cast_unsafe(values, floats ? arrow::float64() : arrow::int64()));
  if (moments) {
    BRUMO_ASSIGN_OR_RETURN(auto parts, moments_of(values, g));
    return std::optional<std::vector<Series>>(std::move(parts));
  }
  if (kind == GroupAcc::Mean) {
    // The piece's sums as the plain way adds them; counts as u32.
    BRUMO_ASSIGN_OR_RETURN(auto t, group_totals(values, g));
    arrow::DoubleBuilder sums;
    arrow::UInt32Builder counts;
    FRAME_RETURN_NOT_OK(sums.AppendValues(t.total));
    FRAME_RETURN_NOT_OK(counts.Reserve(static_cast<int64_t>(t.seen.size())));
    for (int64_t c : t.seen) counts.UnsafeAppend(static_cast<uint32_t>(c));
    FRAME_ASSIGN_OR_RETURN(auto s, sums.Finish());
    FRAME_ASSIGN_OR_RETURN(auto c, counts.Finish());
    out.emplace_back(values.name(), s);
    out.emplace_back(values.name(), c);
    return out;
  }
  BRUMO_ASSIGN_OR_RETURN(auto s, accumulate_by_ids(kind, wide, g, n.options));
  if (!s) return std::nullopt;
  out.push_back(std::move(*s));
  return out;
}

namespace {

// The mean of each group from the pieces' sums and counts, added in piece
// order; null where a group has no value.
Result<Series> merged_mean(const Series& sums, const Series& counts, const GroupIds& merged,
                           const arrow::DataType& input) {
  BRUMO_ASSIGN_OR_RETURN(auto s, sums.combined());
  BRUMO_ASSIGN_OR_RETURN(auto c, counts.combined());
  const double* sv = static_cast<const arrow::DoubleArray&>(*s).raw_values();
  const uint32_t* cv = static_cast<const arrow::UInt32Array&>(*c).raw_values();
  std::vector<double> total(merged.count, 0.0);
  std::vector<int64_t> seen(merged.count, 0);
  for (size_t l = 0; l < merged.ids.size(); ++l) {
    total[merged.ids[l]] += sv[l];
    seen[merged.ids[l]] += cv[l];
  }
  arrow::DoubleBuilder out;
  FRAME_RETURN_NOT_OK(out.Reserve(static_cast<int64_t>(merged.count)));
  for (size_t k = 0; k < merged.count; ++k) {
    if (seen[k] == 0) FRAME_RETURN_NOT_OK(out.AppendNull());
    else out.UnsafeAppend(total[k] / static_cast<double>(seen[k]));
  }
  FRAME_ASSIGN_OR_RETURN(auto a, out.Finish());
  Series mean(sums.name(), a);
  if (input.id() == arrow::Type::FLOAT) return cast_unsafe(mean, arrow::float32());
  return mean;
}

// The variance (or deviation) of each group from the pieces' moments,
// combined pairwise in piece order; null where a group has no more values
// than ddof.
Result<Series> merged_dispersion(const std::vector<Series>& pieces, const GroupIds& merged, int64_t ddof, bool root,
                                 const arrow::DataType& input) {
  BRUMO_ASSIGN_OR_RETURN(auto n_array, pieces[0].combined());
  BRUMO_ASSIGN_OR_RETURN(auto mean_array, pieces[1].combined());
  BRUMO_ASSIGN_OR_RETURN(auto m2_array, pieces[2].combined());
  const int64_t* nv = static_cast<const arrow::Int64Array&>(*n_array).raw_values();
  const double* mv = static_cast<const arrow::DoubleArray&>(*mean_array).raw_values();
  const double* sv = static_cast<const arrow::DoubleArray&>(*m2_array).raw_values();
  std::vector<int64_t> seen(merged.count, 0);
  std::vector<double> mean(merged.count, 0.0), m2(merged.count, 0.0);
  for (size_t l = 0; l < merged.ids.size(); ++l) {
    const uint32_t k = merged.ids[l];
    if (nv[l] == 0) continue;
    if (seen[k] == 0) {
      seen[k] = nv[l];
      mean[k] = mv[l];
      m2[k] = sv[l];
      continue;
    }
    const double na = static_cast<double>(seen[k]), nb = static_cast<double>(nv[l]);
    const double delta = mv[l] - mean[k];
    seen[k] += nv[l];
    mean[k] += delta * nb / (na + nb);
    m2[k] += sv[l] + delta * delta * na * nb / (na + nb);
  }
  BRUMO_ASSIGN_OR_RETURN(auto a, dispersion_from_moments(seen, m2, ddof, root));
  Series s(pieces[0].name(), a);
  if (input.id() == arrow::Type::FLOAT) return cast_unsafe(s, arrow::float32());
  return s;
}

// The correlation (or covariance) of each group from the pieces'
// co-moments, combined pairwise in piece order; NaN where it is undefined.
Result<Series> merged_dependence(const std::vector<Series>& pieces, const GroupIds& merged, bool pearson, int ddof,
                                 const std::string& name) {
  std::vector<std::shared_ptr<arrow::Array>> whole;
  for (const auto& p : pieces) {
    BRUMO_ASSIGN_OR_RETURN(auto a, p.combined());
    whole.push_back(std::move(a));
  }
  const int64_t* nv = static_cast<const arrow::Int64Array&>(*whole[0]).raw_values();
  auto values = [&](size_t i) { return static_cast<const arrow::DoubleArray&>(*whole[i]).raw_values(); };
  const double *mxv = values(1), *myv = values(2), *sxyv = values(3), *sxxv = values(4), *syyv = values(5);
  const size_t groups = merged.count;
  std::vector<int64_t> count(groups, 0);
  std::vector<double> mx(groups, 0.0), my(groups, 0.0), sxy(groups, 0.0), sxx(groups, 0.0), syy(groups, 0.0);
  for (size_t l = 0; l < merged.ids.size(); ++l) {
    const uint32_t k = merged.ids[l];
    if (nv[l] == 0) continue;
    if (count[k] == 0) {
      count[k] = nv[l];
      mx[k] = mxv[l];
      my[k] = myv[l];
      sxy[k] = sxyv[l];
      sxx[k] = sxxv[l];
      syy[k] = syyv[l];
      continue;
    }
    const double na = static_cast<double>(count[k]), nb = static_cast<double>(nv[l]);
    const double dx = mxv[l] - mx[k], dy = myv[l] - my[k], w = na * nb / (na + nb);
    count[k] += nv[l];
    mx[k] += dx * nb / (na + nb);
    my[k] += dy * nb / (na + nb);
    sxy[k] += sxyv[l] + dx * dy * w;
    sxx[k] += sxxv[l] + dx * dx * w;
    syy[k] += syyv[l] + dy * dy * w;
  }
  BRUMO_ASSIGN_OR_RETURN(auto a, dependence_from_moments(count, sxy, sxx, syy, pearson, ddof));
  return Series(name, a);
}

}  // namespace

Result<std::optional<Series>> merge_partials(const Expr& leaf, const std::vector<Series>& pieces, const Series& input,
                                          const GroupIds& merged) {
  const ExprOptions& options = leaf.node().options;
  if (is_dependence(leaf)) {
    const bool pearson = option_str(options, "method", "pearson") == "pearson";
    BRUMO_ASSIGN_OR_RETURN(auto dependence, merged_dependence(pieces, merged, pearson,
                                                              static_cast<int>(option_i64(options, "ddof", 1)),
                                                              input.name()));
    return std::optional<Series>(std::move(dependence));
  }
  const GroupAcc kind = *leaf_kind(leaf);
  Result<std::optional<Series>> out = std::optional<Series>();
  switch (kind) {
    case GroupAcc::Mean: {
      BRUMO_ASSIGN_OR_RETURN(auto mean, merged_mean(pieces[0], pieces[1], merged, *input.type()));
      out = std::optional<Series>(std::move(mean));
      break;
    }
    case GroupAcc::Var:
    case GroupAcc::Std: {
      BRUMO_ASSIGN_OR_RETURN(auto spread, merged_dispersion(pieces, merged, option_i64(options, "ddof", 1),
                                                            kind == GroupAcc::Std, *input.type()));
      out = std::optional<Series>(std::move(spread));
      break;
    }
    case GroupAcc::Count:
    case GroupAcc::Len: out = accumulate_by_ids(GroupAcc::Sum, pieces[0], merged, options); break;
    case GroupAcc::Sum: {
      BRUMO_ASSIGN_OR_RETURN(auto total, accumulate_by_ids(GroupAcc::Sum, pieces[0], merged, options));
      if (!total) return std::nullopt;
      BRUMO_ASSIGN_OR_RETURN(auto typed, cast_unsafe(*total, sum_type(input.type())));
      out = std::optional<Series>(std::move(typed));
      break;
    }
    case GroupAcc::Min:
    case GroupAcc::Max: {
      BRUMO_ASSIGN_OR_RETURN(auto extreme, accumulate_by_ids(kind, pieces[0], merged, options));
      if (!extreme) return std::nullopt;
      BRUMO_ASSIGN_OR_RETURN(auto typed, cast_unsafe(*extreme, input.type()));
      out = std::optional<Series>(std::move(typed));
      break;
    }
    default: out = accumulate_by_ids(kind, pieces[0], merged, options); break;
  }
  if (!out.ok() || !*out) return out;
  return std::optional<Series>((*out)->rename(input.name()));
}

}  // namespace brumo::frame
