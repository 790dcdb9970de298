/*
 * Measures a value's encoded size by walking it recursively without writing anything. Atoms have
 * fixed sizes, lists and dictionaries add up their items, and tables add up their columns through
 * series_q_size, which turns a column's refusal into an error.
 */
#include "value/q_size.h"

#include <arrow/chunked_array.h>
#include <arrow/table.h>

#include "base/value_depth.h"
#include "value/q_size_column.h"

namespace brumo {

Result<uint64_t> series_q_size(const frame::Series& series) {
  const QColumnSize size = column_q_size(*series.data());
  if (const auto* bytes = std::get_if<uint64_t>(&size)) return *bytes;
  const auto& refusal = std::get<QColumnRefusal>(size);
  if (refusal.kind == QColumnRefusal::Kind::NotGuid) return BrumoErr::Err("Only support 16 fixed size binary as guid");
  // For a list column the refused type is that of its inner elements.
  return BrumoErr::NotSupportedSeriesTypeErr(refusal.type);
}

namespace {

// `depth` counts the general lists around the value as a q decoder counts
// them: a dictionary's values are a list of their own, two levels down.
// Every encoding measures its value here first, so nothing deeper than a
// decoder takes is ever sent.
Result<uint64_t> q_size_at(const OmbraObj& value, size_t depth) {
  // Tested before descending, so the recursion is bounded too; a depth equal to kMaxValueDepth
  // still passes.
  if (depth > kMaxValueDepth) return nested_too_deeply();
  switch (value.kind()) {
    // Atoms take a type byte plus their payload: 1 + 1 here, up to 1 + 8 for the 64-bit kinds.
    case Kind::Boolean:
    case Kind::U8:
    case Kind::Null: return 2;
    case Kind::I16: return 3;
    case Kind::I32:
    case Kind::Date:
    case Kind::Time:
    case Kind::F32: return 5;
    case Kind::I64:
    case Kind::Datetime:
    case Kind::Timestamp:
    case Kind::Duration:
    case Kind::F64: return 9;
    // Six bytes of type, attribute and 32-bit count, then the text: "abc" takes 9.
    case Kind::String: return value.get<Kind::String>().size() + 6;
    // A type byte and a terminating zero around the text: "abc" takes 5.
    case Kind::Symbol: return value.get<Kind::Symbol>().size() + 2;
    case Kind::Err: return value.get<Kind::Err>().size() + 2;
    case Kind::Series: return series_q_size(value.get<Kind::Series>());
    case Kind::MixedList: {
      uint64_t size = 6;
      for (const auto& item : value.get<Kind::MixedList>()) {
        BRUMO_ASSIGN_OR_RETURN(uint64_t item_size, q_size_at(item, depth + 1));
        size += item_size;
      }
      return size;
    }
    case Kind::Dict: {
      // A type byte, then 6-byte heads for the key vector and the value list. One I64 under key
      // "a" gives 13 + 2 + 9 = 24.
      uint64_t size = 13;
      for (const auto& [key, entry] : value.get<Kind::Dict>()) {
        BRUMO_ASSIGN_OR_RETURN(uint64_t entry_size, q_size_at(entry, depth + 2));
        size += key.size() + 1 + entry_size;
      }
      return size;
    }
    case Kind::DataFrame: {
      const auto& df = value.get<Kind::DataFrame>();
      // Table type and attribute bytes, then the 13 of a dictionary from column names to columns.
      uint64_t size = 15;
      for (int i = 0; i < df.width(); ++i) {
        const frame::Series column = df.column(i);
        BRUMO_ASSIGN_OR_RETURN(uint64_t column_size, series_q_size(column));
        size += column.name().size() + 1 + column_size;
      }
      return size;
    }
    default: return BrumoErr::NotAbleToSerializeErr(type_name(value));
  }
}

}  // namespace

Result<uint64_t> q_size(const OmbraObj& value) { return q_size_at(value, 0); }

}  // namespace brumo
