// Atoms and Arrow cells: the element type that holds an atom's kind, and
// one cell of an Arrow array turned into a value.
#include <arrow/api.h>
#include <arrow/util/int_util_overflow.h>

#include "frame/column/arrow_status.h"
#include "frame/column/type_dispatch.h"
#include "frame/symbols/symbols.h"
#include "value/ombra_obj.h"

namespace brumo {

// Datetime and Timestamp both become Arrow timestamps and differ only in unit, milliseconds
// against nanoseconds. timestamp_cell tells them apart by that same unit, so changing one side
// alone would turn one kind into the other on the way back. Kinds that are not atoms get the null
// type.
DataTypePtr OmbraObj::atom_dtype() const {
  switch (kind()) {
    case Kind::Boolean: return arrow::boolean();
    case Kind::U8: return arrow::uint8();
    case Kind::I16: return arrow::int16();
    case Kind::I32: return arrow::int32();
    case Kind::I64: return arrow::int64();
    case Kind::Date: return arrow::date32();
    case Kind::Time: return arrow::time64(arrow::TimeUnit::NANO);
    case Kind::Datetime: return arrow::timestamp(arrow::TimeUnit::MILLI);
    case Kind::Timestamp: return arrow::timestamp(arrow::TimeUnit::NANO);
    case Kind::Duration: return arrow::duration(arrow::TimeUnit::NANO);
    case Kind::F32: return arrow::float32();
    case Kind::F64: return arrow::float64();
    case Kind::String: return arrow::utf8();
    case Kind::Symbol: return frame::symbol_type();
    default: return arrow::null();
  }
}

namespace {

// The factor that turns a count in the given unit into nanoseconds; 5 in MILLI becomes 5 *
// 1000000.
int64_t unit_to_nanos(arrow::TimeUnit::type unit) {
  switch (unit) {
    case arrow::TimeUnit::SECOND: return 1000000000;
    case arrow::TimeUnit::MILLI: return 1000000;
    case arrow::TimeUnit::MICRO: return 1000;
    case arrow::TimeUnit::NANO: return 1;
  }
  return 1;
}

// value * factor, refused when it does not fit: a wrapped instant would be
// a silently wrong one.
Result<int64_t> scale(int64_t value, int64_t factor, const char* what) {
  int64_t out = 0;
  // MultiplyWithOverflow returns true when the product does not fit. With a factor of 1000000000,
  // 9223372036 seconds still pass and 9223372037 give the error.
  if (arrow::internal::MultiplyWithOverflow(value, factor, &out))
    return BrumoErr::Err(std::string(what) + " " + std::to_string(value) + " is out of range in nanoseconds");
  return out;
}

// Milliseconds stay unscaled as a Datetime and nanoseconds as a Timestamp. Seconds and
// microseconds have no kind of their own, so they are scaled to a Timestamp, which can fail. Only
// the unit is read from the type, so a time zone is not carried into the value.
Result<OmbraObj> timestamp_cell(const arrow::TimestampType& type, int64_t v) {
  switch (type.unit()) {
    case arrow::TimeUnit::MILLI: return OmbraObj::datetime(v);
    case arrow::TimeUnit::NANO: return OmbraObj::timestamp(v);
    default: {
      BRUMO_ASSIGN_OR_RETURN(int64_t ns, scale(v, unit_to_nanos(type.unit()), "datetime"));
      return OmbraObj::timestamp(ns);
    }
  }
}

// The cast is unchecked, so ArrayT must agree with the array's type id. The view points into the
// array's buffers, which is why callers copy it into a std::string.
template <typename ArrayT>
std::string_view text_at(const arrow::Array& array, int64_t i) {
  return static_cast<const ArrayT&>(array).GetView(i);
}

Result<OmbraObj> dictionary_cell(const arrow::DictionaryArray& array, int64_t i) {
  // Dictionary columns of any other type read as null, even when their values are text.
  if (!frame::is_symbol_type(*array.type())) return OmbraObj::null();
  int64_t code = array.GetValueIndex(i);
  const auto& dict = *array.dictionary();
  // A code without a category in the set reads as the empty text.
  if (code < 0 || code >= dict.length() || dict.IsNull(code)) return OmbraObj::symbol(std::string());
  // The dictionary may use more than one text layout; A is the array class that fits it, as
  // text_at requires. The second lambda covers the remaining case with an empty symbol.
  return frame::visit_text_array(
      dict.type_id(), [&]<typename A>() { return OmbraObj::symbol(std::string(text_at<A>(dict, code))); },
      [] { return OmbraObj::symbol(std::string()); });
}

// The cell becomes an unnamed Series over a slice of the child values, sharing their buffers
// instead of copying them. An empty list gives a Series of length zero, while a null list has
// already become null in from_any_value.
Result<OmbraObj> list_cell(const arrow::Array& array, int64_t i) {
  std::shared_ptr<arrow::Array> inner;
  switch (array.type_id()) {
    case arrow::Type::LIST: inner = static_cast<const arrow::ListArray&>(array).value_slice(i); break;
    case arrow::Type::LARGE_LIST: inner = static_cast<const arrow::LargeListArray&>(array).value_slice(i); break;
    case arrow::Type::LIST_VIEW: inner = static_cast<const arrow::ListViewArray&>(array).value_slice(i); break;
    case arrow::Type::LARGE_LIST_VIEW:
      inner = static_cast<const arrow::LargeListViewArray&>(array).value_slice(i);
      break;
    default: return OmbraObj::null();
  }
  return OmbraObj::series(frame::Series(std::string(), std::move(inner)));
}

}  // namespace

Result<OmbraObj> OmbraObj::from_any_value(const arrow::Array& array, int64_t i) {
  // Must come before the switch, because Value and GetView read the slot without looking at
  // validity. An index out of range gives null, not an error.
  if (i < 0 || i >= array.length() || array.IsNull(i)) return null();
  using arrow::Type;
  switch (array.type_id()) {
    case Type::BOOL: return boolean(static_cast<const arrow::BooleanArray&>(array).Value(i));
    case Type::UINT8: return u8(static_cast<const arrow::UInt8Array&>(array).Value(i));
    case Type::INT16: return i16(static_cast<const arrow::Int16Array&>(array).Value(i));
    case Type::INT32: return i32(static_cast<const arrow::Int32Array&>(array).Value(i));
    case Type::INT64: return i64(static_cast<const arrow::Int64Array&>(array).Value(i));
    case Type::FLOAT: return f32(static_cast<const arrow::FloatArray&>(array).Value(i));
    case Type::DOUBLE: return f64(static_cast<const arrow::DoubleArray&>(array).Value(i));
    case Type::STRING: return string(std::string(text_at<arrow::StringArray>(array, i)));
    case Type::LARGE_STRING: return string(std::string(text_at<arrow::LargeStringArray>(array, i)));
    case Type::STRING_VIEW: return string(std::string(text_at<arrow::StringViewArray>(array, i)));
    case Type::DATE32: return date(static_cast<const arrow::Date32Array&>(array).Value(i));
    case Type::DATE64: {
      // Milliseconds of whole days; the day count of any valid date64 fits.
      int64_t ms = static_cast<const arrow::Date64Array&>(array).Value(i);
      // Division truncates toward zero, so a negative remainder takes one more day off to round
      // down. For -1 ms the quotient is 0 and the result day -1; for -86400000 the remainder is 0
      // and the result is also -1.
      int64_t days = ms / 86400000 - ((ms % 86400000) < 0 ? 1 : 0);
      // An int64 of milliseconds can reach about 107 billion days, so the range is tested before
      // the cast to int32 could wrap.
      if (days < INT32_MIN || days > INT32_MAX) return BrumoErr::Err("date " + std::to_string(ms) + " is out of range");
      return date(static_cast<int32_t>(days));
    }
    case Type::TIME32: {
      const auto& t = static_cast<const arrow::Time32Type&>(*array.type());
      int64_t v = static_cast<const arrow::Time32Array&>(array).Value(i);
      // The largest case, 2147483647 seconds, gives about 2.1e18, below the int64 limit of about
      // 9.2e18, so scale is not needed here.
      return time(v * unit_to_nanos(t.unit()));  // 32-bit counts always fit
    }
    case Type::TIME64: {
      const auto& t = static_cast<const arrow::Time64Type&>(*array.type());
      int64_t v = static_cast<const arrow::Time64Array&>(array).Value(i);
      // Unlike TIME32, the count is 64 bits wide, so microseconds times 1000 can overflow and must
      // go through scale.
      BRUMO_ASSIGN_OR_RETURN(int64_t ns, scale(v, unit_to_nanos(t.unit()), "time"));
      return time(ns);
    }
    case Type::TIMESTAMP:
      return timestamp_cell(static_cast<const arrow::TimestampType&>(*array.type()),
                            static_cast<const arrow::TimestampArray&>(array).Value(i));
    case Type::DURATION: {
      const auto& t = static_cast<const arrow::DurationType&>(*array.type());
      int64_t v = static_cast<const arrow::DurationArray&>(array).Value(i);
      BRUMO_ASSIGN_OR_RETURN(int64_t ns, scale(v, unit_to_nanos(t.unit()), "duration"));
      return duration(ns);
    }
    case Type::DICTIONARY: return dictionary_cell(static_cast<const arrow::DictionaryArray&>(array), i);
    case Type::LIST:
    case Type::LARGE_LIST:
    case Type::LIST_VIEW:
    case Type::LARGE_LIST_VIEW: return list_cell(array, i);
    // An unsupported type gives null and not an error, so the result alone does not tell it from a
    // null cell.
    default: return null();  // unsigned wider ints, i8, decimals (i128), binaries, structs, ...
  }
}

Result<OmbraObj> OmbraObj::from_any_value(const arrow::ChunkedArray& column, int64_t i) {
  if (i < 0 || i >= column.length()) return null();
  // Walks the chunks, reducing i to an offset within the current one. With lengths 3, 0 and 4, i =
  // 4 becomes 1, passes the empty chunk unchanged and reads cell 1 of the third. Each lookup
  // starts from the first chunk, so reading a whole column this way costs more the more chunks it
  // has.
  for (const auto& chunk : column.chunks()) {
    if (i < chunk->length()) return from_any_value(*chunk, i);
    i -= chunk->length();
  }
  return null();
}

Result<OmbraObj> OmbraObj::from_any_value(const arrow::Scalar& cell) {
  if (!cell.is_valid) return null();
  // Wraps the scalar in an array of length one, so that scalars and array cells share one set of
  // conversion rules. A failure to build the array is returned to the caller.
  FRAME_ASSIGN_OR_RETURN(auto array, arrow::MakeArrayFromScalar(cell, 1));
  return from_any_value(*array, 0);
}

}  // namespace brumo
