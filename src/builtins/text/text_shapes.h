// The four shapes a text comes in for the string built-ins (a String or
// Symbol atom, a series of strings or of symbols) and a rule applied to
// any of them that keeps the shape: a symbol series is worked on as texts
// and turned back into symbols.
#pragma once

#include <string>
#include <string_view>

#include "base/result.h"
#include "frame/column/series.h"
#include "frame/symbols/symbols.h"
#include "frame/text/text_columns.h"
#include "value/ombra_obj.h"

namespace brumo {

inline bool is_text_atom(const OmbraObj& v) { return v.is(Kind::String) || v.is(Kind::Symbol); }

// atom_rule(std::string_view) -> Result<std::string>;
// series_rule(const frame::Series&) -> Result<frame::Series> (utf8 out).
// The value must be one of the four shapes (the caller's class check).
template <typename AtomRule, typename SeriesRule>
Result<OmbraObj> keep_text_shape(const OmbraObj& value, AtomRule atom_rule, SeriesRule series_rule) {
  if (const auto* s = value.get_if<Kind::String>()) {
    BRUMO_ASSIGN_OR_RETURN(std::string out, atom_rule(std::string_view(*s)));
    return OmbraObj::string(std::move(out));
  }
  if (const auto* s = value.get_if<Kind::Symbol>()) {
    BRUMO_ASSIGN_OR_RETURN(std::string out, atom_rule(std::string_view(*s)));
    return OmbraObj::symbol(std::move(out));
  }
  const auto& column = value.get<Kind::Series>();
  BRUMO_ASSIGN_OR_RETURN(frame::Series out, series_rule(column));
  if (frame::is_symbol_type(*column.type())) {
    BRUMO_ASSIGN_OR_RETURN(out, frame::as_symbols(out));
  }
  return OmbraObj::series(std::move(out));
}

}  // namespace brumo
