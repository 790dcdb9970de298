#include "eval/query_entry.h"

#include "engine/host_core.h"
#include "eval/evaluator.h"
#include "query/partition_conditions.h"
#include "query/query_plan.h"
#include "query/query_source.h"

namespace brumo {
namespace {

// Each item evaluated with the source's column names in scope, so that a
// name of a column becomes a column expression. Items marked in skip are
// left out.
Result<OmbraObj> eval_items(const std::shared_ptr<HostCore>& core, Stack& stack, const NodeList& nodes,
                            std::string_view source, const std::vector<std::string>& columns, bool wrap_errors,
                            const std::vector<bool>& skip = {}) {
  MixedList items;
  items.reserve(nodes.size());
  for (size_t i = 0; i < nodes.size(); ++i) {
    if (i < skip.size() && skip[i]) continue;
    auto value = eval_node(core, stack, nodes[i], source, &columns);
    if (!value.ok()) {
      if (wrap_errors) return BrumoErr::EvalErr(value.error().message());
      return value.error();
    }
    items.push_back(std::move(value).value());
  }
  return OmbraObj::list(std::move(items));
}

// The where items on a partitioned table's partition column choose which
// partitions are scanned; they are marked in consumed and never become
// row conditions, since a partition's files hold only its own rows.
Result<std::vector<int32_t>> partition_step(const std::shared_ptr<HostCore>& core, Stack& stack,
                                            const PartitionedDataFrame& table, const NodeList& where,
                                            std::string_view source, std::vector<bool>& consumed) {
  const char* column = partition_column(table.df_type);
  if (column == nullptr) return std::vector<int32_t>{};
  PartitionConditions conditions;
  consumed.assign(where.size(), false);
  for (size_t i = 0; i < where.size(); ++i) {
    const auto* cond = where[i].get_if<node::BinaryExp>();
    if (cond == nullptr) continue;
    const auto* lhs = (*cond->lhs).get_if<node::Id>();
    if (lhs == nullptr || lhs->name != column) continue;
    const auto* op = (*cond->op).get_if<node::Id>();
    if (op == nullptr)
      return BrumoErr::Err("mismatch partition unit '" + lhs->name + "' with partition type '" +
                           df_type_text(table.df_type) + "'");
    // The right side names variables, never columns.
    BRUMO_ASSIGN_OR_RETURN(OmbraObj value, eval_node(core, stack, *cond->rhs, source));
    BRUMO_ASSIGN_OR_RETURN(consumed[i], conditions.add(op->name, value));
  }
  return conditions.keys();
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
                                const OmbraObj& from, std::string_view source, const SourceOrder* order) {
  std::vector<int32_t> keys;
  std::vector<bool> consumed;
  if (const auto* table = from.get_if<Kind::ParDataFrame>()) {
    BRUMO_ASSIGN_OR_RETURN(keys, partition_step(core, stack, **table, query.where_exp, source, consumed));
  }
  // The limit is read with variables in scope, never columns.
  OmbraObj limit = OmbraObj::i64(0);
  if (query.limited_exp) {
    BRUMO_ASSIGN_OR_RETURN(limit, eval_node(core, stack, **query.limited_exp, source));
  }
  BRUMO_ASSIGN_OR_RETURN(QuerySource src, query_source_frame(from, keys, order));
  QueryRequest request;
  BRUMO_ASSIGN_OR_RETURN(request.where,
                         eval_items(core, stack, query.where_exp, source, src.column_names, /*wrap_errors=*/true, consumed));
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
