/*
 * Declares one of the concrete grammars: it overrides the recursion points of Grammar, so the
 * shared rules in the base call back into its expression and statement rules, and it holds two
 * memo tables of its own.
 */
#pragma once

#include "syntax/grammar_common.h"

namespace brumo {

class BrumoGrammar : public Grammar {
 public:
  BrumoGrammar(SyntaxTree& tree, bool record_failures);
  const AstNode* top_level() override;

 protected:
  const AstNode* inline_expr() override;
  const AstNode* statement() override;
  const AstNode* function_literal() override;

 private:
  const AstNode* operand();
  const AstNode* operand_rule();
  const AstNode* binary();
  const AstNode* conditional();
  const AstNode* brace_block();
  const AstNode* if_statement();
  const AstNode* else_block();
  const AstNode* while_statement();
  const AstNode* try_statement();
  const AstNode* simple_statement();
  const AstNode* terminated_statement();
  const AstNode* open_statement();

  Memo expr_memo_, statement_memo_;
};

}  // namespace brumo
