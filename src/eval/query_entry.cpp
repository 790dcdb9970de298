#include "eval/query_entry.h"

#include <arrow/api.h>

#include <algorithm>

#include "engine/host_core.h"
#include "eval/evaluator.h"
#include "frame/column/compute.h"
#include "frame/exec/scan/expr_columns.h"
#include "frame/expr/expr_eval.h"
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

// The columns the items read, added to `out`; false when some item is not
// an expression or may read columns it does not name.
bool items_read(const OmbraObj& items, std::vector<std::string>& out) {
  auto exprs = items.to_exprs();
  if (!exprs.ok()) return false;
  for (const auto& e : *exprs)
    if (!frame::read_columns(e, out)) return false;
  return true;
}

// The columns of `left` a select reads, keys among them, in the table's
// order; nothing when that is every column or unknown.
std::optional<std::vector<std::string>> needed_columns(const QueryRequest& request, const frame::DataFrame& left,
                                                       const std::vector<std::string>& keys) {
  // A select without items gives every column.
  auto op = request.op.to_exprs();
  if (!op.ok() || op->empty()) return std::nullopt;
  std::vector<std::string> read = keys;
  if (!items_read(request.where, read) || !items_read(request.op, read) || !items_read(request.by, read))
    return std::nullopt;
  const auto names = left.column_names();
  std::vector<std::string> kept;
  for (const auto& name : names)
    if (std::find(read.begin(), read.end(), name) != read.end()) kept.push_back(name);
  // Keys missing from the table are the join's to report, over the whole table.
  for (const auto& key : keys)
    if (std::find(names.begin(), names.end(), key) == names.end()) return std::nullopt;
  if (kept.size() == names.size()) return std::nullopt;
  return kept;
}

// Tables up to this many rows are updated by values the direct way.
constexpr int64_t kDirectUpdateRows = int64_t{1} << 16;
// And of up to this many columns, whose names are told apart pair by pair.
constexpr size_t kDirectUpdateColumns = 64;

// Whether the update's items are each a value given a new name (say the
// time a delivery arrived), of distinct names: the columns they make do
// not depend on the table's rows.
bool named_values(const std::vector<frame::Expr>& op) {
  std::vector<std::string_view> names;
  for (const auto& e : op) {
    if (e.kind() != frame::ExprKind::Alias || e.node().inputs.size() != 1) return false;
    const auto kind = e.node().inputs[0].kind();
    if (kind != frame::ExprKind::Literal || e.node().name.empty()) return false;
    if (std::find(names.begin(), names.end(), e.node().name) != names.end()) return false;
    names.push_back(e.node().name);
  }
  return !names.empty();
}

// A small table updated by named values, with what a plan would give (each
// value repeated down the table, replacing a column of its name where it
// stands, others after the table's columns) but without making one: for a
// subscriber stamping each short delivery, the plan costs more than the
// update. Nothing when the update is not of that kind.
std::optional<Result<OmbraObj>> direct_update(const frame::DataFrame& table, const OmbraObj& items) {
  if (table.width() == 0 || table.height() > kDirectUpdateRows) return std::nullopt;
  auto op = items.to_exprs();
  if (!op.ok() || !named_values(*op)) return std::nullopt;
  if (!frame::ensure_compute().ok()) return std::nullopt;
  auto outputs = frame::evaluate_exprs(*op, table, /*columns_as_stored=*/true);
  if (outputs.ok()) outputs = frame::broadcast_outputs(std::move(outputs).value(), table.height());
  if (!outputs.ok()) return std::nullopt;
  // The table's fields serve the columns kept, unless a new table would
  // give them others (one without metadata, that takes missing values).
  // A table whose names repeat or whose columns differ in length is left
  // to the plan, which refuses it.
  const arrow::Table& source = *table.table();
  arrow::FieldVector fields = source.schema()->fields();
  arrow::ChunkedArrayVector columns = source.columns();
  if (fields.size() > kDirectUpdateColumns) return std::nullopt;
  for (size_t i = 0; i < fields.size(); ++i) {
    if (columns[i]->length() != table.height()) return std::nullopt;
    for (size_t j = 0; j < i; ++j)
      if (fields[j]->name() == fields[i]->name()) return std::nullopt;
  }
  for (auto& field : fields)
    if (!field->nullable() || (field->metadata() != nullptr && field->metadata()->size() != 0))
      field = arrow::field(field->name(), field->type());
  for (auto& s : *outputs) {
    auto at = std::find_if(fields.begin(), fields.end(), [&](const auto& f) { return f->name() == s.name(); });
    auto field = arrow::field(s.name(), s.type());
    if (at != fields.end()) {
      columns[static_cast<size_t>(at - fields.begin())] = s.data();
      *at = std::move(field);
    } else {
      fields.push_back(std::move(field));
      columns.push_back(s.data());
    }
  }
  auto made = arrow::Table::Make(arrow::schema(std::move(fields)), std::move(columns), table.height());
  return Result<OmbraObj>(OmbraObj::data_frame(frame::DataFrame(std::move(made))));
}

}  // namespace

Result<OmbraObj> evaluate_query(const std::shared_ptr<HostCore>& core, Stack& stack, const node::Query& query,
                                const SemiJoinSource& from, std::string_view source) {
  OmbraObj limit = OmbraObj::i64(0);
  if (query.limited_exp) {
    BRUMO_ASSIGN_OR_RETURN(limit, eval_node(core, stack, **query.limited_exp, source));
  }
  // The join keeps the left table's columns: its names are in scope.
  QueryRequest request;
  request.column_names = from.left->column_names();
  BRUMO_ASSIGN_OR_RETURN(request.where,
                         eval_items(core, stack, query.where_exp, source, request.column_names, /*wrap_errors=*/true));
  BRUMO_ASSIGN_OR_RETURN(request.op, eval_items(core, stack, query.op_exp, source, request.column_names, false));
  BRUMO_ASSIGN_OR_RETURN(request.by, eval_items(core, stack, query.by_exp, source, request.column_names, false));
  OmbraObj left = OmbraObj::data_frame(*from.left);
  if (auto needed = needed_columns(request, *from.left, from.keys)) {
    std::vector<frame::Series> columns;
    for (const auto& name : *needed) columns.push_back(*from.left->column(name));
    BRUMO_ASSIGN_OR_RETURN(auto narrow, frame::DataFrame::from_columns(columns));
    left = OmbraObj::data_frame(std::move(narrow));
  }
  BRUMO_ASSIGN_OR_RETURN(OmbraObj joined, from.join(left));
  BRUMO_ASSIGN_OR_RETURN(QuerySource src, query_source_frame(joined, {}, nullptr));
  request.source = std::move(src.frame);
  request.column_names = std::move(src.column_names);
  request.kind = kQuerySelect;
  request.limit = std::move(limit);
  request.lazy = core->lazy;
  return evaluate_query(request);
}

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
  // An update of a table by named values only: its items are evaluated
  // first (nothing comes before them then) and may be applied directly.
  const auto* table = from.get_if<Kind::DataFrame>();
  std::optional<OmbraObj> op;
  if (query.op == QueryKind::Update && table != nullptr && query.where_exp.empty() && query.by_exp.empty() &&
      !query.limited_exp && order == nullptr && !core->lazy) {
    BRUMO_ASSIGN_OR_RETURN(op, eval_items(core, stack, query.op_exp, source, table->column_names(), false));
    if (auto direct = direct_update(*table, *op)) return std::move(*direct);
  }
  BRUMO_ASSIGN_OR_RETURN(QuerySource src, query_source_frame(from, keys, order));
  QueryRequest request;
  BRUMO_ASSIGN_OR_RETURN(request.where,
                         eval_items(core, stack, query.where_exp, source, src.column_names, /*wrap_errors=*/true, consumed));
  if (op) {
    request.op = std::move(*op);
  } else {
    BRUMO_ASSIGN_OR_RETURN(request.op, eval_items(core, stack, query.op_exp, source, src.column_names, false));
  }
  BRUMO_ASSIGN_OR_RETURN(request.by, eval_items(core, stack, query.by_exp, source, src.column_names, false));
  request.source = std::move(src.frame);
  request.kind = kind_byte(query.op);
  request.limit = std::move(limit);
  request.column_names = std::move(src.column_names);
  request.lazy = core->lazy;
  return evaluate_query(request);
}

}  // namespace brumo
