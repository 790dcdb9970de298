// The debug form of values: the variant name and the payload's debug form,
// I64(5), String("a\"b"), Null. Error texts that must say exactly which
// value they refused use it.
#include <charconv>
#include <cmath>

#include "base/brumo_err.h"
#include "base/float_text.h"
#include "base/value_depth.h"
#include "frame/display/dtype_display.h"
#include "value/func.h"
#include "value/ombra_obj.h"

namespace brumo {
namespace {

// Floats always show that they are floats: 1.0, 0.5, and exponent forms
// (1e20, 1e-7) for very large and very small magnitudes.
template <typename F>
std::string float_debug(F value) {
  // NaN and the infinities leave before the number formatting. An infinity would pass the
  // magnitude test below, and its text has no exponent to split; a NaN fails every comparison and
  // would end up with ".0" added.
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value < 0 ? "-inf" : "inf";
  const F magnitude = std::fabs(value);
  // Zero is excluded because it is below 1e-4 and would otherwise be written with an exponent. The
  // limits are uneven: 1e-4 itself stays in plain form, while 1e16 already takes the exponent
  // form.
  if (magnitude != 0 && (magnitude < F(1e-4) || magnitude >= F(1e16))) {
    char buffer[64];
    // Without a precision, to_chars writes the shortest digits that read back as the same value.
    // These fit easily in 64 characters, so the error code is not examined.
    auto result = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific);
    std::string text(buffer, static_cast<size_t>(result.ptr - buffer));
    // d.ddde+XX -> d.ddde XX without the plus sign or leading exponent zeros.
    const size_t e = text.find('e');
    std::string mantissa = text.substr(0, e);
    std::string exponent = text.substr(e + 1);
    // The sign is noted before it is cut off, since to_chars writes one in both directions. 1e20
    // arrives as "1e+20" and leaves as "1e20"; 1e-7 arrives as "1e-07", its exponent shrinks from
    // "-07" to "07" to "7", and the result is "1e-7".
    const bool negative = exponent[0] == '-';
    exponent.erase(0, 1);
    // The upper bound of size - 1 keeps the last digit even if the exponent were all zeros, where
    // the search returns npos.
    exponent.erase(0, std::min(exponent.find_first_not_of('0'), exponent.size() - 1));
    return mantissa + "e" + (negative ? "-" : "") + exponent;
  }
  // Each width has its own formatter. An F32 of 0.1 widened to double is 0.10000000149011612, and
  // those extra digits are not part of the 32-bit value.
  std::string text = sizeof(F) == 4 ? format_f32(static_cast<float>(value)) : format_f64(static_cast<double>(value));
  if (text.find('.') == std::string::npos) text += ".0";
  return text;
}

std::string wrap(const char* name, const std::string& inner) { return std::string(name) + "(" + inner + ")"; }

// `depth` counts the lists and dicts around v.
std::string debug_text(const OmbraObj& v, size_t depth) {
  const char* name = kind_name(v.kind());
  // Past the nesting limit the items are left out: a debug text must not
  // run out of stack or grow without bound.
  if (depth > kMaxValueDepth) return std::string(name) + "(...)";
  switch (v.kind()) {
    case Kind::Boolean: return wrap(name, v.get<Kind::Boolean>() ? "true" : "false");
    case Kind::U8: return wrap(name, std::to_string(v.get<Kind::U8>()));
    case Kind::I16: return wrap(name, std::to_string(v.get<Kind::I16>()));
    case Kind::I32: return wrap(name, std::to_string(v.get<Kind::I32>()));
    case Kind::I64: return wrap(name, std::to_string(v.get<Kind::I64>()));
    // Dates and times print the stored count, not the calendar text that fmt gives, so the exact
    // payload can be read from an error message.
    case Kind::Date: return wrap(name, std::to_string(v.get<Kind::Date>()));
    case Kind::Time: return wrap(name, std::to_string(v.get<Kind::Time>()));
    case Kind::Datetime: return wrap(name, std::to_string(v.get<Kind::Datetime>()));
    case Kind::Timestamp: return wrap(name, std::to_string(v.get<Kind::Timestamp>()));
    case Kind::Duration: return wrap(name, std::to_string(v.get<Kind::Duration>()));
    case Kind::F32: return wrap(name, float_debug(v.get<Kind::F32>()));
    case Kind::F64: return wrap(name, float_debug(v.get<Kind::F64>()));
    case Kind::String: return wrap(name, quote_server_text(v.get<Kind::String>()));
    case Kind::Symbol: return wrap(name, quote_server_text(v.get<Kind::Symbol>()));
    case Kind::Err: return wrap(name, quote_server_text(v.get<Kind::Err>()));
    case Kind::Null:
    // These two carry no payload, so the name stands without parentheses.
    case Kind::DelayedArg: return name;
    // The plan is not described here, unlike in fmt.
    case Kind::LazyFrame: return std::string(name) + "(...)";
    case Kind::Expr: return wrap(name, v.get<Kind::Expr>().to_string());
    case Kind::Series: {
      const auto& series = v.get<Kind::Series>();
      // Name, type and length identify the series; its elements are left out, so the text does not
      // grow with the number of rows.
      return wrap(name, quote_server_text(series.name()) + ", " + frame::dtype_display(*series.type()) + ", " +
                            std::to_string(series.length()));
    }
    case Kind::DataFrame: {
      std::string columns;
      for (const auto& column : v.get<Kind::DataFrame>().column_names()) {
        if (!columns.empty()) columns += ", ";
        columns += quote_server_text(column);
      }
      return wrap(name, "[" + columns + "]");
    }
    case Kind::Matrix: {
      const auto& m = v.get<Kind::Matrix>();
      return wrap(name, std::to_string(m.rows) + "x" + std::to_string(m.cols));
    }
    case Kind::MixedList: {
      std::string items;
      for (const auto& item : v.get<Kind::MixedList>()) {
        // Each item's text starts with its variant name, so items is empty only before the first
        // one and no index is needed to place the commas.
        if (!items.empty()) items += ", ";
        // Passing depth + 1 is what makes the limit at the top work: each recursive call in this
        // function has to add one, or deep nesting would not be cut off.
        items += debug_text(item, depth + 1);
      }
      return wrap(name, "[" + items + "]");
    }
    case Kind::Dict: {
      std::string entries;
      for (const auto& [key, value] : v.get<Kind::Dict>()) {
        if (!entries.empty()) entries += ", ";
        entries += quote_server_text(key) + ": " + debug_text(value, depth + 1);
      }
      return wrap(name, "{" + entries + "}");
    }
    case Kind::Fn: {
      const auto& fn = v.get<Kind::Fn>();
      // A function is shown by its source text. An empty function reference leaves the parentheses
      // empty, as does an empty table reference below.
      return wrap(name, fn ? quote_server_text(fn->fn_body) : std::string());
    }
    case Kind::Return: {
      const auto& boxed = v.get<Kind::Return>();
      // A boxed return value counts as a level too, so returns nested in returns stop at the same
      // limit as lists. An empty box prints as Null inside the parentheses.
      return wrap(name, boxed ? debug_text(*boxed, depth + 1) : std::string("Null"));
    }
    case Kind::ParDataFrame: {
      const auto& table = v.get<Kind::ParDataFrame>();
      return wrap(name, table ? quote_server_text(table->name) : std::string());
    }
  }
  // Reached only by a kind that has no case above, which then shows its bare name.
  return name;
}

}  // namespace

// The outermost value has depth 0. Values nested exactly kMaxValueDepth deep are still written
// out, and those one level further appear as their name followed by "(...)".
std::string OmbraObj::fmt_debug() const { return debug_text(*this, 0); }

}  // namespace brumo
