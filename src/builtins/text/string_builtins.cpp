/*
 * Trims, changes case, pads and replaces in text. A query column is answered with an expression
 * built from the arguments, and no text is touched here; other values pass a class check and then
 * go to the text kernels. Trimming, case change and replacement hand one rule for atoms and one
 * for series to keep_text_shape, so symbols come back as symbols, while pad takes only texts and
 * chooses its path itself. The class check has to come before the get calls, which name a kind
 * without testing for it.
 */
#include "builtins/text/string_builtins.h"

#include <arrow/scalar.h>

#include <limits>
#include <string>

#include "builtins/text/text_shapes.h"
#include "frame/expr/expr_strings.h"
#include "frame/text/case.h"
#include "frame/text/pad.h"
#include "frame/text/regex_replace.h"
#include "frame/text/series_regex.h"
#include "frame/text/strip.h"
#include "value/arg_type.h"

namespace brumo {
namespace {

using frame::StripSide;
using frame::TextCase;

// Both and Start return early through if constexpr; End has no branch of its own and reaches the
// last return of the expression path.
template <StripSide side>
Result<OmbraObj> trim_side(Args args) {
  const OmbraObj& x = args[0];
  if (x.is(Kind::Expr)) {
    BRUMO_ASSIGN_OR_RETURN(auto e, x.to_lit_expr());
    // A null character set strips whitespace, as atoms and series do.
    auto chars = frame::null_lit();
    if constexpr (side == StripSide::Both) return OmbraObj::expr(frame::str_strip_chars(std::move(e), chars));
    if constexpr (side == StripSide::Start) return OmbraObj::expr(frame::str_strip_chars_start(std::move(e), chars));
    return OmbraObj::expr(frame::str_strip_chars_end(std::move(e), chars));
  }
  BRUMO_TRY(check_arg_types(args, {ArgType::StrsSyms}));
  return keep_text_shape(
      x, [](std::string_view s) -> Result<std::string> { return std::string(frame::strip_white_space(s, side)); },
      [](const frame::Series& s) { return frame::series_strip_white_space(s, side); });
}

// Since the target case is a template parameter, the lambdas below can use it without capturing
// it.
template <TextCase to>
Result<OmbraObj> change_case(Args args) {
  const OmbraObj& x = args[0];
  if (x.is(Kind::Expr)) {
    BRUMO_ASSIGN_OR_RETURN(auto e, x.to_lit_expr());
    return OmbraObj::expr(to == TextCase::Upper ? frame::str_to_uppercase(std::move(e))
                                                : frame::str_to_lowercase(std::move(e)));
  }
  BRUMO_TRY(check_arg_types(args, {ArgType::StrsSyms}));
  return keep_text_shape(
      x, [](std::string_view s) -> Result<std::string> { return frame::convert_case(s, to); },
      [](const frame::Series& s) { return frame::series_convert_case(s, to); });
}

// Atoms are formatted in a field; a wider field than this is refused.
constexpr uint64_t kMaxAtomWidth = 65535;

// Works in unsigned arithmetic because negating INT64_MIN as a signed number overflows. For -5 the
// cast gives 2^64 - 5, and 0 minus that wraps round to 5; INT64_MIN gives 2^63.
uint64_t magnitude(int64_t n) { return n < 0 ? 0 - static_cast<uint64_t>(n) : static_cast<uint64_t>(n); }

// magnitude can return 2^63, one more than an int64_t holds, so the width is capped at 2^63 - 1
// before the cast, which would otherwise make it negative.
frame::Expr width_lit(uint64_t width) {
  const auto capped = std::min<uint64_t>(width, std::numeric_limits<int64_t>::max());
  return frame::lit(std::make_shared<arrow::Int64Scalar>(static_cast<int64_t>(capped)));
}

}  // namespace

Result<OmbraObj> trim_builtin(Args args) { return trim_side<StripSide::Both>(args); }
Result<OmbraObj> trims_builtin(Args args) { return trim_side<StripSide::Start>(args); }
Result<OmbraObj> trime_builtin(Args args) { return trim_side<StripSide::End>(args); }
Result<OmbraObj> lowercase_builtin(Args args) { return change_case<TextCase::Lower>(args); }
Result<OmbraObj> uppercase_builtin(Args args) { return change_case<TextCase::Upper>(args); }

// A positive length left-aligns (spaces after), zero or a negative one
// right-aligns; on a query column the sides are the other way round.
Result<OmbraObj> pad_builtin(Args args) {
  // Only the length is narrowed here; the second argument stays open so that a query column can
  // reach its branch. The check after that branch narrows it to texts.
  BRUMO_TRY(check_arg_types(args, {ArgType::BoolInt, ArgType::Args}));
  BRUMO_ASSIGN_OR_RETURN(int64_t n, args[0].to_i64());
  const uint64_t width = magnitude(n);
  const OmbraObj& x = args[1];
  if (x.is(Kind::Expr)) {
    BRUMO_ASSIGN_OR_RETURN(auto e, x.to_lit_expr());
    return OmbraObj::expr(n > 0 ? frame::str_pad_start(std::move(e), width_lit(width))
                                : frame::str_pad_end(std::move(e), width_lit(width)));
  }
  BRUMO_TRY(check_arg_types(args, {ArgType::BoolInt, ArgType::StrStrs}));
  // The side names where the padding goes: 5 with "ab" puts three spaces after it, -5 puts three
  // before it.
  const auto side = n >= 1 ? frame::PadSide::End : frame::PadSide::Start;
  if (const auto* s = x.get_if<Kind::String>()) {
    if (width > kMaxAtomWidth)
      return BrumoErr::Err("pad width of a text must be at most " + std::to_string(kMaxAtomWidth) + ", got " +
                           std::to_string(n));
    return OmbraObj::string(frame::pad_text(*s, width, side));
  }
  // The check above admits only a text or a series of texts, so what is not a String here is a
  // Series. The atom width limit is not applied to it.
  BRUMO_ASSIGN_OR_RETURN(auto out, frame::series_pad(x.get<Kind::Series>(), width, side));
  return OmbraObj::series(std::move(out));
}

// Every match on atoms and series; only the first per row on a query column.
Result<OmbraObj> replace_builtin(Args args) {
  const OmbraObj& strings = args[0];
  if (strings.is(Kind::Expr)) {
    BRUMO_ASSIGN_OR_RETURN(auto s, strings.to_lit_expr());
    BRUMO_ASSIGN_OR_RETURN(auto p, args[1].to_lit_expr());
    BRUMO_ASSIGN_OR_RETURN(auto r, args[2].to_lit_expr());
    return OmbraObj::expr(frame::str_replace(std::move(s), std::move(p), std::move(r), 1));
  }
  BRUMO_TRY(check_arg_types(args, {ArgType::StrsSyms, ArgType::Str, ArgType::Str}));
  const std::string& pattern = args[1].get<Kind::String>();
  const std::string& replacement = args[2].get<Kind::String>();
  // Compiled before the text's kind is looked at: a bad pattern fails alike
  // for atoms and series.
  BRUMO_TRY(frame::regex_check(pattern));
  // The limit of -1 replaces every match, against 1 in the expression above. The lambdas hold
  // references into args, which is fine because they run before this call returns.
  return keep_text_shape(
      strings, [&](std::string_view s) { return frame::regex_replace_text(s, pattern, replacement, -1); },
      [&](const frame::Series& s) { return frame::series_regex_replace(s, pattern, replacement, -1); });
}

}  // namespace brumo
