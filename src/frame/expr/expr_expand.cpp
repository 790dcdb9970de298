// Selector expansion: col("*"), cols(...), name patterns and exclusions
// become one plain column reference per selected column, and an
// expression over a selector becomes one expression per column.
#include <arrow/api.h>
#include <arrow/compute/api.h>

#include <algorithm>

#include "frame/column/arrow_status.h"
#include "frame/column/compute.h"
#include "frame/expr/expr_eval.h"
#include "frame/expr/expr_eval_internal.h"

namespace brumo::frame {
namespace cp = arrow::compute;
namespace {

bool contains(const std::vector<std::string>& names, const std::string& name) {
  return std::find(names.begin(), names.end(), name) != names.end();
}

// The pattern may match anywhere in a name unless it is anchored: "a" picks "bar", "^a" does not.
// Picked names keep the order of the input, and a pattern that does not compile fails the whole
// expansion.
Result<std::vector<std::string>> regex_names(const std::string& pattern, const std::vector<std::string>& names) {
  BRUMO_TRY(ensure_compute());
  arrow::StringBuilder builder;
  FRAME_RETURN_NOT_OK(builder.AppendValues(names));
  FRAME_ASSIGN_OR_RETURN(auto array, builder.Finish());
  cp::MatchSubstringOptions options(pattern);
  FRAME_ASSIGN_OR_RETURN(auto matched, cp::CallFunction("match_substring_regex", {array}, &options));
  BRUMO_ASSIGN_OR_RETURN(auto matched_array, datum_array(matched));
  const auto& bits = static_cast<const arrow::BooleanArray&>(*matched_array);
  std::vector<std::string> out;
  for (size_t i = 0; i < names.size(); ++i)
    if (bits.IsValid(static_cast<int64_t>(i)) && bits.Value(static_cast<int64_t>(i))) out.push_back(names[i]);
  return out;
}

// Holds references only, so both lists must outlive it. The hidden names are left out of wildcards
// and patterns, but a column that is named outright can still be one of them.
struct Expander {
  const std::vector<std::string>& names;
  const std::vector<std::string>& hidden;

  std::vector<std::string> visible() const {
    std::vector<std::string> out;
    for (const auto& n : names)
      if (!contains(hidden, n)) out.push_back(n);
    return out;
  }

  // The columns a selector picks; nullopt for an expression that is none.
  Result<std::optional<std::vector<std::string>>> selection(const Expr& e) const {
    const ExprNode& n = e.node();
    switch (n.kind) {
      case ExprKind::Wildcard: return std::optional(visible());
      case ExprKind::Column:
        if (n.name == "*") return std::optional(visible());
        return std::optional<std::vector<std::string>>();
      // Listed names are taken as written: hidden ones and repeats stay, and none is checked
      // against the frame here.
      case ExprKind::Columns: return std::optional(n.names);
      case ExprKind::Regex: {
        BRUMO_ASSIGN_OR_RETURN(auto picked, regex_names(n.name, visible()));
        return std::optional(std::move(picked));
      }
      case ExprKind::Exclude: {
        BRUMO_ASSIGN_OR_RETURN(auto inner, selection(n.inputs[0]));
        // An input that is no selector counts as a single column under its output name, so
        // excluding "a" from col("a") leaves an empty selection.
        std::vector<std::string> base = inner ? *inner : std::vector<std::string>{n.inputs[0].output_name()};
        std::vector<std::string> out;
        for (const auto& name : base)
          if (!contains(n.names, name)) out.push_back(name);
        return std::optional(std::move(out));
      }
      default: return std::optional<std::vector<std::string>>();
    }
  }

  // A selector becomes its columns directly. Other expressions expand their children recursively
  // and are then rebuilt once per output, so a selector may sit at any depth.
  Result<std::vector<Expr>> expand(const Expr& e) const {
    BRUMO_ASSIGN_OR_RETURN(auto picked, selection(e));
    if (picked) {
      std::vector<Expr> out;
      for (const auto& name : *picked) out.push_back(col(name));
      return out;
    }
    const ExprNode& n = e.node();
    // Every child expanded; children giving several outputs go pairwise.
    std::vector<std::vector<Expr>> inputs, partition, order, conditions, thens;
    size_t width = 1;
    // Tells a width set by a selector from the initial 1. Without it, the first child with several
    // outputs would already clash with that 1.
    bool multi = false;
    // A selector that picks one column (or none) changes the expression
    // too, without multiplying it.
    bool changed = false;
    // Expands one child and checks its output count against the earlier ones. Children with one
    // output fit any width: two columns plus a literal give two expressions, while two columns
    // plus three are refused.
    auto take = [&](const Expr& child, std::vector<std::vector<Expr>>& into) -> Status {
      BRUMO_ASSIGN_OR_RETURN(auto many, expand(child));
      // The comparison catches a selector of one column: cols with just "a" yields one expression,
      // yet it differs from the child and must be replaced.
      changed = changed || many.size() != 1 || !many[0].equals(child);
      if (many.size() != 1) {
        if (multi && many.size() != width)
          return BrumoErr::Err("expanding more than one selector in `" + e.to_string() +
                               "` gives different numbers of columns");
        multi = true;
        width = many.size();
      }
      into.push_back(std::move(many));
      return Status();
    };
    for (const auto& c : n.inputs) BRUMO_TRY(take(c, inputs));
    for (const auto& c : n.partition_by) BRUMO_TRY(take(c, partition));
    for (const auto& c : n.order_by) BRUMO_TRY(take(c, order));
    // Each branch adds one entry to both lists, so index k means the same branch in conditions and
    // thens.
    for (const auto& b : n.branches) {
      BRUMO_TRY(take(b.condition, conditions));
      BRUMO_TRY(take(b.then, thens));
    }
    if (!changed) return std::vector<Expr>{e};
    // A single output is repeated for each i. An empty list is never indexed, because it sets
    // width to 0 and the loop below does not run.
    auto pick = [](const std::vector<Expr>& many, size_t i) { return many.size() == 1 ? many[0] : many[i]; };
    std::vector<Expr> out;
    for (size_t i = 0; i < width; ++i) {
      // The copy keeps the node's kind, name and options; only the children are swapped, each at
      // the position it was taken from.
      ExprNode copy = n;
      for (size_t k = 0; k < inputs.size(); ++k) copy.inputs[k] = pick(inputs[k], i);
      for (size_t k = 0; k < partition.size(); ++k) copy.partition_by[k] = pick(partition[k], i);
      for (size_t k = 0; k < order.size(); ++k) copy.order_by[k] = pick(order[k], i);
      for (size_t k = 0; k < conditions.size(); ++k) {
        copy.branches[k].condition = pick(conditions[k], i);
        copy.branches[k].then = pick(thens[k], i);
      }
      out.emplace_back(std::make_shared<const ExprNode>(std::move(copy)));
    }
    // Empty when a selector below picked nothing, so the whole expression disappears instead of
    // failing.
    return out;
  }
};

}  // namespace

// Outputs are flattened in the order of exprs, and one input may give none, one or several, so
// positions in the result need not match those in exprs.
Result<std::vector<Expr>> expand_exprs(const std::vector<Expr>& exprs, const std::vector<std::string>& names,
                                       const std::vector<std::string>& hidden) {
  Expander expander{names, hidden};
  std::vector<Expr> out;
  for (const auto& e : exprs) {
    BRUMO_ASSIGN_OR_RETURN(auto many, expander.expand(e));
    for (auto& one : many) out.push_back(std::move(one));
  }
  return out;
}

}  // namespace brumo::frame
