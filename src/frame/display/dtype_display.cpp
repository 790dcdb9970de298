/*
 * Turns an Arrow type into a short label by switching on its type id. Parameterised types are cast
 * down, which the matched id makes valid, to read their width, unit, precision or size. List types
 * call the same function again for their element type, so nesting shows in the text. A label
 * cannot be mapped back to one type, since several ids share one.
 */
#include "frame/display/dtype_display.h"

#include <arrow/type.h>

namespace brumo::frame {
namespace {

const char* unit_text(arrow::TimeUnit::type unit) {
  switch (unit) {
    case arrow::TimeUnit::SECOND: return "s";
    case arrow::TimeUnit::MILLI: return "ms";
    case arrow::TimeUnit::MICRO: return "μs";
    case arrow::TimeUnit::NANO: return "ns";
  }
  // Reached just for a value outside the four units, so there is still a text to return.
  return "?";
}

}  // namespace

std::string dtype_display(const arrow::DataType& type) {
  using arrow::Type;
  switch (type.id()) {
    case Type::NA: return "null";
    case Type::BOOL: return "bool";
    case Type::UINT8: return "u8";
    case Type::UINT16: return "u16";
    case Type::UINT32: return "u32";
    case Type::UINT64: return "u64";
    case Type::INT8: return "i8";
    case Type::INT16: return "i16";
    case Type::INT32: return "i32";
    case Type::INT64: return "i64";
    case Type::HALF_FLOAT: return "f16";
    case Type::FLOAT: return "f32";
    case Type::DOUBLE: return "f64";
    case Type::STRING:
    case Type::LARGE_STRING:
    case Type::STRING_VIEW: return "str";
    case Type::BINARY:
    case Type::BINARY_VIEW: return "binary";
    // Large binary keeps its own label, while large and view strings are folded into "str".
    case Type::LARGE_BINARY: return "large_binary";
    case Type::FIXED_SIZE_BINARY:
      return "binary[" + std::to_string(static_cast<const arrow::FixedSizeBinaryType&>(type).byte_width()) + "]";
    case Type::DATE32:
    case Type::DATE64: return "date";
    case Type::TIME32:
    case Type::TIME64: return "time";
    case Type::TIMESTAMP: {
      const auto& ts = static_cast<const arrow::TimestampType&>(type);
      std::string out = std::string("datetime[") + unit_text(ts.unit());
      // Milliseconds without a zone give "datetime[ms]"; with zone UTC they give "datetime[ms,
      // UTC]".
      if (!ts.timezone().empty()) out += ", " + ts.timezone();
      return out + "]";
    }
    case Type::DURATION:
      return std::string("duration[") + unit_text(static_cast<const arrow::DurationType&>(type).unit()) + "]";
    case Type::DICTIONARY: return "cat";
    case Type::DECIMAL32:
    case Type::DECIMAL64:
    case Type::DECIMAL128:
    case Type::DECIMAL256: {
      const auto& dec = static_cast<const arrow::DecimalType&>(type);
      return "decimal[" + std::to_string(dec.precision()) + "," + std::to_string(dec.scale()) + "]";
    }
    case Type::LIST:
    case Type::LARGE_LIST:
    case Type::LIST_VIEW:
    case Type::LARGE_LIST_VIEW:
      // Recurses into the child field: a list of lists of INT64 gives "list[list[i64]]".
      return "list[" + dtype_display(*type.field(0)->type()) + "]";
    case Type::FIXED_SIZE_LIST: {
      const auto& fixed = static_cast<const arrow::FixedSizeListType&>(type);
      return "array[" + dtype_display(*fixed.value_type()) + ", " + std::to_string(fixed.list_size()) + "]";
    }
    case Type::STRUCT: return "struct[" + std::to_string(type.num_fields()) + "]";
    // Ids without a case above, maps among them, get Arrow's own text.
    default: return type.ToString();
  }
}

}  // namespace brumo::frame
