#include "eval/query_entry.h"

#include "engine/host_core.h"
#include "eval/evaluator.h"
#include "query/query_plan.h"
#include "query/query_source.h"

namespace brumo {
namespace {

// Each item evaluated with the source's column names in scope, so that a
// name of a column becomes a column expression.
Result<OmbraObj> eval_items(const std::shared_ptr<HostCore>& core, Stack& stack, const NodeList& nodes,
                            std::string_view source, const std::vector<std::string>& columns, bool wrap_errors) {
  MixedList items;
  items.reserve(nodes.size());
  for (const auto& node : nodes) {
    auto value = eval_node(core, stack, node, source, &columns);
    if (!value.ok()) {
      if (wrap_errors) return BrumoErr::EvalErr(value.error().message());
      return value.error();
    }
    items.push_back(std::move(value).value());
  }
  return OmbraObj::list(std::move(items));
}

uint8_t kind_byte(QueryKind kind) {
  switch (kind) {
    case QueryKind::Select: return kQuerySelect;
    case QueryKind::Update: return kQueryUpdate;
    case QueryKind::Delete: return kQueryDelete;
  }
  return 255;
}

}  // namespace

Result<OmbraObj> evaluate_query(const std::shared_ptr<HostCore>& core, Stack& stack, const node::Query& query,
                                const OmbraObj& from, std::string_view source) {
  // Partition keys come from the where items on a partitioned table's
  // partition column; no such conditions are taken out yet, so every where
  // item stays a row condition.
  std::vector<int32_t> keys;
  // The limit is read with variables in scope, never columns.
  OmbraObj limit = OmbraObj::i64(0);
  if (query.limited_exp) {
    BRUMO_ASSIGN_OR_RETURN(limit, eval_node(core, stack, **query.limited_exp, source));
  }
  BRUMO_ASSIGN_OR_RETURN(QuerySource src, query_source_frame(from, keys));
  QueryRequest request;
  BRUMO_ASSIGN_OR_RETURN(request.where,
                         eval_items(core, stack, query.where_exp, source, src.column_names, /*wrap_errors=*/true));
  BRUMO_ASSIGN_OR_RETURN(request.op, eval_items(core, stack, query.op_exp, source, src.column_names, false));
  BRUMO_ASSIGN_OR_RETURN(request.by, eval_items(core, stack, query.by_exp, source, src.column_names, false));
  request.source = std::move(src.frame);
  request.kind = kind_byte(query.op);
  request.limit = std::move(limit);
  request.column_names = std::move(src.column_names);
  request.lazy = core->lazy;
  return evaluate_query(request);
}

}  // namespace brumo
