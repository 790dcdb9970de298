// Readers of decimal number texts with checked arithmetic.
#pragma once

#include <cstdint>
#include <limits>
#include <optional>
#include <string_view>
#include <type_traits>

namespace brumo {

// An optional sign, then one or more ASCII digits and nothing else; the
// value must fit T. "+" is allowed for every type, "-" only for signed ones.
// Works for the built-in integer types and for __int128.
template <typename T>
std::optional<T> read_decimal_int(std::string_view text) {
  constexpr bool is_signed = std::numeric_limits<T>::is_signed || std::is_same_v<T, __int128>;
  using Magnitude = std::conditional_t<(sizeof(T) > 8), unsigned __int128, uint64_t>;
  bool negative = false;
  size_t i = 0;
  if (!text.empty() && (text[0] == '+' || text[0] == '-')) {
    negative = text[0] == '-';
    if (negative && !is_signed) return std::nullopt;
    i = 1;
  }
  if (i == text.size()) return std::nullopt;
  // The largest magnitude the sign allows: max for positives, max + 1 for
  // negatives of signed types.
  Magnitude max_positive;
  if constexpr (std::is_same_v<T, __int128>) {
    max_positive = (static_cast<unsigned __int128>(1) << 127) - 1;
  } else {
    max_positive = static_cast<Magnitude>(std::numeric_limits<T>::max());
  }
  const Magnitude limit = negative ? max_positive + 1 : max_positive;
  Magnitude value = 0;
  for (; i < text.size(); ++i) {
    const char c = text[i];
    if (c < '0' || c > '9') return std::nullopt;
    const unsigned digit = static_cast<unsigned>(c - '0');
    if (value > (limit - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  if (!negative) return static_cast<T>(value);
  // Negate in the unsigned domain; the conversion of the two's complement
  // pattern back to T is well defined since C++20.
  return static_cast<T>(static_cast<Magnitude>(0) - value);
}

// A decimal float text as the standard text-to-float conversion reads it:
// sign, digits with an optional point, optional exponent, or one of inf,
// infinity, nan in any case. Out-of-range magnitudes become an infinity (or
// zero) of their sign.
std::optional<double> read_f64_text(std::string_view text);
std::optional<float> read_f32_text(std::string_view text);

}  // namespace brumo
