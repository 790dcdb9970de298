/*
 * Turns one cell of an Arrow array into display text. cell_text answers nulls first, then picks a
 * format by type: plain numbers directly, times and durations by way of nanoseconds, timestamps
 * from their own unit. Dictionaries, lists and structs call cell_text again on their child arrays,
 * so nested values follow the same rules. The style is passed down, with quoting switched on
 * inside lists and structs.
 */
#include "frame/display/cells.h"

#include <arrow/array.h>
#include <arrow/scalar.h>
#include <arrow/type.h>

#include "base/float_text.h"
#include "base/temporal_text.h"
#include "frame/text/width.h"

namespace brumo::frame {
namespace {

// Lists show at most this many of their elements.
constexpr int64_t kMaxListItems = 10;

int64_t units_per_second(arrow::TimeUnit::type unit) {
  switch (unit) {
    case arrow::TimeUnit::SECOND: return 1;
    case arrow::TimeUnit::MILLI: return 1'000;
    case arrow::TimeUnit::MICRO: return 1'000'000;
    case arrow::TimeUnit::NANO: return 1'000'000'000;
  }
  // Reached only by a value outside the enum; 1 keeps the division in to_nanos valid.
  return 1;
}

const char* unit_suffix(arrow::TimeUnit::type unit) {
  switch (unit) {
    case arrow::TimeUnit::SECOND: return "s";
    case arrow::TimeUnit::MILLI: return "ms";
    case arrow::TimeUnit::MICRO: return "μs";
    case arrow::TimeUnit::NANO: return "ns";
  }
  return "";
}

int fraction_digits(arrow::TimeUnit::type unit) {
  switch (unit) {
    case arrow::TimeUnit::SECOND: return 0;
    case arrow::TimeUnit::MILLI: return 3;
    case arrow::TimeUnit::MICRO: return 6;
    case arrow::TimeUnit::NANO: return 9;
  }
  return 0;
}

// A count in `unit` as nanoseconds; nothing when it does not fit.
bool to_nanos(int64_t count, arrow::TimeUnit::type unit, int64_t* nanos) {
  // 5 ms is multiplied by 1'000'000'000 / 1'000 and gives 5'000'000. On overflow nanos still
  // receives the wrapped product, so the result must be checked wherever the count could be too
  // large.
  return !__builtin_mul_overflow(count, 1'000'000'000 / units_per_second(unit), nanos);
}

std::string quoted(std::string text, const CellStyle& style) {
  // Cut before quoting, so the closing quote survives and the two quotes do not count towards the
  // limit.
  text = truncate_chars(text, style.max_text_chars);
  if (!style.quote_strings) return text;
  return "\"" + text + "\"";
}

std::string hex_bytes(std::string_view bytes, const CellStyle& style) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out = "0x";
  // Unsigned, as a negative char would shift to a negative index into kHex. Byte 31 gives "1f".
  // The "0x" counts towards the limit, unlike the quotes of a text.
  for (unsigned char c : bytes) {
    out.push_back(kHex[c >> 4]);
    out.push_back(kHex[c & 15]);
  }
  return truncate_chars(out, style.max_text_chars);
}

std::string list_text(const arrow::Array& values, int64_t offset, int64_t length, const CellStyle& style) {
  CellStyle inner = style;
  // Inside brackets, quotes tell the text "null" from a null and the text "1, 2" from two
  // elements.
  inner.quote_strings = true;
  std::string out = "[";
  for (int64_t i = 0; i < length; ++i) {
    // Only an eleventh element brings the ellipsis: a list of exactly 10 is shown whole, and a
    // long one costs no more than its first 10.
    if (i == kMaxListItems) {
      out += ", …";
      break;
    }
    if (i > 0) out += ", ";
    out += cell_text(values, offset + i, inner);
  }
  return out + "]";
}

}  // namespace

std::string cell_text(const arrow::Array& array, int64_t index, const CellStyle& style) {
  using arrow::Type;
  // Comes before the typed reads because the value stored under a null is undefined; for lists and
  // structs it also keeps their children from being shown.
  if (array.IsNull(index)) return "null";
  switch (array.type_id()) {
    case Type::NA: return "null";
    case Type::BOOL: return static_cast<const arrow::BooleanArray&>(array).Value(index) ? "true" : "false";
    case Type::UINT8: return std::to_string(static_cast<const arrow::UInt8Array&>(array).Value(index));
    case Type::UINT16: return std::to_string(static_cast<const arrow::UInt16Array&>(array).Value(index));
    case Type::UINT32: return std::to_string(static_cast<const arrow::UInt32Array&>(array).Value(index));
    case Type::UINT64: return std::to_string(static_cast<const arrow::UInt64Array&>(array).Value(index));
    case Type::INT8: return std::to_string(static_cast<const arrow::Int8Array&>(array).Value(index));
    case Type::INT16: return std::to_string(static_cast<const arrow::Int16Array&>(array).Value(index));
    case Type::INT32: return std::to_string(static_cast<const arrow::Int32Array&>(array).Value(index));
    case Type::INT64: return std::to_string(static_cast<const arrow::Int64Array&>(array).Value(index));
    case Type::FLOAT: return format_f32(static_cast<const arrow::FloatArray&>(array).Value(index));
    case Type::DOUBLE: return format_f64(static_cast<const arrow::DoubleArray&>(array).Value(index));
    case Type::STRING: return quoted(std::string(static_cast<const arrow::StringArray&>(array).GetView(index)), style);
    case Type::LARGE_STRING:
      return quoted(std::string(static_cast<const arrow::LargeStringArray&>(array).GetView(index)), style);
    case Type::STRING_VIEW:
      return quoted(std::string(static_cast<const arrow::StringViewArray&>(array).GetView(index)), style);
    case Type::BINARY:
    case Type::LARGE_BINARY:
    case Type::BINARY_VIEW:
    case Type::FIXED_SIZE_BINARY: {
      auto scalar = array.GetScalar(index);
      if (!scalar.ok()) return "?";
      const auto& binary = static_cast<const arrow::BaseBinaryScalar&>(**scalar);
      return hex_bytes(binary.view(), style);
    }
    case Type::DATE32: return format_date(static_cast<const arrow::Date32Array&>(array).Value(index));
    case Type::DATE64: {
      // Milliseconds that are whole days by contract; floor to be safe.
      const int64_t millis = static_cast<const arrow::Date64Array&>(array).Value(index);
      // Division truncates towards zero, so a negative remainder takes one more day off: -1 ms
      // gives 0 - 1, the day before the epoch.
      const int64_t days = millis / 86'400'000 - (millis % 86'400'000 < 0 ? 1 : 0);
      // Guards the narrowing cast below, which would otherwise turn a far-off day into a wrong but
      // plausible date.
      if (days < INT32_MIN || days > INT32_MAX) return "XXXX.XX.XX";
      return format_date(static_cast<int32_t>(days));
    }
    case Type::TIME32: {
      const auto& type = static_cast<const arrow::Time32Type&>(*array.type());
      int64_t nanos;
      // The result can go unchecked: a 32-bit count of seconds or milliseconds times at most
      // 1'000'000'000 stays under about 2.2e18, within int64_t.
      to_nanos(static_cast<const arrow::Time32Array&>(array).Value(index), type.unit(), &nanos);
      return format_time(nanos);
    }
    case Type::TIME64: {
      const auto& type = static_cast<const arrow::Time64Type&>(*array.type());
      int64_t nanos;
      if (!to_nanos(static_cast<const arrow::Time64Array&>(array).Value(index), type.unit(), &nanos)) {
        // Microseconds can overflow here; -1, which is no time of day, stands in for the wrapped
        // product.
        return format_time(-1);
      }
      return format_time(nanos);
    }
    case Type::TIMESTAMP: {
      // Instants are shown as stored (UTC for zoned columns); the zone is
      // part of the column's element type.
      const auto unit = static_cast<const arrow::TimestampType&>(*array.type()).unit();
      const int64_t count = static_cast<const arrow::TimestampArray&>(array).Value(index);
      // Passed as a count with its unit rather than as nanoseconds, so distant dates in coarse
      // units do not overflow. Milliseconds get 'T' between date and time, other units 'D'.
      return format_epoch_instant(count, units_per_second(unit), fraction_digits(unit),
                                  unit == arrow::TimeUnit::MILLI ? 'T' : 'D');
    }
    case Type::DURATION: {
      const auto unit = static_cast<const arrow::DurationType&>(*array.type()).unit();
      const int64_t count = static_cast<const arrow::DurationArray&>(array).Value(index);
      int64_t nanos;
      // A duration too long for nanoseconds keeps its own unit: 10'000'000'000 seconds shows as
      // "10000000000s".
      if (!to_nanos(count, unit, &nanos)) return std::to_string(count) + unit_suffix(unit);
      return format_duration(nanos);
    }
    case Type::DICTIONARY: {
      const auto& dict = static_cast<const arrow::DictionaryArray&>(array);
      const int64_t key = dict.GetValueIndex(index);
      const auto& values = *dict.dictionary();
      // A key outside the dictionary has no value to read and shows as null; a null held in the
      // dictionary itself is caught by the call below.
      if (key < 0 || key >= values.length()) return "null";
      return cell_text(values, key, style);
    }
    case Type::LIST: {
      const auto& list = static_cast<const arrow::ListArray&>(array);
      // value_offset already includes the array's own slice offset and values() is the unsliced
      // child, so the two fit together without adjustment.
      return list_text(*list.values(), list.value_offset(index), list.value_length(index), style);
    }
    case Type::LARGE_LIST: {
      const auto& list = static_cast<const arrow::LargeListArray&>(array);
      return list_text(*list.values(), list.value_offset(index), list.value_length(index), style);
    }
    case Type::FIXED_SIZE_LIST: {
      const auto& list = static_cast<const arrow::FixedSizeListArray&>(array);
      return list_text(*list.values(), list.value_offset(index), list.value_length(index), style);
    }
    case Type::STRUCT: {
      const auto& fields = static_cast<const arrow::StructArray&>(array);
      CellStyle inner = style;
      inner.quote_strings = true;
      std::string out = "{";
      for (int i = 0; i < fields.num_fields(); ++i) {
        if (i > 0) out += ",";
        // field(i) comes back sliced to the struct's own offset and length, so the same index
        // serves every child.
        out += cell_text(*fields.field(i), index, inner);
      }
      return out + "}";
    }
    default: {
      auto scalar = array.GetScalar(index);
      if (!scalar.ok()) return "?";
      // Types without a case of their own use Arrow's scalar text, cut to the same limit.
      return truncate_chars((*scalar)->ToString(), style.max_text_chars);
    }
  }
}

}  // namespace brumo::frame
