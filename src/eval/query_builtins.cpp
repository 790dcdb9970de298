/*
 * Turns already evaluated arguments into a query request and has the planner answer it. Each
 * built-in first resolves its table argument, then hands its operands to run_query, which frames
 * the source and fills the request. An error at either step returns before evaluate_query is
 * reached.
 */
#include "eval/query_builtins.h"

#include "engine/host_core.h"
#include "query/query_plan.h"
#include "query/query_source.h"

namespace brumo {
namespace {

// The last four parameters share one type, so the compiler won't catch a swapped pair: keep the
// order where, by, op, limit.
Result<OmbraObj> run_query(const HostCore& core, const OmbraObj& table, const std::vector<int32_t>& keys,
                           uint8_t kind, OmbraObj where, OmbraObj by, OmbraObj op, OmbraObj limit) {
  BRUMO_ASSIGN_OR_RETURN(QuerySource src, query_source_frame(table, keys));
  QueryRequest request;
  request.source = std::move(src.frame);
  request.kind = kind;
  request.where = std::move(where);
  request.by = std::move(by);
  request.op = std::move(op);
  request.limit = std::move(limit);
  request.column_names = std::move(src.column_names);
  request.lazy = core.lazy;
  return evaluate_query(request);
}

}  // namespace

Result<OmbraObj> resolve_query_table(const HostCore& core, const OmbraObj& table) {
  switch (table.kind()) {
    case Kind::Symbol:
    case Kind::String: {
      // Only globals: the caller's locals never name a query table.
      const std::string name(*table.as_str());
      // A global hides a partitioned table of the same name. When both lookups fail, the caller
      // sees the error of the second.
      if (auto var = core.get_var(name); var.ok()) return std::move(var).value();
      BRUMO_ASSIGN_OR_RETURN(PartitionedDataFrame par, core.get_par_df(name));
      return OmbraObj::par_df(std::make_shared<const PartitionedDataFrame>(std::move(par)));
    }
    case Kind::DataFrame:
    case Kind::ParDataFrame: return table;
    default: return BrumoErr::EvalErr("not support query on type '" + type_name(table) + "'");
  }
}

Result<OmbraObj> fn_select_builtin(const std::shared_ptr<HostCore>& core, Stack&, Args args) {
  BRUMO_ASSIGN_OR_RETURN(OmbraObj table, resolve_query_table(*core, args[0]));
  // Partition keys are given explicitly; a value that gives none leaves
  // the partitioned source to refuse the query.
  auto keys = args[1].to_par_values();
  return run_query(*core, table, keys.ok() ? *keys : std::vector<int32_t>{}, kQuerySelect, args[2], args[3], args[4],
                   args[5]);
}

Result<OmbraObj> fn_update_builtin(const std::shared_ptr<HostCore>& core, Stack&, Args args) {
  BRUMO_ASSIGN_OR_RETURN(OmbraObj table, resolve_query_table(*core, args[0]));
  // A limit of 0 is also what a written query without a limit carries.
  return run_query(*core, table, {}, kQueryUpdate, args[1], args[2], args[3], OmbraObj::i64(0));
}

Result<OmbraObj> fn_delete_builtin(const std::shared_ptr<HostCore>& core, Stack&, Args args) {
  BRUMO_ASSIGN_OR_RETURN(OmbraObj table, resolve_query_table(*core, args[0]));
  // The empty list stands for no grouping, as a written query without by items gives, so args[2]
  // is op here, not by.
  return run_query(*core, table, {}, kQueryDelete, args[1], OmbraObj::list({}), args[2], OmbraObj::i64(0));
}

}  // namespace brumo
