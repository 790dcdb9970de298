/*
 * Describes a column for schema output: its type's name comes from a switch over Arrow ids, its
 * order from comparing the values. column_order first rules out nulls and unordered types, then
 * joins the chunks and tests neighbouring pairs, ascending before descending. A failure on the way
 * gives the empty text, not an error.
 */
#include "frame/column_schema.h"

#include <arrow/api.h>
#include <arrow/compute/api.h>

#include "frame/compute.h"
#include "frame/view_columns.h"

namespace brumo::frame {

std::string column_type_name(const arrow::DataType& type) {
  switch (type.id()) {
    case arrow::Type::BOOL: return "bool";
    case arrow::Type::UINT8: return "u8";
    case arrow::Type::UINT16: return "u16";
    case arrow::Type::UINT32: return "u32";
    case arrow::Type::UINT64: return "u64";
    case arrow::Type::INT8: return "i8";
    case arrow::Type::INT16: return "i16";
    case arrow::Type::INT32: return "i32";
    case arrow::Type::INT64: return "i64";
    case arrow::Type::FLOAT: return "f32";
    case arrow::Type::DOUBLE: return "f64";
    case arrow::Type::DECIMAL128:
    case arrow::Type::DECIMAL256: return "decimal";
    case arrow::Type::STRING:
    case arrow::Type::LARGE_STRING:
    case arrow::Type::STRING_VIEW: return "str";
    case arrow::Type::DATE32:
    case arrow::Type::DATE64: return "date";
    case arrow::Type::TIMESTAMP: {
      const auto unit = static_cast<const arrow::TimestampType&>(type).unit();
      // Only nanoseconds and milliseconds have names; the zone plays no part.
      if (unit == arrow::TimeUnit::NANO) return "timestamp";
      if (unit == arrow::TimeUnit::MILLI) return "datetime";
      return "unknown";
    }
    case arrow::Type::DURATION: return "duration";
    case arrow::Type::TIME32:
    case arrow::Type::TIME64: return "time";
    case arrow::Type::LIST:
    case arrow::Type::LARGE_LIST:
    case arrow::Type::LIST_VIEW:
    case arrow::Type::LARGE_LIST_VIEW: return "list";
    case arrow::Type::NA: return "null";
    case arrow::Type::DICTIONARY: return "sym";
    default: return "unknown";
  }
}

namespace {

// Text views are not covered by is_string, so column_order converts them before asking.
bool ordered_type(const arrow::DataType& type) {
  return arrow::is_integer(type.id()) || arrow::is_floating(type.id()) || arrow::is_temporal(type.id()) ||
         arrow::is_string(type.id()) || type.id() == arrow::Type::BOOL || arrow::is_decimal(type.id());
}

// Whether every neighbouring pair passes `compare` (less_equal or
// greater_equal), over the column as one array.
bool pairs_hold(const std::shared_ptr<arrow::Array>& values, const char* compare) {
  const int64_t n = values->length();
  // Lines the column up with itself shifted by one: 3, 3, 1 compares (3, 3) and (3, 1), so
  // less_equal fails and greater_equal holds. Needs at least two values, or the slice length is
  // not positive. A NaN fails both comparisons, leaving a float column that holds one without an
  // order.
  auto holds = arrow::compute::CallFunction(compare, {values->Slice(0, n - 1), values->Slice(1, n - 1)});
  if (!holds.ok()) return false;
  auto all = arrow::compute::CallFunction("all", {*holds});
  if (!all.ok()) return false;
  const auto& scalar = static_cast<const arrow::BooleanScalar&>(*all->scalar());
  return scalar.is_valid && scalar.value;
}

}  // namespace

std::string column_order(const Series& column) {
  if (column.null_count() != 0) return "";
  auto plain = without_views(column.data());
  if (!plain.ok() || !ordered_type(*(*plain)->type())) return "";
  // Settles empty and one-row columns before Concatenate, which refuses an empty list of chunks.
  if (column.length() < 2) return "asc";
  if (!ensure_compute().ok()) return "";
  // Joined so that pairs across a chunk boundary are compared too: chunks 1, 5 and 3, 7 each rise,
  // but 5, 3 does not.
  auto values = arrow::Concatenate((*plain)->chunks());
  if (!values.ok()) return "";
  if (pairs_hold(*values, "less_equal")) return "asc";
  if (pairs_hold(*values, "greater_equal")) return "desc";
  return "";
}

}  // namespace brumo::frame
