/*
 * Routes a query from its clause values to a plan and then to a lazy or collected result. The
 * where items are converted first because the kinds share them; after that each kind goes to its
 * own plan step. A delete leaves before op and by are converted, since its step reads op as column
 * names.
 */
#include "query/query_plan.h"

#include "query/query_convert.h"
#include "query/query_plan_steps.h"
#include "query/query_predicates.h"

namespace brumo {
namespace {

// The prefix tells the user which clause failed, as the conversion error alone does not.
Result<std::vector<frame::Expr>> clause_exprs(const OmbraObj& value, const char* what) {
  auto exprs = value.to_exprs();
  if (!exprs.ok()) return BrumoErr::EvalErr(std::string(what) + ", " + exprs.error().message());
  return std::move(exprs).value();
}

// Hands back the plan itself in lazy mode; otherwise runs it.
Result<OmbraObj> plan_result(const frame::LazyFrame& plan, bool lazy) {
  if (lazy) return OmbraObj::lazy_frame(plan);
  auto df = plan.collect();
  if (!df.ok()) return df_error_to_eval_err(df.error());
  return OmbraObj::data_frame(std::move(df).value());
}

}  // namespace

Result<OmbraObj> evaluate_query(const QueryRequest& request) {
  BRUMO_ASSIGN_OR_RETURN(auto where, clause_exprs(request.where, "where clause are not expressions"));
  frame::LazyFrame source = request.source;
  switch (request.kind) {
    case kQuerySelect:
      // The filter comes first so that later projections see fewer rows.
      if (!where.empty()) source = source.filter(and_predicates(where));
      break;
    case kQueryDelete: {
      BRUMO_ASSIGN_OR_RETURN(auto plan, delete_plan(request, where));
      return plan_result(plan, request.lazy);
    }
    // An update is not filtered here: its where items choose which rows change, and the other rows
    // must stay in the result.
    default: break;
  }
  BRUMO_ASSIGN_OR_RETURN(auto op, clause_exprs(request.op, "op expression are not expressions"));
  BRUMO_ASSIGN_OR_RETURN(auto by, clause_exprs(request.by, "group by expression are not expressions"));
  switch (request.kind) {
    case kQuerySelect: {
      BRUMO_ASSIGN_OR_RETURN(auto plan, select_plan(request, std::move(source), std::move(op), std::move(by)));
      return plan_result(plan, request.lazy);
    }
    case kQueryUpdate: {
      // The by list is lent rather than moved, because it is applied to each op item in turn.
      BRUMO_ASSIGN_OR_RETURN(auto plan, update_plan(request, where, std::move(op), by));
      return plan_result(plan, request.lazy);
    }
    default: return BrumoErr::NotYetImplemented("eval query 'exec'");
  }
}

}  // namespace brumo
