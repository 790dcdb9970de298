/*
 * Turns a filter predicate into bounds of columns against literals, and uses them to leave out
 * Parquet row groups whose min and max show that no row can pass. prunable_bounds checks the whole
 * predicate with row_by_row before it takes bounds from the parts joined by `and`.
 * row_groups_to_read then resolves each bound against the file's schema and tests it on the
 * statistics of each row group. Where a type, a literal or a statistic cannot be judged, the row
 * group is kept, so the filter still has to run on the rows read.
 */
#include "frame/exec/scan/row_group_pruning.h"

#include <arrow/api.h>
#include <parquet/arrow/reader.h>
#include <parquet/arrow/schema.h>
#include <parquet/file_reader.h>
#include <parquet/metadata.h>
#include <parquet/statistics.h>

#include <cmath>
#include <optional>
#include <string_view>
#include <type_traits>

#include "frame/column/type_dispatch.h"
#include "frame/expr/expr_ops.h"
#include "frame/expr/expr_set_filters.h"

namespace brumo::frame {
namespace {

namespace ops = expr_ops;

// Comparisons, connectives and ranges of columns against literals: row by
// row, and type errors aside they never fail on a value.
bool row_by_row(const Expr& e) {
  const ExprNode& n = e.node();
  switch (n.kind) {
    case ExprKind::Column: return true;
    case ExprKind::Literal: return n.scalar != nullptr;
    case ExprKind::Unary: return n.name == ops::kNot && n.inputs.size() == 1 && row_by_row(n.inputs[0]);
    case ExprKind::Binary: {
      static constexpr const char* kOps[] = {ops::kEq, ops::kEqMissing, ops::kNotEq, ops::kLt, ops::kGt,
                                             ops::kLtEq, ops::kGtEq, ops::kAnd, ops::kOr};
      bool known = false;
      for (const char* op : kOps) known = known || n.name == op;
      // The check for two inputs also lets collect_bounds index both without looking.
      return known && n.inputs.size() == 2 && row_by_row(n.inputs[0]) && row_by_row(n.inputs[1]);
    }
    case ExprKind::Function:
      if (n.name != kIsBetween || n.inputs.size() != 3) return false;
      return row_by_row(n.inputs[0]) && row_by_row(n.inputs[1]) && row_by_row(n.inputs[2]);
    default: return false;
  }
}

// A `*` passes row_by_row but names no single column, so it gives no bound.
bool is_column(const Expr& e) { return e.kind() == ExprKind::Column && e.node().name != "*"; }
// Null literals pass row_by_row as well, but are turned away here, so the bounds collected hold
// valid scalars only.
bool is_literal(const Expr& e) { return e.kind() == ExprKind::Literal && e.node().scalar && e.node().scalar->is_valid; }

std::optional<BoundOp> bound_op(const std::string& name, bool column_on_right) {
  // Against a literal that is not null, a null row is unequal either way.
  if (name == ops::kEq || name == ops::kEqMissing) return BoundOp::Eq;
  // The bound is stated with the column on the left, so `5 < x` becomes `x > 5`.
  if (name == ops::kLt) return column_on_right ? BoundOp::Gt : BoundOp::Lt;
  if (name == ops::kGt) return column_on_right ? BoundOp::Lt : BoundOp::Gt;
  if (name == ops::kLtEq) return column_on_right ? BoundOp::GtEq : BoundOp::LtEq;
  if (name == ops::kGtEq) return column_on_right ? BoundOp::LtEq : BoundOp::GtEq;
  // Not-equal and `or` end here and give no bound, which costs pruning but no rows.
  return std::nullopt;
}

// Each bound collected must hold for a row to pass, so any part may be skipped without losing
// rows. From `a > 5 and (b < 2 or c == 1)` only `a > 5` is taken: a row that fails one side of the
// `or` may still pass by the other.
void collect_bounds(const Expr& e, std::vector<ColumnBound>& out) {
  const ExprNode& n = e.node();
  if (n.kind == ExprKind::Binary && n.name == ops::kAnd) {
    collect_bounds(n.inputs[0], out);
    collect_bounds(n.inputs[1], out);
    return;
  }
  if (n.kind == ExprKind::Binary) {
    const Expr& l = n.inputs[0];
    const Expr& r = n.inputs[1];
    const bool column_on_right = is_literal(l) && is_column(r);
    // Two columns or two literals compared with each other say nothing that one column's
    // statistics could answer.
    if (!column_on_right && !(is_column(l) && is_literal(r))) return;
    auto op = bound_op(n.name, column_on_right);
    if (!op) return;
    const Expr& column = column_on_right ? r : l;
    const Expr& value = column_on_right ? l : r;
    out.push_back(ColumnBound{column.node().name, *op, {value.node().scalar}});
    return;
  }
  // The literals are kept in order, lower end first, and excludes takes both ends as part of the
  // range.
  if (n.kind == ExprKind::Function && n.name == kIsBetween && is_column(n.inputs[0]) && is_literal(n.inputs[1]) &&
      is_literal(n.inputs[2]))
    out.push_back(ColumnBound{n.inputs[0].node().name, BoundOp::Between, {n.inputs[1].node().scalar, n.inputs[2].node().scalar}});
}

// Values as statistics compare them: whole numbers (integers, dates, and
// times of the column's own type), doubles, or bytes.
enum class ValueKind : uint8_t { None, Whole, Real, Bytes };

// Only the member that `kind` selects has a meaning; `bytes` is a view and does not own its text.
struct Value {
  ValueKind kind = ValueKind::None;
  int64_t whole = 0;
  double real = 0;
  std::string_view bytes;
};

ValueKind column_kind(const arrow::DataType& type) {
  switch (type.id()) {
    case arrow::Type::INT8:
    case arrow::Type::INT16:
    case arrow::Type::INT32:
    case arrow::Type::INT64:
    case arrow::Type::UINT8:
    case arrow::Type::UINT16:
    case arrow::Type::UINT32:
    case arrow::Type::DATE32:
    case arrow::Type::TIMESTAMP: return ValueKind::Whole;
    case arrow::Type::DOUBLE: return ValueKind::Real;
    case arrow::Type::STRING:
    case arrow::Type::LARGE_STRING:
    case arrow::Type::STRING_VIEW: return ValueKind::Bytes;
    case arrow::Type::DICTIONARY: {
      const auto& values = *static_cast<const arrow::DictionaryType&>(type).value_type();
      return values.id() == arrow::Type::STRING || values.id() == arrow::Type::LARGE_STRING ? ValueKind::Bytes
                                                                                            : ValueKind::None;
    }
    // Types not listed, such as UINT64 and FLOAT, are not used for pruning at all.
    default: return ValueKind::None;
  }
}

// An integer scalar's value; none for a u64, which may not fit.
std::optional<int64_t> plain_integer(const arrow::Scalar& s) {
  return visit_integer(
      s.type->id(),
      [&]<typename T>() -> std::optional<int64_t> {
        if constexpr (std::is_same_v<T, arrow::UInt64Type>) return std::nullopt;
        else return static_cast<const typename arrow::TypeTraits<T>::ScalarType&>(s).value;
      },
      [] { return std::optional<int64_t>(); });
}

// Both tests count: dates and timestamps are Whole but not integers, while UINT64 is an integer
// but not Whole.
bool is_integer_type(const arrow::DataType& type) { return column_kind(type) == ValueKind::Whole && arrow::is_integer(type.id()); }

// A literal or a statistic as the column of `type` compares it; None when
// the pair of types is not one whose comparison is plainly the values'.
Value value_for(const arrow::DataType& type, const arrow::Scalar& s, bool statistic) {
  Value v;
  if (!s.is_valid) return v;
  switch (column_kind(type)) {
    case ValueKind::Whole: {
      std::optional<int64_t> whole;
      // Integer widths need not match, since both sides are widened to 64 bits: an INT8 literal
      // can bound an INT64 column.
      if (is_integer_type(type)) {
        whole = plain_integer(s);
      } else if (type.id() == arrow::Type::DATE32) {
        // A date column takes date literals only, but its statistics may also come as INT32, the
        // day count that Parquet stores.
        if (s.type->id() == arrow::Type::DATE32) whole = static_cast<const arrow::Date32Scalar&>(s).value;
        else if (statistic && s.type->id() == arrow::Type::INT32) whole = plain_integer(s);
      } else if (s.type->Equals(type)) {
        // Equal types mean the same unit and time zone; raw counts would mislead otherwise, as
        // 1000 milliseconds and 1 second are the same time.
        whole = static_cast<const arrow::TimestampScalar&>(s).value;
      }
      if (whole) v = Value{ValueKind::Whole, *whole, 0, {}};
      return v;
    }
    case ValueKind::Real: {
      double real = 0;
      if (s.type->id() == arrow::Type::DOUBLE) {
        real = static_cast<const arrow::DoubleScalar&>(s).value;
      } else if (!statistic) {
        // 9007199254740993, which is 2^53 + 1, would round to 9007199254740992 as a double and
        // move the bound, so integers beyond 2^53 either way are refused.
        auto whole = plain_integer(s);
        // Integers a double holds exactly compare as they are.
        if (!whole || *whole > (int64_t{1} << 53) || *whole < -(int64_t{1} << 53)) return v;
        real = static_cast<double>(*whole);
      } else {
        return v;
      }
      // compare would find NaN equal to any number, as it is neither less nor greater, so NaN is
      // left as None.
      if (std::isnan(real)) return v;
      v = Value{ValueKind::Real, 0, real, {}};
      return v;
    }
    case ValueKind::Bytes: {
      if (s.type->id() == arrow::Type::DICTIONARY) {
        if (statistic) return v;
        auto decoded = static_cast<const arrow::DictionaryScalar&>(s).GetEncodedValue();
        if (!decoded.ok() || !*decoded || (*decoded)->type->id() == arrow::Type::DICTIONARY) return v;
        return value_for(type, **decoded, statistic);
      }
      const auto id = s.type->id();
      // Text statistics may come as plain binary; a binary literal is not taken for text.
      if (id == arrow::Type::STRING || id == arrow::Type::LARGE_STRING || id == arrow::Type::STRING_VIEW ||
          (statistic && (id == arrow::Type::BINARY || id == arrow::Type::LARGE_BINARY))) {
        const auto& binary = static_cast<const arrow::BaseBinaryScalar&>(s);
        if (!binary.value) return v;
        v = Value{ValueKind::Bytes, 0, 0, std::string_view(reinterpret_cast<const char*>(binary.value->data()),
                                                           static_cast<size_t>(binary.value->size()))};
      }
      return v;
    }
    case ValueKind::None: return v;
  }
  return v;
}

// -1, 0 or 1; both of one kind.
int compare(const Value& a, const Value& b) {
  switch (a.kind) {
    case ValueKind::Whole: return a.whole < b.whole ? -1 : a.whole > b.whole ? 1 : 0;
    case ValueKind::Real: return a.real < b.real ? -1 : a.real > b.real ? 1 : 0;
    case ValueKind::Bytes: {
      // string_view orders chars as unsigned bytes, which is also the order behind Parquet's min
      // and max for UTF-8 text.
      const int c = a.bytes.compare(b.bytes);
      return c < 0 ? -1 : c > 0 ? 1 : 0;
    }
    case ValueKind::None: break;
  }
  return 0;
}

// Whether no value within [low, high] passes the bound.
bool excludes(BoundOp op, const Value& low, const Value& high, const std::vector<Value>& literal) {
  // With statistics 10 to 20, `x == 25` is excluded as 25 is above 20, and `x < 10` as even the
  // lowest value fails, but `x <= 10` is kept since 10 itself may be there. A range of 21 to 30 is
  // excluded because 20 lies below its lower end.
  switch (op) {
    case BoundOp::Eq: return compare(literal[0], low) < 0 || compare(literal[0], high) > 0;
    case BoundOp::Lt: return compare(low, literal[0]) >= 0;
    case BoundOp::LtEq: return compare(low, literal[0]) > 0;
    case BoundOp::Gt: return compare(high, literal[0]) <= 0;
    case BoundOp::GtEq: return compare(high, literal[0]) < 0;
    case BoundOp::Between: return compare(high, literal[0]) < 0 || compare(low, literal[1]) > 0;
  }
  return false;
}

// A bound resolved against one file: the leaf column it reads and the
// literals as that column compares them.
struct FileBound {
  int leaf = -1;
  std::shared_ptr<arrow::DataType> type;
  BoundOp op = BoundOp::Eq;
  // One value, or for Between the lower and the upper end; resolve lets no None in.
  std::vector<Value> literal;
};

// Nothing returned means that this bound cannot be judged in this file; it is dropped alone, and
// the others still prune.
std::optional<FileBound> resolve(const parquet::arrow::SchemaManifest& manifest, const ColumnBound& bound) {
  const parquet::arrow::SchemaField* found = nullptr;
  for (const auto& field : manifest.schema_fields) {
    if (field.field->name() != bound.column) continue;
    if (found != nullptr) return std::nullopt;  // an ambiguous name
    found = &field;
  }
  // A column the file lacks is no error here, and a nested one has no single leaf whose statistics
  // would speak for it.
  if (found == nullptr || !found->is_leaf()) return std::nullopt;
  FileBound out{found->column_index, found->field->type(), bound.op, {}};
  // NaN passes `<=` and `>=` as the engine computes them but is absent
  // from the statistics: only the comparisons NaN fails are judged.
  if (column_kind(*out.type) == ValueKind::Real && (bound.op == BoundOp::LtEq || bound.op == BoundOp::GtEq))
    return std::nullopt;
  // Symbols are judged by equality alone.
  if (out.type->id() == arrow::Type::DICTIONARY && bound.op != BoundOp::Eq) return std::nullopt;
  // One literal that cannot be used drops the whole bound, so a range is not judged by one end.
  for (const auto& scalar : bound.values) {
    Value v = value_for(*out.type, *scalar, false);
    if (v.kind == ValueKind::None) return std::nullopt;
    // The empty text may stand for a missing value, which statistics omit.
    if (v.kind == ValueKind::Bytes && v.bytes.empty()) return std::nullopt;
    out.literal.push_back(v);
  }
  return out;
}

// False means the row group must be read, so each early return below is the cautious answer.
bool group_excluded(const parquet::RowGroupMetaData& group, const FileBound& bound) {
  if (bound.leaf < 0 || bound.leaf >= group.num_columns()) return false;
  auto chunk = group.ColumnChunk(bound.leaf);
  if (!chunk || !chunk->is_stats_set()) return false;
  auto stats = chunk->statistics();
  if (!stats || !stats->HasMinMax()) return false;
  // These scalars own the text that `low` and `high` view, so they have to outlive the comparison.
  std::shared_ptr<arrow::Scalar> min, max;
  if (!parquet::arrow::StatisticsAsScalars(*stats, &min, &max).ok() || !min || !max) return false;
  const Value low = value_for(*bound.type, *min, true);
  const Value high = value_for(*bound.type, *max, true);
  // compare needs both sides of one kind. The literals are not None, so this also turns away
  // statistics that value_for could not use.
  if (low.kind != bound.literal[0].kind || high.kind != low.kind) return false;
  return excludes(bound.op, low, high, bound.literal);
}

}  // namespace

bool row_wise_predicate(const Expr& predicate) { return row_by_row(predicate); }

std::vector<ColumnBound> prunable_bounds(const Expr& predicate) {
  std::vector<ColumnBound> out;
  // One part of another kind stops pruning for the whole predicate: in `a > 5 and b > mean(b)`,
  // leaving out row groups by `a` would change the mean.
  if (!row_by_row(predicate)) return out;
  collect_bounds(predicate, out);
  return out;
}

std::vector<int> row_groups_to_read(parquet::arrow::FileReader& reader, const std::vector<ColumnBound>& bounds) {
  const int count = reader.num_row_groups();
  std::vector<int> groups;
  std::vector<FileBound> resolved;
  for (const auto& bound : bounds)
    if (auto file_bound = resolve(reader.manifest(), bound)) resolved.push_back(std::move(*file_bound));
  auto metadata = reader.parquet_reader()->metadata();
  for (int g = 0; g < count; ++g) {
    bool excluded = false;
    if (!resolved.empty() && metadata) {
      auto group = metadata->RowGroup(g);
      // Bounds all have to hold, so a single one that excludes the row group is enough.
      for (const auto& bound : resolved) excluded = excluded || (group && group_excluded(*group, bound));
    }
    if (!excluded) groups.push_back(g);
  }
  // In file order; empty when the statistics rule out each row group, and complete when no bound
  // could be resolved.
  return groups;
}

}  // namespace brumo::frame
