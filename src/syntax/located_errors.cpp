/*
 * Wraps messages into ParserErr values that carry a report located in the source. The two
 * functions that take another error pass its message on to parser_error_at, where the context
 * supplies the source name and text. The remaining functions choose fixed wording for numbers that
 * do not read.
 */
#include "syntax/located_errors.h"

#include "syntax/syntax_reports.h"

namespace brumo {

BrumoErr parser_error_at(std::string_view message, Span span, const ParseContext& context) {
  return BrumoErr::ParserErr(render_located_report(message, span, context.source_name, context.source));
}

BrumoErr parser_error_from_err(const BrumoErr& error, Span span, const ParseContext& context) {
  return parser_error_at(error.message(), span, context);
}

BrumoErr parser_error_from_df_err(const BrumoErr& error, Span span, const ParseContext& context) {
  return parser_error_at(error.message(), span, context);
}

const char* int_parse_error_text(IntParseFailure failure) {
  switch (failure) {
    case IntParseFailure::Empty: return "cannot parse integer from empty string";
    case IntParseFailure::InvalidDigit: return "invalid digit found in string";
    case IntParseFailure::PosOverflow: return "number too large to fit in target type";
    case IntParseFailure::NegOverflow: return "number too small to fit in target type";
  }
  // Reached only by a value outside the four enumerators, so that the function still returns text.
  return "invalid digit found in string";
}

const char* float_parse_error_text(std::string_view text) {
  return text.empty() ? "cannot parse float from empty string" : "invalid float literal";
}

}  // namespace brumo
