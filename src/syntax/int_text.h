// Decimal integer texts read into a fixed-width type, telling why a text
// does not read: empty, a character that is no digit, or a value beyond the
// type's range on either side. Digits are taken left to right and the first
// of these faults met decides the answer.
#pragma once

#include <cstdint>
#include <limits>
#include <string_view>
#include <type_traits>
#include <variant>

#include "syntax/located_errors.h"

namespace brumo {

// An optional sign, then digits; "+" for every type, "-" only for signed
// ones (for an unsigned type the "-" is itself an invalid digit).
template <typename T>
std::variant<T, IntParseFailure> read_int_text(std::string_view text) {
  static_assert(std::is_integral_v<T> && sizeof(T) <= 8);
  using U = uint64_t;
  if (text.empty()) return IntParseFailure::Empty;
  bool negative = false;
  size_t i = 0;
  if (text[0] == '+' || (std::is_signed_v<T> && text[0] == '-')) {
    negative = text[0] == '-';
    i = 1;
    if (text.size() == 1) return IntParseFailure::InvalidDigit;
  }
  const U max_positive = static_cast<U>(std::numeric_limits<T>::max());
  const U limit = negative ? max_positive + 1 : max_positive;
  U value = 0;
  for (; i < text.size(); ++i) {
    const char c = text[i];
    if (c < '0' || c > '9') return IntParseFailure::InvalidDigit;
    const U digit = static_cast<U>(c - '0');
    if (value > (limit - digit) / 10) return negative ? IntParseFailure::NegOverflow : IntParseFailure::PosOverflow;
    value = value * 10 + digit;
  }
  if (!negative) return static_cast<T>(value);
  // Two's complement negation in the unsigned domain; converting back to T
  // is well defined.
  return static_cast<T>(static_cast<U>(0) - value);
}

}  // namespace brumo
