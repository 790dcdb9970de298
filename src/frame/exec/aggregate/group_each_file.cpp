// A group-by over the files of a Parquet scan, file by file: each file is
// read (and filtered) on the pool, grouped by its own ids and reduced to
// partial results per group, so the whole scan is never held. The files'
// groups, taken in file order, are then grouped once more by their keys;
// that keeps each group where its first row puts it, and the partials merge
// in file order: sums add, counts add, extremes meet, a group's first value
// comes from the first file that has it and its last from the last one,
// means add sums and counts, variances combine counts, means and squared
// deviations. Sums of floats thus add file by file, which may round the
// last bits differently from one pass over every row.
// Anything else (aggregations that need a group's rows, keys that are not
// element-wise, files that disagree, any failure) goes the plain way.
#include <arrow/api.h>
#include <arrow/compute/api.h>

#include <cmath>
#include <initializer_list>
#include <new>

#include "frame/arrow_status.h"
#include "frame/exec/aggregate/group_accumulators.h"
#include "frame/exec/aggregate/group_aggregate.h"
#include "frame/exec/group/group_ids.h"
#include "frame/exec/group/key_rows.h"
#include "frame/exec/scan/column_needs.h"
#include "frame/exec/scan/row_group_pruning.h"
#include "frame/expr_eval.h"
#include "frame/expr_eval_internal.h"
#include "frame/lazy_collect_internal.h"
#include "frame/parallel.h"
#include "frame/symbols.h"

namespace brumo::frame {
namespace cp = arrow::compute;
namespace {

// One output column: a leaf named by an alias, or arithmetic over leaves.
struct AggPlan {
  std::vector<Expr> leaves;
  std::optional<Expr> over;  // arithmetic over "__group_agg_<i>"
  std::string alias;         // a lone leaf's alias
  std::string output_name;
};

bool splits_over_files(GroupAcc kind) {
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
  if (!kind || !splits_over_files(*kind)) return std::nullopt;
  return kind;
}

// How each aggregation splits into leaves; nullopt when one does not.
std::optional<std::vector<AggPlan>> plan_aggs(const std::vector<Expr>& aggs) {
  std::vector<AggPlan> plans;
  for (const auto& expr : aggs) {
    AggPlan plan;
    plan.output_name = expr.output_name();
    const Expr* e = &expr;
    while (e->kind() == ExprKind::Alias) {
      if (plan.alias.empty()) plan.alias = e->node().name;
      e = &e->node().inputs[0];
    }
    if (accumulator_leaf(*e)) {
      plan.leaves.push_back(*e);
    } else {
      if (plan.output_name.empty()) return std::nullopt;
      plan.over = over_accumulator_leaves(expr, plan.leaves);
      if (!plan.over || plan.leaves.empty()) return std::nullopt;
    }
    for (const auto& leaf : plan.leaves)
      if (!leaf_kind(leaf)) return std::nullopt;
    plans.push_back(std::move(plan));
  }
  return plans;
}

bool is_number(const arrow::DataType& t) { return arrow::is_integer(t.id()) || arrow::is_floating(t.id()); }

Result<Series> cast_unsafe(const Series& s, const std::shared_ptr<arrow::DataType>& type) {
  if (s.type()->Equals(*type)) return s;
  FRAME_ASSIGN_OR_RETURN(auto out, cp::Cast(arrow::Datum(s.data()), type, cp::CastOptions::Unsafe()));
  return Series(s.name(), out.chunked_array());
}

// What one file gives: the key values of its groups, in the order of
// their first rows, and per leaf its partial columns (two for a mean: the
// sum of its values as floats and their count), one row per group.
struct FilePart {
  std::vector<std::string> names;
  std::vector<std::shared_ptr<arrow::DataType>> types;
  std::vector<Series> keys;
  std::vector<AggPlan> plans;
  std::vector<std::vector<std::vector<Series>>> partials;  // [agg][leaf][piece]
  std::vector<std::vector<Series>> inputs;                 // [agg][leaf]: the input's first rows
};

// Per group of one file: how many values, their mean and the sum of their
// squared deviations from it (mean first, then deviations, as the plain
// way computes a variance).
Result<std::vector<Series>> moments_of(const Series& values, const GroupIds& g) {
  const size_t groups = g.count;
  std::vector<double> mean(groups, 0.0), m2(groups, 0.0);
  std::vector<int64_t> seen(groups, 0);
  auto each = [&](auto&& visit) {
    int64_t base = 0;
    for (const auto& chunk : values.data()->chunks()) {
      const double* v = chunk->data()->GetValues<double>(1);
      for (int64_t i = 0; i < chunk->length(); ++i)
        if (chunk->null_count() == 0 || chunk->IsValid(i)) visit(g.ids[static_cast<size_t>(base + i)], v[i]);
      base += chunk->length();
    }
  };
  each([&](uint32_t id, double v) {
    mean[id] += v;
    ++seen[id];
  });
  for (size_t k = 0; k < groups; ++k)
    if (seen[k] > 0) mean[k] /= static_cast<double>(seen[k]);
  each([&](uint32_t id, double v) {
    const double d = v - mean[id];
    m2[id] += d * d;
  });
  arrow::Int64Builder n;
  arrow::DoubleBuilder means, squares;
  FRAME_RETURN_NOT_OK(n.AppendValues(seen));
  FRAME_RETURN_NOT_OK(means.AppendValues(mean));
  FRAME_RETURN_NOT_OK(squares.AppendValues(m2));
  std::vector<Series> out;
  for (auto* b : std::initializer_list<arrow::ArrayBuilder*>{&n, &means, &squares}) {
    FRAME_ASSIGN_OR_RETURN(auto a, b->Finish());
    out.emplace_back(values.name(), a);
  }
  return out;
}

// The partial columns of one leaf over one file's groups; nullopt where
// the plain way would not use accumulators either.
Result<std::optional<std::vector<Series>>> leaf_partials(const Expr& leaf, const DataFrame& df, const GroupIds& g,
                                                         Series& input) {
  const ExprNode& n = leaf.node();
  const GroupAcc kind = *leaf_kind(leaf);
  BRUMO_ASSIGN_OR_RETURN(auto v, eval_expr(n.inputs[0], df));
  // A constant stands for every row of the whole table, not of one file.
  if (v.scalar || v.series.length() != df.height()) return std::nullopt;
  input = v.series;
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
    BRUMO_ASSIGN_OR_RETURN(auto parts, moments_of(wide, g));
    return std::optional<std::vector<Series>>(std::move(parts));
  }
  if (kind == GroupAcc::Mean) {
    BRUMO_ASSIGN_OR_RETURN(auto sums, accumulate_by_ids(GroupAcc::Sum, wide, g, n.options));
    BRUMO_ASSIGN_OR_RETURN(auto counts, accumulate_by_ids(GroupAcc::Count, values, g, n.options));
    if (!sums || !counts) return std::nullopt;
    out.push_back(std::move(*sums));
    out.push_back(std::move(*counts));
    return out;
  }
  BRUMO_ASSIGN_OR_RETURN(auto s, accumulate_by_ids(kind, wide, g, n.options));
  if (!s) return std::nullopt;
  out.push_back(std::move(*s));
  return out;
}

Result<std::optional<FilePart>> file_part(const DataFrame& df, const PlanNode& node) {
  FilePart part;
  part.names = df.column_names();
  for (const auto& f : df.table()->schema()->fields()) part.types.push_back(f->type());
  BRUMO_ASSIGN_OR_RETURN(auto keys, evaluate_exprs(node.keys, df));
  BRUMO_ASSIGN_OR_RETURN(keys, broadcast_outputs(std::move(keys), df.height()));
  BRUMO_ASSIGN_OR_RETURN(auto groups, dense_group_ids(keys, df.height()));
  std::vector<std::string> key_names;
  for (const auto& k : keys) {
    BRUMO_ASSIGN_OR_RETURN(auto values, key_rows(k, groups.first_rows));
    BRUMO_ASSIGN_OR_RETURN(values, unify_symbols(values));
    part.keys.push_back(std::move(values));
    key_names.push_back(k.name());
  }
  BRUMO_ASSIGN_OR_RETURN(auto aggs, expand_exprs(node.exprs, part.names, key_names));
  auto plans = plan_aggs(aggs);
  if (!plans) return std::nullopt;
  part.plans = std::move(*plans);
  for (const auto& plan : part.plans) {
    auto& pieces = part.partials.emplace_back();
    auto& inputs = part.inputs.emplace_back();
    for (const auto& leaf : plan.leaves) {
      Series input;
      BRUMO_ASSIGN_OR_RETURN(auto p, leaf_partials(leaf, df, groups, input));
      if (!p) return std::nullopt;
      pieces.push_back(std::move(*p));
      inputs.push_back(std::move(input));
    }
  }
  return part;
}

Result<std::optional<FilePart>> read_part(const PlanNode& node, const PlanNode& scan, const std::string& path,
                                          const std::vector<std::string>* columns, const Expr* predicate,
                                          const std::vector<ColumnBound>& bounds) {
  BRUMO_ASSIGN_OR_RETURN(auto df, read_files(scan.format, {path}, columns, predicate ? &bounds : nullptr));
  if (predicate != nullptr) { BRUMO_ASSIGN_OR_RETURN(df, run_filter(df, *predicate)); }
  return file_part(df, node);
}

bool same_type(const arrow::DataType& a, const arrow::DataType& b) {
  return a.Equals(b) || (is_symbol_type(a) && is_symbol_type(b));
}

// Whether every file gave the same columns, keys and partials, so that
// they line up as one table would.
bool parts_agree(const std::vector<FilePart>& parts) {
  const FilePart& first = parts[0];
  for (const auto& p : parts) {
    if (p.names != first.names || p.keys.size() != first.keys.size() || p.plans.size() != first.plans.size())
      return false;
    for (size_t c = 0; c < p.types.size(); ++c)
      if (!same_type(*p.types[c], *first.types[c])) return false;
    for (size_t k = 0; k < p.keys.size(); ++k)
      if (p.keys[k].name() != first.keys[k].name() || !p.keys[k].type()->Equals(*first.keys[k].type())) return false;
    for (size_t a = 0; a < p.partials.size(); ++a) {
      if (p.partials[a].size() != first.partials[a].size()) return false;
      for (size_t l = 0; l < p.partials[a].size(); ++l) {
        if (p.partials[a][l].size() != first.partials[a][l].size()) return false;
        for (size_t i = 0; i < p.partials[a][l].size(); ++i)
          if (!p.partials[a][l][i].type()->Equals(*first.partials[a][l][i].type())) return false;
      }
    }
  }
  return true;
}

// Columns of the same type one after another, every chunk shared.
Series stacked(const std::vector<Series>& pieces) {
  std::vector<std::shared_ptr<arrow::Array>> chunks;
  for (const auto& s : pieces)
    for (const auto& c : s.data()->chunks())
      if (c->length() > 0) chunks.push_back(c);
  return Series(pieces[0].name(), std::make_shared<arrow::ChunkedArray>(std::move(chunks), pieces[0].type()));
}

// The mean of each group from the files' sums and counts, added in file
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

// The variance (or deviation) of each group from the files' moments,
// combined pairwise in file order; null where a group has no more values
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
  arrow::DoubleBuilder out;
  FRAME_RETURN_NOT_OK(out.Reserve(static_cast<int64_t>(merged.count)));
  for (size_t k = 0; k < merged.count; ++k) {
    if (seen[k] <= ddof) {
      FRAME_RETURN_NOT_OK(out.AppendNull());
      continue;
    }
    const double var = m2[k] / static_cast<double>(seen[k] - ddof);
    out.UnsafeAppend(root ? std::sqrt(var) : var);
  }
  FRAME_ASSIGN_OR_RETURN(auto a, out.Finish());
  Series s(pieces[0].name(), a);
  if (input.id() == arrow::Type::FLOAT) return cast_unsafe(s, arrow::float32());
  return s;
}

// One leaf over every group from the files' partials.
Result<std::optional<Series>> merged_leaf(const Expr& leaf, const std::vector<Series>& pieces, const Series& input,
                                          const GroupIds& merged) {
  const GroupAcc kind = *leaf_kind(leaf);
  const ExprOptions& options = leaf.node().options;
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

// The aggregation's column over every group, named as the plain way names it.
Result<std::optional<Series>> merged_agg(const std::vector<FilePart>& parts, size_t a, const GroupIds& merged) {
  const AggPlan& plan = parts[0].plans[a];
  std::vector<Series> leaves;
  for (size_t l = 0; l < plan.leaves.size(); ++l) {
    std::vector<Series> pieces;
    for (size_t i = 0; i < parts[0].partials[a][l].size(); ++i) {
      std::vector<Series> of_files;
      for (const auto& p : parts) of_files.push_back(p.partials[a][l][i]);
      pieces.push_back(stacked(of_files));
    }
    BRUMO_ASSIGN_OR_RETURN(auto s, merged_leaf(plan.leaves[l], pieces, parts[0].inputs[a][l], merged));
    if (!s) return std::nullopt;
    leaves.push_back(std::move(*s));
  }
  if (!plan.over) {
    Series s = std::move(leaves[0]);
    if (!plan.alias.empty()) s = s.rename(plan.alias);
    return std::optional<Series>(std::move(s));
  }
  for (size_t l = 0; l < leaves.size(); ++l) leaves[l] = leaves[l].rename("__group_agg_" + std::to_string(l));
  BRUMO_ASSIGN_OR_RETURN(auto per_group, DataFrame::from_columns(leaves));
  BRUMO_ASSIGN_OR_RETURN(auto v, eval_expr(*plan.over, per_group));
  if (v.series.length() != static_cast<int64_t>(merged.count)) return std::nullopt;
  return std::optional<Series>(v.series.rename(plan.output_name));
}

Result<std::optional<DataFrame>> merge_parts(const std::vector<FilePart>& parts, const std::vector<Expr>& aggs) {
  if (!parts_agree(parts)) return std::nullopt;
  const FilePart& first = parts[0];
  std::vector<Series> keys;
  for (size_t k = 0; k < first.keys.size(); ++k) {
    std::vector<Series> of_files;
    for (const auto& p : parts) of_files.push_back(p.keys[k]);
    keys.push_back(stacked(of_files));
  }
  const int64_t local_groups = keys.empty() ? 0 : keys[0].length();
  BRUMO_ASSIGN_OR_RETURN(auto merged, dense_group_ids(keys, local_groups));
  // No group at all: the plain way gives the empty columns their types.
  if (merged.count == 0) return std::nullopt;
  std::vector<Series> columns;
  for (const auto& k : keys) {
    BRUMO_ASSIGN_OR_RETURN(auto values, key_rows(k, merged.first_rows));
    columns.push_back(std::move(values));
  }
  std::vector<std::optional<Result<std::optional<Series>>>> results(first.plans.size());
  parallel_for(results.size(), [&](size_t a) {
    results[a].emplace(merged_agg(parts, a, merged));
    return (*results[a]).ok() && (*results[a])->has_value();
  });
  for (size_t a = 0; a < results.size(); ++a) {
    if (!results[a] || !results[a]->ok() || !**results[a]) return std::nullopt;
    Series s = std::move(***results[a]);
    std::string name = first.plans[a].output_name;
    if (name.empty()) name = s.name().empty() ? aggs[a].node().name : s.name();
    columns.push_back(s.rename(std::move(name)));
  }
  if (columns.empty()) return std::nullopt;
  if (!distinct_names(columns).ok()) return std::nullopt;
  BRUMO_ASSIGN_OR_RETURN(auto df, DataFrame::from_columns(columns));
  return std::optional<DataFrame>(std::move(df));
}

}  // namespace

std::optional<DataFrame> group_each_file(const PlanNode& node) {
  if (node.keys.empty() || node.inputs.size() != 1) return std::nullopt;
  for (const auto& k : node.keys)
    if (!element_wise(k)) return std::nullopt;
  const PlanNode* input = &node.inputs[0].node();
  const Expr* predicate = nullptr;
  std::optional<ColumnNeed> need = input_need(node, std::nullopt);
  if (input->kind == PlanKind::Filter) {
    if (input->exprs.size() != 1 || input->inputs.size() != 1 || !row_wise_predicate(input->exprs[0]))
      return std::nullopt;
    predicate = &input->exprs[0];
    need = input_need(*input, need);
    input = &input->inputs[0].node();
  }
  if (input->kind != PlanKind::FileScan || input->format != FileFormat::Parquet || input->paths.size() < 2)
    return std::nullopt;
  const std::vector<ColumnBound> bounds = predicate ? prunable_bounds(*predicate) : std::vector<ColumnBound>{};
  const auto* columns = need ? &need->names : nullptr;
  const PlanNode& scan = *input;
  std::vector<std::optional<FilePart>> found(scan.paths.size());
  parallel_for(found.size(), [&](size_t i) {
    try {
      auto part = read_part(node, scan, scan.paths[i], columns, predicate, bounds);
      if (!part.ok() || !*part) return false;
      found[i] = std::move(**part);
      return true;
    } catch (const std::bad_alloc&) {
      return false;
    }
  });
  std::vector<FilePart> parts;
  for (auto& f : found) {
    if (!f) return std::nullopt;
    parts.push_back(std::move(*f));
  }
  try {
    // The aggregations as the first file expands them; every file names the
    // same columns or nothing comes of this.
    std::vector<std::string> key_names;
    for (const auto& k : parts[0].keys) key_names.push_back(k.name());
    auto aggs = expand_exprs(node.exprs, parts[0].names, key_names);
    if (!aggs.ok()) return std::nullopt;
    auto df = merge_parts(parts, *aggs);
    if (!df.ok() || !*df) return std::nullopt;
    return std::move(**df);
  } catch (const std::bad_alloc&) {
    return std::nullopt;
  }
}

}  // namespace brumo::frame
