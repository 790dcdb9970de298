// Errors found in a tree the grammar accepted (a literal that does not read,
// a table literal the dataframe layer refuses, a node out of place): a
// located report over the offending span, carried as ParserErr.
#pragma once

#include <string>
#include <string_view>

#include "base/brumo_err.h"
#include "syntax/parse_context.h"
#include "syntax/span.h"

namespace brumo {

// ParserErr holding the report of `message` at `span` in the context's source.
BrumoErr parser_error_at(std::string_view message, Span span, const ParseContext& context);

// The same with another error's display text as the message; a ParserErr
// passed on thus keeps its own "Parser err: " inside the new report.
BrumoErr parser_error_from_err(const BrumoErr& error, Span span, const ParseContext& context);

// The same for an error of the dataframe layer (its message as it reads).
BrumoErr parser_error_from_df_err(const BrumoErr& error, Span span, const ParseContext& context);

// Why a decimal integer text did not read.
enum class IntParseFailure { Empty, InvalidDigit, PosOverflow, NegOverflow };

const char* int_parse_error_text(IntParseFailure failure);

// "cannot parse float from empty string" for an empty text, else
// "invalid float literal".
const char* float_parse_error_text(std::string_view text);

}  // namespace brumo
