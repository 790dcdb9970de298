// The value printer and the one-line summaries that lists and dictionaries
// show for their items. Everything below assembles the text primitives of
// the value and frame layers; nothing here can fail.
#include <arrow/api.h>

#include <string>
#include <vector>

#include "frame/display_table.h"
#include "frame/dtype_display.h"
#include "value/collection_layout.h"
#include "value/float_text.h"
#include "value/func.h"
#include "value/matrix_text.h"
#include "value/ombra_obj.h"
#include "value/temporal_text.h"

namespace brumo {
namespace {

// Works by nibble, high one first, so there are two digits even for small values: 10 gives 0x0a.
std::string hex_byte(uint8_t b) {
  static const char digits[] = "0123456789abcdef";
  return std::string("0x") + digits[b >> 4] + digits[b & 15];
}

std::string shape_text(size_t rows, size_t cols) {
  return "(" + std::to_string(rows) + ", " + std::to_string(cols) + ")";
}

}  // namespace

// Picks the full text by kind. Lists and dictionaries print their items through summary(), which
// hands the kinds it has no short form for back to this method.
std::string OmbraObj::fmt() const {
  switch (kind()) {
    case Kind::Boolean: return get<Kind::Boolean>() ? "1b" : "0b";
    case Kind::U8: return hex_byte(get<Kind::U8>());
    // The suffix tells the integer widths apart: 5h has 16 bits, 5i has 32, and a bare 5 has 64.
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
      const auto& s = get<Kind::Series>();
      return display_series(s.name(), *s.data());
    }
    case Kind::Matrix: {
      const auto& m = get<Kind::Matrix>();
      return format_matrix(m.rows, m.cols, m.data.data()) + "\nshape: " + shape_text(m.rows, m.cols);
    }
    case Kind::MixedList: {
      std::vector<std::string> items;
      // With summary() rather than fmt(), a list of three inside this list shows as ( `list: 3)
      // and its own items are not visited.
      for (const auto& item : get<Kind::MixedList>()) items.push_back(item.summary());
      return list_layout(items);
    }
    case Kind::Dict: {
      // The keys are borrowed views, so the dictionary must stay unchanged until dict_layout has
      // made its text; the summaries are new strings owned here.
      std::vector<std::string_view> keys;
      std::vector<std::string> values;
      for (const auto& [key, value] : get<Kind::Dict>()) {
        keys.push_back(key);
        values.push_back(value.summary());
      }
      return dict_layout(keys, values);
    }
    case Kind::DataFrame: return display_table(*get<Kind::DataFrame>().table());
    case Kind::LazyFrame: {
      auto plan = get<Kind::LazyFrame>().describe();
      // There is no error return here, so a plan that cannot be described becomes fixed text in
      // its place.
      return "LazyFrame: " + (plan.ok() ? *plan : std::string("failed to describe plan"));
    }
    case Kind::Fn: return get<Kind::Fn>()->to_string();
    case Kind::Err: return "Error: " + get<Kind::Err>();
    // Calls fmt() on the boxed value, not summary(), so a returned list prints in full; nested
    // boxes recurse one call each.
    case Kind::Return: return "Return: " + get<Kind::Return>()->fmt();
    case Kind::DelayedArg: return "::";
    case Kind::ParDataFrame: {
      const auto& p = *get<Kind::ParDataFrame>();
      return "([] `par_df " + p.name + ", " + df_type_text(p.df_type) + ")";
    }
  }
  return std::string();
}

// Series, matrices, lists, dictionaries, frames and functions shrink to a name, size or signature,
// without their contents.
std::string OmbraObj::summary() const {
  switch (kind()) {
    case Kind::Series: {
      const auto& s = get<Kind::Series>();
      return "( `" + s.name() + " [" + dtype_display(*s.type()) + "]: " + std::to_string(s.length()) + ")";
    }
    case Kind::Matrix: {
      const auto& m = get<Kind::Matrix>();
      return "[[ `matrix : " + std::to_string(m.rows) + ", " + std::to_string(m.cols) + " ]]";
    }
    case Kind::MixedList: return "( `list: " + std::to_string(get<Kind::MixedList>().size()) + ")";
    case Kind::Dict: return "{ `dict: " + std::to_string(get<Kind::Dict>().size()) + " }";
    case Kind::DataFrame: {
      std::string out = "([]";
      auto names = get<Kind::DataFrame>().column_names();
      // The separator goes before each name but the first: columns a and b give ([]a, b), and no
      // columns give ([]).
      for (size_t i = 0; i < names.size(); ++i) out += (i ? ", " : "") + names[i];
      return out + ")";
    }
    case Kind::Fn: {
      std::string out = "{[";
      const auto& params = get<Kind::Fn>()->params;
      // Parameters x and y give {[x; y] `fn }; with none the brackets stay empty.
      for (size_t i = 0; i < params.size(); ++i) out += (i ? "; " : "") + params[i];
      return out + "] `fn }";
    }
    // Containers must keep their own cases above: if a list came here, fmt() would ask its items
    // for summaries and nested lists would be printed to their full depth.
    default: return fmt();
  }
}

}  // namespace brumo
