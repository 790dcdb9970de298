/*
 * Turns a column's Arrow type and its sort mark into the short words a schema shows. Both
 * functions are switches, one on the type id and the other on what sorted_mark reports, and
 * neither can fail: whatever has no word of its own falls through to a default text.
 */
#include "frame/column/column_schema.h"

#include <arrow/api.h>

#include "frame/column/sorted_marks.h"

namespace brumo::frame {

// Several types share a word (STRING, LARGE_STRING and STRING_VIEW all give "str"), so the exact
// Arrow type can't be recovered from the result.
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
      // The id doesn't carry the unit, so the type is cast to read it, which the TIMESTAMP case
      // makes valid. The time zone is not looked at.
      const auto unit = static_cast<const arrow::TimestampType&>(type).unit();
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
    // Neither the index type nor the value type matters here: a dictionary of integers reads as
    // "sym" too.
    case arrow::Type::DICTIONARY: return "sym";
    default: return "unknown";
  }
}

std::string column_order(const Series& column) {
  switch (sorted_mark(column)) {
    case SortMark::Ascending: return "asc";
    case SortMark::Descending: return "desc";
    case SortMark::None: return "";
  }
  // Reached only for a value outside the three cases above.
  return "";
}

}  // namespace brumo::frame
