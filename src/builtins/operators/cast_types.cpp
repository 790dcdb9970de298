/*
 * Maps the type names of the cast operator to Arrow types. The table is built on the first lookup
 * and then shared by all callers, and a lookup compares names in order and exactly, so case
 * matters. A null result is how callers learn that a name is not a type.
 */
#include "builtins/operators/cast_types.h"

#include <arrow/api.h>

#include <string>
#include <utility>
#include <vector>

#include "frame/symbols/symbols.h"

namespace brumo::ops {
namespace {

using TypeMap = std::vector<std::pair<std::string, std::shared_ptr<arrow::DataType>>>;

// The temporal units are part of the contract with the atom casts, which scale their counts by
// hand: datetime counts milliseconds, the others nanoseconds or, for date, days. The names sym and
// cat share one type.
TypeMap build() {
  return {
      {"bool", arrow::boolean()},
      {"u8", arrow::uint8()},
      {"u16", arrow::uint16()},
      {"u32", arrow::uint32()},
      {"u64", arrow::uint64()},
      {"i8", arrow::int8()},
      {"i16", arrow::int16()},
      {"i32", arrow::int32()},
      {"i64", arrow::int64()},
      // Arrow has no 128-bit integer; a 38-digit decimal holds its range
      // of whole numbers.
      {"i128", arrow::decimal128(38, 0)},
      {"f32", arrow::float32()},
      {"f64", arrow::float64()},
      {"date", arrow::date32()},
      {"timestamp", arrow::timestamp(arrow::TimeUnit::NANO)},
      {"datetime", arrow::timestamp(arrow::TimeUnit::MILLI)},
      {"time", arrow::time64(arrow::TimeUnit::NANO)},
      {"duration", arrow::duration(arrow::TimeUnit::NANO)},
      {"sym", frame::symbol_type()},
      {"cat", frame::symbol_type()},
      {"str", arrow::utf8()},
  };
}

}  // namespace

std::shared_ptr<arrow::DataType> cast_type_map_get(std::string_view name) {
  static const TypeMap& map = *new TypeMap(build());  // never destroyed: read by engine threads at exit
  for (const auto& [key, type] : map)
    if (key == name) return type;
  return nullptr;
}

}  // namespace brumo::ops
