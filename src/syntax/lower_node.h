// The syntax tree into evaluation nodes. Values the tree already fixes are
// made here (literals, the null of an empty slot, the empty list, function
// values, tables and matrices of literal vectors); grouping brackets,
// statement wrappers and blocks disappear.
#pragma once

#include "base/result.h"
#include "syntax/ast_node.h"
#include "syntax/parse_context.h"
#include "value/eval_node.h"

namespace brumo {

// One statement or expression. A node out of place (a block where a value
// stands, a name that is not an identifier, a missing child) ends the
// conversion with a located ParserErr; so does nesting beyond kMaxNesting.
Result<EvalNode> to_eval_node(const AstNode& node, const ParseContext& context);

}  // namespace brumo
