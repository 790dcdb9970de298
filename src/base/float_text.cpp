/*
 * Both formatters share one template, so the shortest digits are chosen for the float's own width
 * and not for a widened copy. Values without a usable exponent form are answered first; the rest
 * go through to_chars and are then laid out by moving the point.
 */
#include "base/float_text.h"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <system_error>

namespace brumo {
namespace {

// `scientific` is the shortest round-trip text in the form
// [-]d[.ddd]e(+|-)XX; it is rewritten in positional notation.
std::string positional_from_scientific(std::string_view scientific) {
  std::string out;
  size_t i = 0;
  if (scientific[0] == '-') {
    out.push_back('-');
    i = 1;
  }
  const size_t e_pos = scientific.find('e', i);
  std::string digits;
  for (size_t k = i; k < e_pos; ++k) {
    if (scientific[k] != '.') digits.push_back(scientific[k]);
  }
  // atoi accepts the leading '+' or '-' but needs a terminated string, which a view does not
  // promise.
  int exponent = std::atoi(std::string(scientific.substr(e_pos + 1)).c_str());
  // Trailing zeros of the digits carry no information.
  while (digits.size() > 1 && digits.back() == '0') digits.pop_back();
  // The value is 0.d1d2d3... * 10^(exponent + 1).
  const long point = static_cast<long>(exponent) + 1;
  const long count = static_cast<long>(digits.size());
  // For 1e-07 the point is -6, so six zeros go before the digit: 0.0000001.
  if (point <= 0) {
    out += "0.";
    out.append(static_cast<size_t>(-point), '0');
    out += digits;
  } else if (point >= count) {
    // For 1e+20 there is one digit and the point is 21, so 20 zeros follow.
    out += digits;
    out.append(static_cast<size_t>(point - count), '0');
  } else {
    // For 1.2345e+02 the point is 3, giving 123.45.
    out.append(digits, 0, static_cast<size_t>(point));
    out.push_back('.');
    out.append(digits, static_cast<size_t>(point), std::string::npos);
  }
  return out;
}

template <typename F>
std::string format_float(F value) {
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value < 0 ? "-inf" : "inf";
  // -0.0 compares equal to 0, so only signbit can tell them apart.
  if (value == 0) return std::signbit(value) ? "-0" : "0";
  char buffer[64];
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific);
  return positional_from_scientific(std::string_view(buffer, static_cast<size_t>(result.ptr - buffer)));
}

}  // namespace

std::string format_f64(double value) { return format_float(value); }
std::string format_f32(float value) { return format_float(value); }

}  // namespace brumo
