// Date, time, datetime, timestamp and duration literals, atoms and vectors.
#include <arrow/array.h>
#include <arrow/builder.h>

#include <string>
#include <vector>

#include "base/civil_date.h"
#include "base/number_text.h"
#include "base/whitespace_split.h"
#include "frame/column/arrow_status.h"
#include "frame/column/series.h"
#include "syntax/literal_kinds.h"
#include "syntax/located_errors.h"
#include "value/literal_readers.h"

namespace brumo {
namespace {

// One to `max_digits` ASCII digits, no sign.
std::optional<int64_t> read_field(std::string_view text, size_t max_digits) {
  // The digit cap bounds the result as well as the text: nine digits give at most 999999999, so
  // the caller can negate the value without overflow. An empty field is refused, so a text such as
  // "2024..5" does not read.
  if (text.empty() || text.size() > max_digits) return std::nullopt;
  for (char c : text)
    if (c < '0' || c > '9') return std::nullopt;
  return read_decimal_int<int64_t>(text);
}

// read_date_text only tells whether the text reads; the wording of the failure is added here and
// names the text, which for a vector is the single item.
Result<OmbraObj> parse_date_literal(std::string_view text) {
  if (auto days = read_date_text(text)) return OmbraObj::date(*days);
  return BrumoErr::ParserErr("Not a valid date, " + std::string(text));
}

// Reads one value, either a whole atom or one item of a vector. Any kind other than the four
// listed is read as a duration, so a caller must pass temporal kinds only.
Result<OmbraObj> read_temporal_atom(TokenKind kind, std::string_view text) {
  switch (kind) {
    case TokenKind::Date: return parse_date_literal(text);
    case TokenKind::Time: return parse_time_literal(text);
    case TokenKind::Datetime: return parse_datetime_literal(text);
    case TokenKind::Timestamp: return parse_timestamp_literal(text);
    default: break;
  }
  return parse_duration_literal(text);
}

// The element type of a vector of the kind, and the integer each value
// is stored as.
std::shared_ptr<arrow::DataType> element_type(TokenKind kind) {
  // stored_integer hands counts over without scaling, so the unit chosen here decides what they
  // mean: a Datetime count is taken as milliseconds, a Timestamp count as nanoseconds.
  switch (kind) {
    case TokenKind::Date: return arrow::date32();
    case TokenKind::Time: return arrow::time64(arrow::TimeUnit::NANO);
    case TokenKind::Datetime: return arrow::timestamp(arrow::TimeUnit::MILLI);
    case TokenKind::Timestamp: return arrow::timestamp(arrow::TimeUnit::NANO);
    default: break;
  }
  return arrow::duration(arrow::TimeUnit::NANO);
}

// Takes the bare count out of the value, to be stored under the type from element_type. A kind
// outside the five gives 0.
int64_t stored_integer(const OmbraObj& value) {
  switch (value.kind()) {
    case Kind::Date: return value.get<Kind::Date>();
    case Kind::Time: return value.get<Kind::Time>();
    case Kind::Datetime: return value.get<Kind::Datetime>();
    case Kind::Timestamp: return value.get<Kind::Timestamp>();
    case Kind::Duration: return value.get<Kind::Duration>();
    default: return 0;
  }
}

// Space for all values is reserved first, because UnsafeAppend does no capacity check. T is the
// builder's own value type; narrowing to int32_t for dates loses nothing, since read_date_text
// yields an int32_t.
template <typename Builder, typename T>
Result<std::shared_ptr<arrow::Array>> build_array(const std::shared_ptr<arrow::DataType>& type,
                                                  const std::vector<int64_t>& values) {
  Builder builder(type, arrow::default_memory_pool());
  FRAME_RETURN_NOT_OK(builder.Reserve(static_cast<int64_t>(values.size())));
  for (int64_t v : values) builder.UnsafeAppend(static_cast<T>(v));
  return frame::to_result(builder.Finish());
}

// The builder class must match the type from element_type, and both choose by the same kind.
// Datetime and Timestamp share a builder because only the unit inside the type differs.
Result<std::shared_ptr<arrow::Array>> temporal_array(TokenKind kind, const std::vector<int64_t>& values) {
  const auto type = element_type(kind);
  switch (kind) {
    case TokenKind::Date: return build_array<arrow::Date32Builder, int32_t>(type, values);
    case TokenKind::Time: return build_array<arrow::Time64Builder, int64_t>(type, values);
    case TokenKind::Datetime:
    case TokenKind::Timestamp: return build_array<arrow::TimestampBuilder, int64_t>(type, values);
    default: break;
  }
  return build_array<arrow::DurationBuilder, int64_t>(type, values);
}

}  // namespace

// Splits at the dots into exactly three parts, then reads them as year, month and day.
// "2024.01.15" gives "2024", "01" and "15", which days_from_civil turns into a day count.
std::optional<int32_t> read_date_text(std::string_view text) {
  std::string_view parts[3];
  size_t count = 0;
  size_t start = 0;
  // The loop runs one step past the last character, so the end of the text closes the last part
  // just as a dot would.
  for (size_t i = 0; i <= text.size(); ++i) {
    if (i < text.size() && text[i] != '.') continue;
    // A fourth part is refused before it could be written past the end of the array.
    if (count == 3) return std::nullopt;
    parts[count++] = text.substr(start, i - start);
    start = i + 1;
  }
  if (count != 3) return std::nullopt;
  std::string_view year_text = parts[0];
  bool negative = false;
  // Only the year may carry a sign, and only one: "-44.3.15" gives year -44, while "--44.3.15"
  // fails in read_field on the second sign.
  if (!year_text.empty() && (year_text[0] == '+' || year_text[0] == '-')) {
    negative = year_text[0] == '-';
    year_text.remove_prefix(1);
  }
  // Month and day may have one digit or two, so "2024.1.5" and "2024.01.05" read alike. Both lie
  // in 0 to 99 here, which makes the unsigned casts below harmless.
  const auto year = read_field(year_text, 9);
  const auto month = read_field(parts[1], 2);
  const auto day = read_field(parts[2], 2);
  if (!year || !month || !day) return std::nullopt;
  const auto days =
      days_from_civil(negative ? -*year : *year, static_cast<unsigned>(*month), static_cast<unsigned>(*day));
  // The calendar years keep every day count well inside 32 bits.
  if (!days || *days < INT32_MIN || *days > INT32_MAX) return std::nullopt;
  return static_cast<int32_t>(*days);
}

// A text that is not a vector is read as one value. Otherwise each item is read by the same atom
// reader, and the counts are gathered into one Arrow array.
Result<OmbraObj> convert_temporal_literal(TokenKind kind, std::string_view text, Span span,
                                          const ParseContext& context) {
  if (!is_vector_text(text)) {
    auto atom = read_temporal_atom(kind, text);
    if (!atom.ok()) return parser_error_from_err(atom.error(), span, context);
    return atom;
  }
  std::vector<int64_t> values;
  // The first item that does not read ends the conversion, so no partial vector is returned.
  for (std::string_view item : split_whitespace(text)) {
    auto value = read_temporal_atom(kind, item);
    // The report stands at the whole literal; its message names the item.
    if (!value.ok()) return parser_error_from_err(value.error(), span, context);
    values.push_back(stored_integer(*value));
  }
  auto array = temporal_array(kind, values);
  if (!array.ok()) return parser_error_from_df_err(array.error(), span, context);
  // The series has an empty name, which lets a table literal holding it name the column by its
  // position.
  return OmbraObj::series(frame::Series(std::string(), std::move(*array)));
}

}  // namespace brumo
