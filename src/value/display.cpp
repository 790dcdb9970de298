// The value printer: one text form per variant.
#include <arrow/chunked_array.h>
#include <arrow/table.h>

#include <cstdio>

#include "base/float_text.h"
#include "base/temporal_text.h"
#include "frame/display/dtype_display.h"
#include "frame/display/table.h"
#include "value/collection_layout.h"
#include "value/display.h"
#include "value/func.h"
#include "value/matrix_text.h"
#include "value/ombra_obj.h"

namespace brumo {
namespace {

// Writes values as text for the printer. fmt gives the full form and picks it by kind; for lists
// and dictionaries it collects the summary of each item and leaves the arrangement to list_layout
// and dict_layout. summary gives containers, tables and functions a short form and hands the other
// kinds back to fmt. format_call joins argument texts that are already written into a call in the
// syntax of the given language.
std::string join(const std::vector<std::string>& items, std::string_view separator) {
  std::string out;
  for (size_t i = 0; i < items.size(); ++i) {
    if (i > 0) out += separator;
    out += items[i];
  }
  return out;
}

std::string u8_text(uint8_t value) {
  char buffer[8];
  // Two hex digits with a leading zero, so 5 prints as 0x05 and 255 as 0xff. That is four
  // characters and a terminator, which fits the buffer.
  std::snprintf(buffer, sizeof buffer, "0x%02x", static_cast<unsigned>(value));
  return buffer;
}

std::string matrix_text(const Matrix& m) {
  // A matrix whose buffer is shorter than its shape says prints its shape
  // only, rather than reading past the buffer.
  const std::string shape = "shape: (" + std::to_string(m.rows) + ", " + std::to_string(m.cols) + ")";
  // Dividing avoids the overflow that rows * cols could have. With 5 values, 2 columns and 3 rows,
  // 5 / 2 = 2 is less than 3, so only the shape is printed; 6 values give 3 and print in full.
  // Zero columns must be tested first, as they would divide by zero.
  if (m.cols != 0 && m.data.size() / m.cols < m.rows) return "[...]\n" + shape;
  return format_matrix(m.rows, m.cols, m.data.data()) + "\n" + shape;
}

std::string lazy_frame_text(const frame::LazyFrame& plan) {
  auto described = plan.describe();
  // fmt returns plain text and has no way to report an error, so a plan that cannot be described
  // prints a fixed phrase.
  return "LazyFrame: " + (described.ok() ? *described : std::string("failed to describe plan"));
}

std::string par_df_text(const ParDfRef& table) {
  // An empty reference has no name or type to read and prints the same frame with both left out.
  if (!table) return "([] `par_df , )";
  return "([] `par_df " + table->name + ", " + df_type_text(table->df_type) + ")";
}

}  // namespace

std::string OmbraObj::fmt() const {
  switch (kind()) {
    case Kind::Boolean: return get<Kind::Boolean>() ? "1b" : "0b";
    case Kind::U8: return u8_text(get<Kind::U8>());
    // The suffix shows the width: 5h is an I16, 5i an I32 and a bare 5 an I64. In the same way F32
    // gets an e and F64 gets nothing.
    case Kind::I16: return std::to_string(get<Kind::I16>()) + "h";
    case Kind::I32: return std::to_string(get<Kind::I32>()) + "i";
    case Kind::I64: return std::to_string(get<Kind::I64>());
    case Kind::Date: return format_date(get<Kind::Date>());
    case Kind::Time: return format_time(get<Kind::Time>());
    case Kind::Datetime: return format_datetime(get<Kind::Datetime>());
    case Kind::Timestamp: return format_timestamp(get<Kind::Timestamp>());
    case Kind::Duration: return format_duration(get<Kind::Duration>());
    case Kind::F32: return format_f32(get<Kind::F32>()) + "e";
    case Kind::F64: return format_f64(get<Kind::F64>());
    case Kind::String: return "\"" + get<Kind::String>() + "\"";
    case Kind::Symbol: return "`" + get<Kind::Symbol>();
    case Kind::Expr: return "expr: " + get<Kind::Expr>().to_string();
    case Kind::Null: return "0n";
    case Kind::Series: {
      const auto& series = get<Kind::Series>();
      return frame::display_series(series.name(), series.data());
    }
    case Kind::Matrix: return matrix_text(get<Kind::Matrix>());
    case Kind::MixedList: {
      std::vector<std::string> summaries;
      // Items are written with summary rather than fmt, so a list of three items inside this one
      // shows as "( `list: 3)" and not item by item.
      for (const auto& item : get<Kind::MixedList>()) summaries.push_back(item.summary());
      return list_layout(summaries);
    }
    case Kind::Dict: {
      // The keys are views into the dictionary, which stays in place until dict_layout has copied
      // them into its result. Keys and summaries are pushed together because dict_layout pairs
      // them by index.
      std::vector<std::string_view> keys;
      std::vector<std::string> summaries;
      for (const auto& [key, value] : get<Kind::Dict>()) {
        keys.push_back(key);
        summaries.push_back(value.summary());
      }
      return dict_layout(keys, summaries);
    }
    case Kind::DataFrame: return frame::display_table(*get<Kind::DataFrame>().table());
    case Kind::LazyFrame: return lazy_frame_text(get<Kind::LazyFrame>());
    case Kind::Fn: {
      const auto& fn = get<Kind::Fn>();
      return fn ? fn->to_string() : std::string();
    }
    case Kind::Err: return "Error: " + get<Kind::Err>();
    case Kind::Return: {
      const auto& boxed = get<Kind::Return>();
      // A Return without a boxed value prints like one that holds Null.
      return "Return: " + (boxed ? boxed->fmt() : std::string("0n"));
    }
    case Kind::DelayedArg: return "::";
    case Kind::ParDataFrame: return par_df_text(get<Kind::ParDataFrame>());
  }
  // The switch has no default, so a compiler that warns about unhandled enumerators can point out
  // a new Kind. A kind without a case prints as empty text.
  return std::string();
}

std::string OmbraObj::summary() const {
  switch (kind()) {
    case Kind::Series: {
      const auto& series = get<Kind::Series>();
      return "( `" + series.name() + " [" + frame::dtype_display(*series.type()) + "]: " + std::to_string(series.length()) +
             ")";
    }
    case Kind::Matrix: {
      const auto& m = get<Kind::Matrix>();
      return "[[ `matrix : " + std::to_string(m.rows) + ", " + std::to_string(m.cols) + " ]]";
    }
    case Kind::MixedList: return "( `list: " + std::to_string(get<Kind::MixedList>().size()) + ")";
    case Kind::Dict: return "{ `dict: " + std::to_string(get<Kind::Dict>().size()) + " }";
    // Lists the column names only, with no rows or types.
    case Kind::DataFrame: return "([]" + join(get<Kind::DataFrame>().column_names(), ", ") + ")";
    case Kind::Fn: {
      const auto& fn = get<Kind::Fn>();
      return "{[" + (fn ? join(fn->params, "; ") : std::string()) + "] `fn }";
    }
    // The remaining kinds have no shorter form. fmt must not call summary on the same value for
    // any of them, or the two would call each other without end.
    default: return fmt();
  }
}

std::string format_call(Lang lang, std::string_view name, const std::vector<std::string>& args) {
  // Tarvik gets brackets and semicolons; any other language gets parentheses and commas. Arguments
  // are inserted as given, and an empty list leaves an empty pair, f[] or f().
  if (lang == Lang::Tarvik) return std::string(name) + "[" + join(args, "; ") + "]";
  return std::string(name) + "(" + join(args, ", ") + ")";
}

}  // namespace brumo
