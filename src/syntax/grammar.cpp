#include "syntax/grammar.h"

#include "syntax/grammar_brumo.h"
#include "syntax/grammar_tarvik.h"

namespace brumo {

std::vector<SyntaxError> parse_tokens(SyntaxTree& tree) {
  auto run = [&](Grammar&& grammar) {
    const AstNode* root = grammar.top_level();
    std::vector<SyntaxError> errors = grammar.take_errors(root == nullptr);
    if (root && errors.empty()) grammar.set_root(root);
    return errors;
  };
  if (tree.syntax() == Syntax::Brumo) return run(BrumoGrammar(tree));
  return run(TarvikGrammar(tree));
}

}  // namespace brumo
