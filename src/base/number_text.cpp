#include "base/number_text.h"

#include <charconv>
#include <cmath>
#include <string>

namespace brumo {
namespace {

bool equals_ignoring_case(std::string_view text, std::string_view word) {
  if (text.size() != word.size()) return false;
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != word[i]) return false;
  }
  return true;
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// The shape check of a finite decimal float text (after the sign). Also
// says whether the magnitude is at least 1 in its leading digit, which tells
// an overflow from an underflow when the conversion reports a range error.
struct FloatShape {
  bool valid = false;
  bool large = false;
};

FloatShape check_float_shape(std::string_view body) {
  FloatShape shape;
  size_t i = 0;
  size_t int_digits = 0, frac_digits = 0;
  // Position of the first non-zero digit relative to the point: positive
  // when it stands before the point.
  int64_t lead_exponent = 0;
  bool seen_nonzero = false;
  while (i < body.size() && is_digit(body[i])) {
    if (body[i] != '0' && !seen_nonzero) {
      seen_nonzero = true;
      lead_exponent = 0;
    }
    if (seen_nonzero) ++lead_exponent;
    ++i;
    ++int_digits;
  }
  if (i < body.size() && body[i] == '.') {
    ++i;
    int64_t position = 0;
    while (i < body.size() && is_digit(body[i])) {
      --position;
      if (body[i] != '0' && !seen_nonzero) {
        seen_nonzero = true;
        lead_exponent = position + 1;
      }
      ++i;
      ++frac_digits;
    }
  }
  if (int_digits + frac_digits == 0) return shape;
  int64_t exponent = 0;
  if (i < body.size() && (body[i] == 'e' || body[i] == 'E')) {
    ++i;
    bool negative = false;
    if (i < body.size() && (body[i] == '+' || body[i] == '-')) {
      negative = body[i] == '-';
      ++i;
    }
    size_t exp_digits = 0;
    while (i < body.size() && is_digit(body[i])) {
      // Saturate: anything past a million decimal places is out of range
      // either way.
      if (exponent < 1'000'000) exponent = exponent * 10 + (body[i] - '0');
      ++i;
      ++exp_digits;
    }
    if (exp_digits == 0) return shape;
    if (negative) exponent = -exponent;
  }
  if (i != body.size()) return shape;
  shape.valid = true;
  shape.large = seen_nonzero && lead_exponent + exponent > 0;
  return shape;
}

template <typename F>
std::optional<F> read_float_text(std::string_view text) {
  bool negative = false;
  std::string_view body = text;
  if (!body.empty() && (body[0] == '+' || body[0] == '-')) {
    negative = body[0] == '-';
    body.remove_prefix(1);
  }
  const F sign = negative ? F(-1) : F(1);
  if (equals_ignoring_case(body, "inf") || equals_ignoring_case(body, "infinity")) {
    return sign * std::numeric_limits<F>::infinity();
  }
  if (equals_ignoring_case(body, "nan")) return std::numeric_limits<F>::quiet_NaN();
  const FloatShape shape = check_float_shape(body);
  if (!shape.valid) return std::nullopt;
  F value{};
  const auto [end, ec] = std::from_chars(body.data(), body.data() + body.size(), value,
                                         std::chars_format::general);
  if (ec == std::errc::result_out_of_range) {
    return sign * (shape.large ? std::numeric_limits<F>::infinity() : F(0));
  }
  if (ec != std::errc() || end != body.data() + body.size()) return std::nullopt;
  return sign * value;
}

}  // namespace

std::optional<double> read_f64_text(std::string_view text) { return read_float_text<double>(text); }
std::optional<float> read_f32_text(std::string_view text) { return read_float_text<float>(text); }

}  // namespace brumo
