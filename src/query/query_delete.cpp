/*
 * Plans a delete as either a row filter or a dropping of columns, never both. The op value is
 * first flattened into column names, whatever form it came in; then the where items, the names, or
 * the absence of both decide the plan. Nothing runs here: the result is still lazy.
 */
#include <arrow/scalar.h>

#include "frame/expr/expr_ops.h"
#include "query/query_plan_steps.h"
#include "query/query_predicates.h"

namespace brumo {
namespace {

BrumoErr columns_err(const std::string& detail) { return BrumoErr::EvalErr("requires columns(str) for delete, " + detail); }

// Expressions and the items of a mixed list go through delete_column_names and share its alias
// rule. The first item that names no column ends the whole delete with its error.
Result<std::vector<std::string>> delete_names(const OmbraObj& op) {
  std::vector<std::string> names;
  switch (op.kind()) {
    case Kind::String:
    case Kind::Symbol:
    case Kind::Series: {
      auto texts = op.to_str_list();
      if (!texts.ok()) return columns_err(texts.error().message());
      for (auto t : *texts) names.emplace_back(t);
      return names;
    }
    case Kind::Expr: {
      BRUMO_ASSIGN_OR_RETURN(auto name, delete_column_names(op));
      names.push_back(std::move(name));
      return names;
    }
    case Kind::MixedList:
      for (const auto& item : op.get<Kind::MixedList>()) {
        BRUMO_ASSIGN_OR_RETURN(auto name, delete_column_names(item));
        names.push_back(std::move(name));
      }
      return names;
    default: return columns_err("got " + type_name(op));
  }
}

}  // namespace

Result<std::string> delete_column_names(const OmbraObj& item) {
  if (item.is(Kind::String) || item.is(Kind::Symbol)) return std::string(*item.as_str());
  if (const auto* e = item.get_if<Kind::Expr>()) {
    const auto& n = e->node();
    if (n.kind == frame::ExprKind::Column) return n.name;
    if (n.kind == frame::ExprKind::Alias) {
      // The alias names the output, not a column: delete what it refers to.
      const auto& inner = n.inputs.front().node();
      if (inner.kind == frame::ExprKind::Column) return inner.name;
      return columns_err("got non-column expression");
    }
  }
  return columns_err("got " + type_name(item));
}

Result<frame::LazyFrame> delete_plan(const QueryRequest& request, const std::vector<frame::Expr>& where) {
  if (!where.empty() && request.op.len() > 0)
    return BrumoErr::EvalErr("not support delete with both where clause and columns");
  // For where items w1 and w2 the filter is (not w1) and (not w2): the first item, negated, starts
  // the fold and the rest follow from begin() + 1.
  frame::LazyFrame plan = request.source;
  // A row goes when any condition holds for it; a null condition removes
  // it too, since "not null" is null and the filter keeps only true.
  if (!where.empty())
    plan = plan.filter(and_not_predicates({where.begin() + 1, where.end()},
                                          frame::unary(frame::expr_ops::kNot, where.front())));
  // A delete with where items passes here too, so even an empty op must be of a kind that
  // delete_names accepts.
  BRUMO_ASSIGN_OR_RETURN(auto names, delete_names(request.op));
  // With neither conditions nor columns, a constant false filter removes every row but keeps the
  // columns.
  if (where.empty() && names.empty())
    return plan.filter(frame::lit(std::make_shared<arrow::BooleanScalar>(false)));
  if (!names.empty()) plan = plan.drop(std::move(names));
  return plan;
}

}  // namespace brumo
