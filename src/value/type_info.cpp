// Type codes and type names of values and of series element types.
#include <arrow/api.h>

#include "frame/symbols/symbols.h"
#include "value/ombra_obj.h"

namespace brumo {
namespace {

// Code and name are chosen together in one table, so the two lookups below cannot disagree about a
// type.
struct SeriesTypeInfo {
  int16_t code;
  const char* name;
};

// 93 is shared by many element types, some of which have names of their own below, so this code
// alone does not identify the type; the name tells more.
constexpr SeriesTypeInfo kOther{93, "series"};

SeriesTypeInfo timestamp_info(const arrow::TimestampType& t) {
  // Named by unit alone: the zone is not looked at.
  switch (t.unit()) {
    case arrow::TimeUnit::MILLI: return {8, "datetimes"};
    case arrow::TimeUnit::NANO: return {9, "timestamps"};
    case arrow::TimeUnit::MICRO: return {93, "datetimes(microseconds)"};
    case arrow::TimeUnit::SECOND: return {93, "datetimes(seconds)"};
  }
  // Reached only by a unit value outside the four enumerators; it gives every path a result.
  return kOther;
}

// Codes 1 to 14 mirror the atom codes with the sign turned: an i64 atom is -5 and a series of them
// 5. Codes 15 to 18 have no atom name in the table below. Changing a number here without its atom
// breaks that pairing.
SeriesTypeInfo series_info(const arrow::DataType& type) {
  using arrow::Type;
  switch (type.id()) {
    case Type::BOOL: return {1, "bools"};
    case Type::UINT8: return {2, "u8s"};
    case Type::INT16: return {3, "i16s"};
    case Type::INT32: return {4, "i32s"};
    case Type::INT64: return {5, "i64s"};
    case Type::DATE32: return {6, "dates"};
    case Type::TIME64:
      // Only nanosecond times have a code of their own; microsecond ones take the fallback.
      return static_cast<const arrow::Time64Type&>(type).unit() == arrow::TimeUnit::NANO ? SeriesTypeInfo{7, "times"}
                                                                                         : kOther;
    case Type::TIMESTAMP: return timestamp_info(static_cast<const arrow::TimestampType&>(type));
    case Type::DURATION:
      // Other units keep the name "durations" but lose the code 10, so the name does not tell the
      // unit.
      return static_cast<const arrow::DurationType&>(type).unit() == arrow::TimeUnit::NANO
                 ? SeriesTypeInfo{10, "durations"}
                 : SeriesTypeInfo{93, "durations"};
    case Type::FLOAT: return {11, "f32s"};
    case Type::DOUBLE: return {12, "f64s"};
    case Type::STRING:
    case Type::LARGE_STRING:
    case Type::STRING_VIEW: return {13, "strs"};
    case Type::DICTIONARY:
      // A dictionary column that is not a symbol column gets the generic "series" name.
      return frame::is_symbol_type(type) ? SeriesTypeInfo{14, "syms"} : kOther;
    case Type::INT8: return {15, "i8s"};
    case Type::UINT16: return {16, "u16s"};
    case Type::UINT32: return {17, "u32s"};
    case Type::UINT64: return {18, "u64s"};
    case Type::DECIMAL32:
    case Type::DECIMAL64:
    case Type::DECIMAL128:
    case Type::DECIMAL256: return {93, "decimals"};
    case Type::BINARY:
    case Type::BINARY_VIEW:
    case Type::FIXED_SIZE_BINARY: return {93, "binaries"};
    case Type::LARGE_BINARY: return {93, "binary_offsets"};
    case Type::LIST:
    case Type::LARGE_LIST:
    case Type::LIST_VIEW:
    case Type::LARGE_LIST_VIEW: return {93, "lists"};
    case Type::NA: return {93, "nulls"};
    case Type::STRUCT: return {93, "structs"};
    default: return kOther;  // half floats, fixed-size lists, maps, unions, extensions
  }
}

// Indexed by the numeric value of an atom's Kind, so the order must follow that enum, and a new
// atom kind needs its entry at the same position.
constexpr const char* kAtomNames[] = {"bool", "u8",        "i16",       "i32",      "i64", "date", "time",
                                      "datetime", "timestamp", "duration", "f32", "f64", "str",  "sym"};

}  // namespace

int16_t series_type_code(const arrow::DataType& type) { return series_info(type).code; }
std::string series_type_name(const arrow::DataType& type) { return series_info(type).name; }

// An atom's code comes from its Kind: position 0 gives -1 and position 4 gives -5. Other kinds
// have fixed codes, except a series, which takes the code of its element type even when it is
// empty.
int16_t type_code(const OmbraObj& value) {
  Kind k = value.kind();
  if (value.is_atom()) return static_cast<int16_t>(-1 - static_cast<int>(k));
  switch (k) {
    case Kind::Null: return 0;
    case Kind::Series: return series_type_code(*value.get<Kind::Series>().type());
    case Kind::Matrix: return 94;
    case Kind::MixedList: return 90;
    case Kind::Dict: return 91;
    case Kind::DataFrame: return 92;
    // Negative although it is not in the atom range, so a sign test alone does not tell atoms
    // apart.
    case Kind::Fn: return -102;
    case Kind::Err: return 128;
    // Kinds such as Expr and LazyFrame share this code; type_name still tells them apart.
    default: return 100;
  }
}

std::string type_name(const OmbraObj& value) {
  Kind k = value.kind();
  // The atom test has to come first: the table has entries for atom kinds only, and another kind
  // would index past its end.
  if (value.is_atom()) return kAtomNames[static_cast<size_t>(k)];
  switch (k) {
    case Kind::Expr: return "expr";
    case Kind::Null: return "null";
    case Kind::Series: return series_type_name(*value.get<Kind::Series>().type());
    case Kind::Matrix: return "matrix";
    case Kind::MixedList: return "list";
    case Kind::Dict: return "dict";
    case Kind::DataFrame: return "df";
    case Kind::LazyFrame: return "lf";
    case Kind::Fn: return "fn";
    case Kind::Err: return "err";
    case Kind::Return: return "return";
    case Kind::DelayedArg: return "delayed_arg";
    case Kind::ParDataFrame: return "par_df";
    default: return "series";
  }
}

}  // namespace brumo
