// The one road from source text to the nodes the evaluator runs: lex, pick
// the syntax by the name (".bru" brumo, anything else tarvik), parse, and
// convert every top-level statement. Nothing is shared between calls.
#pragma once

#include <cstddef>
#include <memory>
#include <string>

#include "base/result.h"
#include "value/eval_node.h"

namespace brumo {

// One node per top-level statement, in source order; positions in them
// refer to source_id. Lexer and grammar errors are BrumoErr::Err holding the
// rendered reports; a statement that does not convert gives its located
// ParserErr, unchanged.
Result<std::shared_ptr<const NodeList>> parse_source(const std::string& source_name, const std::string& text,
                                                     size_t source_id);

}  // namespace brumo
