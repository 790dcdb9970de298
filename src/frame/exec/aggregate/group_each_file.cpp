// A group-by over the files of a Parquet scan, file by file: each file is
// read (and filtered) on the pool, grouped by its own ids and reduced to
// partial results per group, so the whole scan is never held. The files'
// groups, taken in file order, are then grouped once more by their keys;
// that keeps each group where its first row puts it, and the partials merge
// in file order. Anything else (aggregations that need a group's rows, keys that are not
// element-wise, files that disagree, any failure) goes the plain way.
#include <arrow/api.h>

#include <new>

#include "frame/column/arrow_status.h"
#include "frame/column/parallel.h"
#include "frame/exec/aggregate/group_aggregate.h"
#include "frame/exec/aggregate/partial_aggregates.h"
#include "frame/exec/group/group_ids.h"
#include "frame/exec/group/key_rows.h"
#include "frame/exec/scan/column_needs.h"
#include "frame/exec/scan/row_group_pruning.h"
#include "frame/expr/expr_eval.h"
#include "frame/expr/expr_eval_internal.h"
#include "frame/expr/lazy_collect_internal.h"
#include "frame/symbols/symbols.h"

namespace brumo::frame {
namespace {

// One output column: a leaf named by an alias, or arithmetic over leaves.
struct AggPlan {
  std::vector<Expr> leaves;
  std::optional<Expr> over;  // arithmetic over "__group_agg_<i>"
  std::string alias;         // a lone leaf's alias
  std::string output_name;
};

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
      if (!splits_into_partials(leaf)) return std::nullopt;
    plans.push_back(std::move(plan));
  }
  return plans;
}

// What one file gives: the key values of its groups, in the order of
// their first rows, and per leaf its partial columns (a mean has a sum and
// a count, say), one row per group.
struct FilePart {
  std::vector<std::string> names;
  std::vector<std::shared_ptr<arrow::DataType>> types;
  std::vector<Series> keys;
  std::vector<AggPlan> plans;
  std::vector<std::vector<std::vector<Series>>> partials;  // [agg][leaf][column]
  std::vector<std::vector<Series>> inputs;                 // [agg][leaf]: the input's name and type
};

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
      BRUMO_ASSIGN_OR_RETURN(auto p, partials_of(leaf, df, groups, input));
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
  if (predicate != nullptr) { BRUMO_ASSIGN_OR_RETURN(df, run_filter(df, *predicate, std::nullopt)); }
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
    BRUMO_ASSIGN_OR_RETURN(auto s, merge_partials(plan.leaves[l], pieces, parts[0].inputs[a][l], merged));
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
