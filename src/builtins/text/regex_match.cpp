/*
 * Regular-expression search over text: like tells whether a pattern is found, match counts how
 * often. Both first ask expr_pair whether the arguments belong in an expression, and if so return
 * one without searching anything. Otherwise they check the argument types and handle either a
 * single text with a single pattern or a whole series of texts.
 */
#include "builtins/expressions/expr_pair.h"
#include "builtins/text/regex_match.h"

#include "frame/expr/expr_text_search.h"
#include "frame/kernels/series_ops.h"
#include "frame/text/series_regex.h"
#include "value/arg_type.h"

namespace brumo {
namespace {

bool is_text_atom(const OmbraObj& v) { return v.is(Kind::String) || v.is(Kind::Symbol); }

Status check_classes(Args args) { return check_arg_types(args, {ArgType::StrsSyms, ArgType::StrStrs}); }

}  // namespace

Result<OmbraObj> like_builtin(Args args) {
  const OmbraObj& strings = args[0];
  const OmbraObj& pattern = args[1];
  BRUMO_ASSIGN_OR_RETURN(auto road, expr_pair(strings, pattern));
  if (road) {
    return OmbraObj::expr(frame::str_contains(road->first, road->second, false, true));
  }
  BRUMO_TRY(check_classes(args));
  if (is_text_atom(strings)) {
    // A single text needs a single string as its pattern; a symbol or several patterns are
    // refused, and the error names the type of the text.
    if (!pattern.is(Kind::String)) return BrumoErr::UnsupportedUnaryOpErr("like", type_name(strings));
    BRUMO_ASSIGN_OR_RETURN(auto text, strings.as_str());
    BRUMO_ASSIGN_OR_RETURN(auto pat, pattern.as_str());
    BRUMO_ASSIGN_OR_RETURN(bool found, frame::regex_found(text, pat));
    return OmbraObj::boolean(found);
  }
  // From here strings is taken to be a series, the atoms having returned above. Even a single
  // pattern is turned into a series, so one call covers both forms.
  BRUMO_ASSIGN_OR_RETURN(auto patterns, pattern.to_series());
  BRUMO_ASSIGN_OR_RETURN(auto out, frame::series_regex_contains(strings.get<Kind::Series>(), patterns, false));
  return OmbraObj::series(std::move(out));
}

Result<OmbraObj> match_builtin(Args args) {
  const OmbraObj& strings = args[0];
  const OmbraObj& pattern = args[1];
  BRUMO_ASSIGN_OR_RETURN(auto road, expr_pair(strings, pattern));
  if (road) {
    return OmbraObj::expr(frame::str_count_matches(road->first, road->second, true));
  }
  BRUMO_TRY(check_classes(args));
  if (is_text_atom(strings)) {
    if (!pattern.is(Kind::String)) return BrumoErr::UnsupportedUnaryOpErr("match", type_name(strings));
    BRUMO_ASSIGN_OR_RETURN(auto text, strings.as_str());
    BRUMO_ASSIGN_OR_RETURN(auto pat, pattern.as_str());
    BRUMO_ASSIGN_OR_RETURN(int64_t count, frame::regex_count(text, pat));
    return OmbraObj::i64(count);
  }
  const auto& column = strings.get<Kind::Series>();
  if (is_text_atom(pattern)) {
    BRUMO_ASSIGN_OR_RETURN(auto pat, pattern.as_str());
    // A lone pattern is tried before any row is searched, so one that fails the check is reported
    // as an unsupported operation rather than with the regex error.
    if (!frame::regex_check(pat).ok()) return BrumoErr::UnsupportedUnaryOpErr("match", type_name(strings));
  } else if (pattern.len() != strings.len()) {
    // One pattern per row: a one-row pattern series is not spread.
    return BrumoErr::Err(frame::lengths_error(static_cast<int64_t>(strings.len()), static_cast<int64_t>(pattern.len())));
  }
  BRUMO_ASSIGN_OR_RETURN(auto patterns, pattern.to_series());
  BRUMO_ASSIGN_OR_RETURN(auto out, frame::series_regex_count(column, patterns, false));
  return OmbraObj::series(std::move(out));
}

}  // namespace brumo
