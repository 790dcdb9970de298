// Boolean, hex, integer and float literals.
#include <arrow/array.h>
#include <arrow/builder.h>

#include <array>
#include <limits>
#include <string>

#include "base/number_text.h"
#include "frame/column/arrow_status.h"
#include "frame/column/series.h"
#include "syntax/int_text.h"
#include "syntax/literal_kinds.h"
#include "syntax/located_errors.h"
#include "value/literal_readers.h"

namespace brumo {
namespace {

OmbraObj unnamed_series(std::shared_ptr<arrow::Array> array) {
  return OmbraObj::series(frame::Series(std::string(), std::move(array)));
}

// Builds a nameless series whose element type is set by the Arrow builder. Appending and finishing
// can each fail, for instance when memory runs out, and either failure is reported at the
// literal's span. An empty vector gives a series of length zero, not an error.
template <typename Builder, typename T>
Result<OmbraObj> series_of(const std::vector<T>& values, Span span, const ParseContext& context) {
  Builder builder;
  auto appended = frame::to_status(builder.AppendValues(values));
  if (!appended.ok()) return parser_error_from_df_err(appended.error(), span, context);
  auto finished = frame::to_result(builder.Finish());
  if (!finished.ok()) return parser_error_from_df_err(finished.error(), span, context);
  return unnamed_series(std::move(*finished));
}

// The suffix `text` ends in, from `suffixes` (none is the ending of
// another), or nothing.
template <typename Entry, size_t N>
const Entry* find_suffix(std::string_view text, const std::array<Entry, N>& suffixes) {
  // At most one entry can fit, so the order of the table has no effect on the result.
  for (const auto& entry : suffixes)
    if (text.ends_with(entry.suffix)) return &entry;
  return nullptr;
}

// ---- integers ----

enum class IntAtomType { U8, I16, I32, I64 };

// One row serves both shapes of literal: `element` types a vector, `atom` a single number. "5h" is
// a 16-bit atom, while "5u16" has no atom type and keeps its suffix when read.
struct IntSuffix {
  std::string_view suffix;
  std::optional<IntAtomType> atom;  // nothing: a suffix only vectors know
  IntVectorType element;
};

constexpr std::array<IntSuffix, 11> kIntSuffixes = {{
    {"i128", std::nullopt, IntVectorType::I128},
    {"i16", IntAtomType::I16, IntVectorType::I16},
    {"i32", IntAtomType::I32, IntVectorType::I32},
    {"i64", IntAtomType::I64, IntVectorType::I64},
    {"u16", std::nullopt, IntVectorType::U16},
    {"u32", std::nullopt, IntVectorType::U32},
    {"u64", std::nullopt, IntVectorType::U64},
    {"u8", IntAtomType::U8, IntVectorType::U8},
    {"i8", std::nullopt, IntVectorType::I8},
    {"i", IntAtomType::I32, IntVectorType::I32},
    {"h", IntAtomType::I16, IntVectorType::I16},
}};

// `T` sets the width the digits are read at, and `make` wraps the number read; read_int_atom pairs
// the two, so a change to one needs the other.
template <typename T, typename Make>
Result<OmbraObj> int_atom(std::string_view digits, Span span, const ParseContext& context, Make make) {
  auto read = read_int_text<T>(digits);
  if (const auto* failure = std::get_if<IntParseFailure>(&read))
    return parser_error_at(int_parse_error_text(*failure), span, context);
  return make(std::get<T>(read));
}

Result<OmbraObj> read_int_atom(std::string_view digits, IntAtomType type, Span span, const ParseContext& context) {
  switch (type) {
    case IntAtomType::U8: return int_atom<uint8_t>(digits, span, context, OmbraObj::u8);
    case IntAtomType::I16: return int_atom<int16_t>(digits, span, context, OmbraObj::i16);
    case IntAtomType::I32: return int_atom<int32_t>(digits, span, context, OmbraObj::i32);
    case IntAtomType::I64: break;
  }
  return int_atom<int64_t>(digits, span, context, OmbraObj::i64);
}

// ---- floats ----

struct FloatSuffix {
  std::string_view suffix;
  bool f32;
};

// A bare "f" means double precision here, unlike in C++: "1.5f" is a 64-bit value and "1.5e" a
// 32-bit one.
constexpr std::array<FloatSuffix, 4> kFloatSuffixes = {{
    {"f32", true},
    {"f64", false},
    {"e", true},
    {"f", false},
}};

// Gives 0 to 15, or -1 for any other character, which convert_hex_literal tests for before it
// combines two digits.
int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

Result<OmbraObj> convert_bool_literal(std::string_view text, Span span, const ParseContext& context) {
  // The one-bit texts are tested first, since the loop below would turn "1b" into a series of one
  // element instead of an atom.
  if (text == "1b" || text == "true") return OmbraObj::boolean(true);
  if (text == "0b" || text == "false") return OmbraObj::boolean(false);
  // A bit vector: one element per character before the closing "b".
  std::vector<bool> bits;
  // On empty text, size() - 1 would wrap round to a huge reserve. The loop stops before the last
  // character, so "101b" gives true, false, true.
  if (!text.empty()) {
    bits.reserve(text.size() - 1);
    for (size_t i = 0; i + 1 < text.size(); ++i) bits.push_back(text[i] == '1');
  }
  return series_of<arrow::BooleanBuilder>(bits, span, context);
}

Result<OmbraObj> convert_hex_literal(std::string_view text, Span span, const ParseContext& context) {
  // The even length also ensures that digits[i + 1] exists in the loop below. "0x1" is refused
  // here, while "0x" passes and ends as an empty series.
  if (text.size() % 2 != 0 || !text.starts_with("0x"))
    return parser_error_at("Invalid hex string: " + std::string(text), span, context);
  const std::string_view digits = text.substr(2);
  std::vector<uint8_t> bytes;
  bytes.reserve(digits.size() / 2);
  for (size_t i = 0; i < digits.size(); i += 2) {
    const int high = hex_digit(digits[i]);
    const int low = hex_digit(digits[i + 1]);
    if (high < 0 || low < 0)
      return parser_error_at(int_parse_error_text(IntParseFailure::InvalidDigit), span, context);
    bytes.push_back(static_cast<uint8_t>(high * 16 + low));
  }
  // One byte makes an atom, any other count a series: "0x1f" is 1 * 16 + 15 = 31, "0x0102" the
  // series 1, 2.
  if (bytes.size() == 1) return OmbraObj::u8(bytes[0]);
  return series_of<arrow::UInt8Builder>(bytes, span, context);
}

// The suffix stands once, at the end, and types the whole literal: "1 2 3h" is cut to "1 2 3" and
// read as 16-bit items. Without a suffix, atoms and vectors alike are read at 64 bits.
Result<OmbraObj> convert_int_literal(std::string_view text, Span span, const ParseContext& context) {
  const IntSuffix* suffix = find_suffix(text, kIntSuffixes);
  if (is_vector_text(text)) {
    // An ending no vector knows stays on the last item, which reads as null.
    const std::string_view items = suffix ? text.substr(0, text.size() - suffix->suffix.size()) : text;
    return vector_literal_items(items, suffix ? suffix->element : IntVectorType::I64);
  }
  // An ending atoms do not know is read with the rest, and does not read.
  if (!suffix || !suffix->atom) return read_int_atom(text, IntAtomType::I64, span, context);
  return read_int_atom(text.substr(0, text.size() - suffix->suffix.size()), *suffix->atom, span, context);
}

Result<OmbraObj> convert_float_literal(std::string_view text, Span span, const ParseContext& context) {
  const FloatSuffix* suffix = find_suffix(text, kFloatSuffixes);
  const bool f32 = suffix && suffix->f32;
  const std::string_view number = suffix ? text.substr(0, text.size() - suffix->suffix.size()) : text;
  if (is_vector_text(text)) return f32 ? parse_f32_vector(number) : parse_f64_vector(number);
  // Compared after the suffix is cut, so "-0wf32" arrives as "-0w" and gives negative 32-bit
  // infinity. Vectors have already returned, so this covers atoms only.
  if (number == "0w" || number == "-0w") {
    const bool negative = number[0] == '-';
    if (f32) {
      const float inf = std::numeric_limits<float>::infinity();
      return OmbraObj::f32(negative ? -inf : inf);
    }
    const double inf = std::numeric_limits<double>::infinity();
    return OmbraObj::f64(negative ? -inf : inf);
  }
  if (f32) {
    if (auto x = read_f32_text(number)) return OmbraObj::f32(*x);
  } else {
    if (auto x = read_f64_text(number)) return OmbraObj::f64(*x);
  }
  return parser_error_at(float_parse_error_text(number), span, context);
}

}  // namespace brumo
