/*
 * Turns literal texts into values by handing the text to a reader and wrapping what comes back.
 * The temporal parsers answer with a parser error when the reader finds no value, the integer atom
 * readers answer with Null, and the vector readers wrap the array they get in a series without a
 * name.
 */
#include "value/literal_readers.h"

#include <string>

#include "base/number_text.h"
#include "base/temporal_text.h"
#include "frame/column/series.h"

namespace brumo {
namespace {

// The offending text is put into the message as it was given.
BrumoErr invalid(const char* what, std::string_view text) {
  return BrumoErr::ParserErr(std::string("Not a valid ") + what + ", " + std::string(text));
}

OmbraObj unnamed_series(std::shared_ptr<arrow::Array> array) {
  return OmbraObj::series(frame::Series(std::string(), std::move(array)));
}

}  // namespace

Result<OmbraObj> parse_time_literal(std::string_view text) {
  const auto nanos = read_time_text(text);
  if (!nanos) return invalid("time", text);
  return OmbraObj::time(*nanos);
}

Result<OmbraObj> parse_duration_literal(std::string_view text) {
  const auto nanos = read_duration_text(text);
  if (!nanos) return invalid("duration", text);
  return OmbraObj::duration(*nanos);
}

// Two steps can refuse the text: reading it as an instant, and expressing that instant as a count
// of milliseconds. Both give the same message.
Result<OmbraObj> parse_datetime_literal(std::string_view text) {
  const auto instant = read_instant_text(text, 'T');
  if (!instant) return invalid("datetime", text);
  const auto millis = instant_millis(*instant);
  if (!millis) return invalid("datetime", text);
  return OmbraObj::datetime(*millis);
}

// Differs from the datetime parser in the letter between date and time, D instead of T, and in
// counting nanoseconds.
Result<OmbraObj> parse_timestamp_literal(std::string_view text) {
  const auto instant = read_instant_text(text, 'D');
  if (!instant) return invalid("datetime", text);
  // An instant outside 1677..2262 has no 64-bit nanosecond count: refused,
  // never wrapped or replaced by the epoch.
  const auto nanos = instant_nanos(*instant);
  if (!nanos) return invalid("datetime", text);
  return OmbraObj::timestamp(*nanos);
}

OmbraObj parse_f32_vector(std::string_view text) { return unnamed_series(read_f32_vector(text)); }
OmbraObj parse_f64_vector(std::string_view text) { return unnamed_series(read_f64_vector(text)); }

OmbraObj vector_literal_items(std::string_view text, IntVectorType type) {
  return unnamed_series(read_int_vector(text, type));
}

// Text that does not read as the type gives Null, not an error: "12" becomes the atom 12, while
// "300" is above the 255 a uint8_t can hold and becomes Null.
OmbraObj parse_u8_or_null(std::string_view text) {
  const auto value = read_decimal_int<uint8_t>(text);
  return value ? OmbraObj::u8(*value) : OmbraObj::null();
}

OmbraObj parse_i16_or_null(std::string_view text) {
  const auto value = read_decimal_int<int16_t>(text);
  return value ? OmbraObj::i16(*value) : OmbraObj::null();
}

OmbraObj parse_i32_or_null(std::string_view text) {
  const auto value = read_decimal_int<int32_t>(text);
  return value ? OmbraObj::i32(*value) : OmbraObj::null();
}

OmbraObj parse_i64_or_null(std::string_view text) {
  const auto value = read_decimal_int<int64_t>(text);
  return value ? OmbraObj::i64(*value) : OmbraObj::null();
}

}  // namespace brumo
