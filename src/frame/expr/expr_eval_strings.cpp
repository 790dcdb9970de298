/*
 * Evaluates the text functions by checking inputs, turning arguments and options into plain
 * values, and calling a text kernel on the whole column. Case, strip, pad and replace take their
 * arguments as single values and finish in `texts_out`, which restores the column's name and
 * scalar flag. Concatenation, joining and splitting hand both inputs to the kernel as columns, so
 * their results are scalar only when both inputs are.
 */
#include "frame/expr/expr_eval_strings.h"

#include <arrow/api.h>

#include <optional>
#include <string>

#include "frame/column/arrow_status.h"
#include "frame/expr/expr_strings.h"
#include "frame/text/case.h"
#include "frame/text/concat.h"
#include "frame/text/pad.h"
#include "frame/text/regex_replace.h"
#include "frame/text/split.h"
#include "frame/text/strip.h"
#include "frame/text/text_columns.h"

namespace brumo::frame {
namespace {

// The single text of a one-row input; nullopt for a null one.
Result<std::optional<std::string>> one_text(const ExprNode& n, const Evaluated& v, const char* what) {
  // A null-typed column is let through, since an untyped null literal has that type; a single null
  // returns below before any text is read.
  if (v.series.length() != 1 || (!is_text_column(v.series) && v.series.type()->id() != arrow::Type::NA))
    return BrumoErr::Err(std::string("the ") + what + " of '" + n.name + "' must be one text, got " +
                         std::to_string(v.series.length()) + " values of " + v.series.type()->ToString());
  if (v.series.null_count() == 1) return std::optional<std::string>();
  BRUMO_ASSIGN_OR_RETURN(auto texts, as_utf8(v.series));
  // The column is utf8 after `as_utf8`, which is what makes the cast to StringScalar valid.
  FRAME_ASSIGN_OR_RETURN(auto cell, texts.data()->GetScalar(0));
  return std::optional(static_cast<const arrow::StringScalar&>(*cell).ToString());
}

// Takes the kernel's Result as it is, so callers can pass the call straight in and a failure
// travels on from here.
Result<Evaluated> texts_out(Result<Series> out, const Evaluated& input) {
  BRUMO_ASSIGN_OR_RETURN(auto s, std::move(out));
  return Evaluated{s.rename(input.series.name()), input.scalar};
}

}  // namespace

Result<Evaluated> fn_str_case(const ExprNode& n, std::vector<Evaluated>& in, const DataFrame&) {
  BRUMO_TRY(want_inputs(n, in, 1));
  // Any name other than the uppercase one lowers the text.
  auto to = n.name == kStrToUppercase ? TextCase::Upper : TextCase::Lower;
  return texts_out(series_convert_case(in[0].series, to), in[0]);
}

Result<Evaluated> fn_str_strip_chars(const ExprNode& n, std::vector<Evaluated>& in, const DataFrame&) {
  BRUMO_TRY(want_inputs(n, in, 2));
  auto side = n.name == kStrStripChars ? StripSide::Both
              : n.name == kStrStripCharsStart ? StripSide::Start : StripSide::End;
  BRUMO_ASSIGN_OR_RETURN(auto chars, one_text(n, in[1], "character set"));
  // A null character set is not an error and does not null the result: it selects white space
  // stripping.
  if (!chars) return texts_out(series_strip_white_space(in[0].series, side), in[0]);
  return texts_out(series_strip_char_set(in[0].series, *chars, side), in[0]);
}

Result<Evaluated> fn_str_pad(const ExprNode& n, std::vector<Evaluated>& in, const DataFrame&) {
  BRUMO_TRY(want_inputs(n, in, 2));
  const Series& w = in[1].series;
  // The null check has to wait until the cell is read; length and type are tested first, so that
  // GetScalar(0) has a row to read.
  if (w.length() != 1 || !arrow::is_integer(w.type()->id()))
    return BrumoErr::Err("the width of '" + n.name + "' must be one integer, got " + w.type()->ToString());
  FRAME_ASSIGN_OR_RETURN(auto cell, w.data()->GetScalar(0));
  if (!cell->is_valid) return BrumoErr::Err("the width of '" + n.name + "' must not be null");
  // Widening to int64 lets one read serve every integer type the width may have.
  FRAME_ASSIGN_OR_RETURN(auto wide, cell->CastTo(arrow::int64()));
  int64_t width = static_cast<const arrow::Int64Scalar&>(*wide).value;
  auto side = n.name == kStrPadStart ? PadSide::Start : PadSide::End;
  // Negative widths become 0 before the unsigned conversion, which would otherwise turn -1 into
  // 18446744073709551615.
  return texts_out(series_pad(in[0].series, width < 0 ? 0 : static_cast<uint64_t>(width), side), in[0]);
}

Result<Evaluated> fn_str_replace(const ExprNode& n, std::vector<Evaluated>& in, const DataFrame&) {
  BRUMO_TRY(want_inputs(n, in, 3));
  BRUMO_ASSIGN_OR_RETURN(auto pattern, one_text(n, in[1], "pattern"));
  BRUMO_ASSIGN_OR_RETURN(auto replacement, one_text(n, in[2], "replacement"));
  // A null pattern or replacement makes every row null. The array is built as utf8 so that the
  // column keeps a text type, and at the input's length so that it still lines up with the other
  // columns.
  if (!pattern || !replacement) {
    FRAME_ASSIGN_OR_RETURN(auto none, arrow::MakeArrayOfNull(arrow::utf8(), in[0].series.length()));
    return Evaluated{Series(in[0].series.name(), none), in[0].scalar};
  }
  return texts_out(series_regex_replace(in[0].series, *pattern, *replacement, option_i64(n.options, "n", -1)), in[0]);
}

Result<Evaluated> fn_str_concat(const ExprNode& n, std::vector<Evaluated>& in, const DataFrame&) {
  BRUMO_TRY(want_inputs(n, in, 2));
  // The separator is one option for the whole column, while in `fn_list_join` and `fn_str_split`
  // the second input is a column passed to the kernel.
  BRUMO_ASSIGN_OR_RETURN(auto out, series_concat_texts(in[0].series, in[1].series,
                                                       option_str(n.options, "separator", "")));
  return Evaluated{std::move(out), in[0].scalar && in[1].scalar};
}

Result<Evaluated> fn_list_join(const ExprNode& n, std::vector<Evaluated>& in, const DataFrame&) {
  BRUMO_TRY(want_inputs(n, in, 2));
  BRUMO_ASSIGN_OR_RETURN(auto out, series_list_join(in[0].series, in[1].series));
  return Evaluated{std::move(out), in[0].scalar && in[1].scalar};
}

Result<Evaluated> fn_str_split(const ExprNode& n, std::vector<Evaluated>& in, const DataFrame&) {
  BRUMO_TRY(want_inputs(n, in, 2));
  BRUMO_ASSIGN_OR_RETURN(auto out, series_split(in[0].series, in[1].series));
  return Evaluated{std::move(out), in[0].scalar && in[1].scalar};
}

}  // namespace brumo::frame
