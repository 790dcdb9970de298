/*
 * Chains the parse and the conversion of each top-level statement, passing on the first error
 * either one gives.
 */
#include "syntax/parse_source.h"

#include "syntax/lower_node.h"
#include "syntax/parse_entry.h"

namespace brumo {

Result<std::shared_ptr<const NodeList>> parse_source(const std::string& source_name, const std::string& text,
                                                     size_t source_id) {
  ParsedSource parsed = parse_to_tree(text, source_name);
  if (!parsed.ok()) return BrumoErr::Err(std::move(parsed.error_text));
  // The context only views source_name and text, so both strings must stay alive until the last
  // statement is converted.
  const ParseContext context{source_name, text, source_id,
                             parsed.syntax == Syntax::Brumo ? Lang::Brumo : Lang::Tarvik};
  auto nodes = std::make_shared<NodeList>();
  nodes->reserve(parsed.tree->statements().size());
  for (const AstNode* statement : parsed.tree->statements()) {
    // The first statement that does not convert ends the parse.
    BRUMO_ASSIGN_OR_RETURN(auto node, to_eval_node(*statement, context));
    nodes->push_back(std::move(node));
  }
  // The list is filled while still mutable and becomes const only on return.
  return std::shared_ptr<const NodeList>(std::move(nodes));
}

}  // namespace brumo
