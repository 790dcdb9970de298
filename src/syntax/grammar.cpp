#include "syntax/grammar.h"

#include "syntax/grammar_brumo.h"
#include "syntax/grammar_tarvik.h"

namespace brumo {

namespace {

template <class G>
bool run(SyntaxTree& tree, bool record_failures, std::size_t& furthest, std::vector<SyntaxError>& errors,
         std::size_t& not_kept) {
  G grammar(tree, record_failures);
  if (record_failures) grammar.drop_failures_before(furthest);
  const AstNode* root = grammar.top_level();
  if (grammar.needs_failure_record(root == nullptr)) {
    furthest = grammar.furthest_failure();
    return false;
  }
  errors = grammar.take_errors(root == nullptr, not_kept);
  if (root && errors.empty()) grammar.set_root(root);
  return true;
}

template <class G>
std::vector<SyntaxError> parse_with(SyntaxTree& tree, std::size_t& not_kept) {
  std::vector<SyntaxError> errors;
  std::size_t furthest = 0;
  // Most sources parse: read them without recording failed alternatives, and
  // only a source that fails a second time with the record its report needs.
  if (!run<G>(tree, false, furthest, errors, not_kept)) run<G>(tree, true, furthest, errors, not_kept);
  return errors;
}

}  // namespace

std::vector<SyntaxError> parse_tokens(SyntaxTree& tree, std::size_t& not_kept) {
  not_kept = 0;
  if (tree.syntax() == Syntax::Brumo) return parse_with<BrumoGrammar>(tree, not_kept);
  return parse_with<TarvikGrammar>(tree, not_kept);
}

}  // namespace brumo
