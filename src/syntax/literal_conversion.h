// Literal tokens into values. Tokens keep their source text through lexing
// and parsing; only here are suffixes read, vectors split and ranges
// checked. Every failure is a ParserErr located at the literal.
#pragma once

#include "base/result.h"
#include "syntax/parse_context.h"
#include "syntax/span.h"
#include "syntax/token.h"
#include "value/ombra_obj.h"

namespace brumo {

// The atom or series the literal token stands for.
Result<OmbraObj> literal_to_obj(const Token& token, Span span, const ParseContext& context);

}  // namespace brumo
