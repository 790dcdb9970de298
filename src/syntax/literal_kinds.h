// The readers behind literal_to_obj, one per family of literal tokens. Each
// takes the token's text and reports failures located at `span`.
#pragma once

#include <optional>
#include <string_view>

#include "base/result.h"
#include "syntax/parse_context.h"
#include "syntax/span.h"
#include "syntax/token.h"
#include "value/ombra_obj.h"

namespace brumo {

// A vector literal is one token whose items stand a blank apart; items
// separated only by tabs or line breaks make an atom text (which then does
// not read).
inline bool is_vector_text(std::string_view text) { return text.find(' ') != std::string_view::npos; }

Result<OmbraObj> convert_bool_literal(std::string_view text, Span span, const ParseContext& context);
Result<OmbraObj> convert_hex_literal(std::string_view text, Span span, const ParseContext& context);
Result<OmbraObj> convert_int_literal(std::string_view text, Span span, const ParseContext& context);
Result<OmbraObj> convert_float_literal(std::string_view text, Span span, const ParseContext& context);

// Date, Time, Datetime, Timestamp and Duration tokens.
Result<OmbraObj> convert_temporal_literal(TokenKind kind, std::string_view text, Span span,
                                          const ParseContext& context);

Result<OmbraObj> convert_symbol_literal(std::string_view text, Span span, const ParseContext& context);

// Days since 1970-01-01 of a "Y.m.d" text naming an existing date.
std::optional<int32_t> read_date_text(std::string_view text);

}  // namespace brumo
