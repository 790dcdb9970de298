// The two grammars over the token list of one source.
#pragma once

#include <vector>

#include "syntax/ast_node.h"
#include "syntax/syntax_error.h"

namespace brumo {

// Runs the top-level rule of the tree's syntax over its tokens. With no
// errors the tree's root is the Block of the top-level statements; any error,
// also one emitted by a check while the parse went on, fails the source.
// Only the first errors of the checks are returned in full; `not_kept`
// counts the others.
std::vector<SyntaxError> parse_tokens(SyntaxTree& tree, std::size_t& not_kept);

}  // namespace brumo
