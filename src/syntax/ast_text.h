// Text forms of a syntax tree.
#pragma once

#include <string>

#include "syntax/ast_node.h"

namespace brumo {

// The structural debug text: Error(3..5), Binary { span: 0..5, lhs: ..., ... }.
std::string ast_debug_text(const AstNode& node);

// A compact form for reading and testing trees: (Binary 1 + (Binary 2 * 3)).
std::string ast_compact_text(const AstNode& node);

}  // namespace brumo
