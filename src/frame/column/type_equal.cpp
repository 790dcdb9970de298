/*
 * Decides whether two Arrow types are the same by comparing their ids and then only the parameters
 * that such a type carries, with Arrow's own Equals answering for types not listed. Dictionary
 * types recurse into their index and value types.
 */
#include "frame/column/type_equal.h"

#include <arrow/type.h>

namespace brumo::frame {

bool types_equal(const arrow::DataType& a, const arrow::DataType& b) {
  if (&a == &b) return true;
  // Past this line both ids are the same, which is what lets each case cast a and b to one class.
  if (a.id() != b.id()) return false;
  switch (a.id()) {
    case arrow::Type::NA:
    case arrow::Type::BOOL:
    case arrow::Type::INT8:
    case arrow::Type::INT16:
    case arrow::Type::INT32:
    case arrow::Type::INT64:
    case arrow::Type::UINT8:
    case arrow::Type::UINT16:
    case arrow::Type::UINT32:
    case arrow::Type::UINT64:
    case arrow::Type::HALF_FLOAT:
    case arrow::Type::FLOAT:
    case arrow::Type::DOUBLE:
    case arrow::Type::STRING:
    case arrow::Type::LARGE_STRING:
    case arrow::Type::STRING_VIEW:
    case arrow::Type::BINARY:
    case arrow::Type::LARGE_BINARY:
    case arrow::Type::BINARY_VIEW:
    case arrow::Type::DATE32:
    case arrow::Type::DATE64:
      return true;
    case arrow::Type::TIMESTAMP: {
      const auto& x = static_cast<const arrow::TimestampType&>(a);
      const auto& y = static_cast<const arrow::TimestampType&>(b);
      // Zones are compared as text, so "UTC" and "+00:00" make different types.
      return x.unit() == y.unit() && x.timezone() == y.timezone();
    }
    case arrow::Type::DURATION:
      return static_cast<const arrow::DurationType&>(a).unit() == static_cast<const arrow::DurationType&>(b).unit();
    case arrow::Type::TIME32:
    case arrow::Type::TIME64:
      return static_cast<const arrow::TimeType&>(a).unit() == static_cast<const arrow::TimeType&>(b).unit();
    case arrow::Type::DICTIONARY: {
      const auto& x = static_cast<const arrow::DictionaryType&>(a);
      const auto& y = static_cast<const arrow::DictionaryType&>(b);
      return x.ordered() == y.ordered() && types_equal(*x.index_type(), *y.index_type()) &&
             types_equal(*x.value_type(), *y.value_type());
    }
    default:
      // Lists, structs, decimals and the rest carry parameters not compared above.
      return a.Equals(b);
  }
}

}  // namespace brumo::frame
