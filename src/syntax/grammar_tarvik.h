/*
 * Declares the grammar whose operator chains fold to the right: it fills in the recursion points
 * of Grammar, and its statement, expression and operand rules call one another and the shared
 * rules, keeping results in memos.
 */
#pragma once

#include "syntax/grammar_common.h"

namespace brumo {

class TarvikGrammar : public Grammar {
 public:
  TarvikGrammar(SyntaxTree& tree, bool record_failures);
  const AstNode* top_level() override;

 protected:
  const AstNode* inline_expr() override;
  const AstNode* statement() override;
  const AstNode* function_literal() override;

 private:
  const AstNode* operand();
  const AstNode* operand_rule();
  const AstNode* binary();
  const AstNode* unary();
  const AstNode* conditional();
  bool bracketed_block(Nodes& slots, Span& span);
  const AstNode* if_statement();
  const AstNode* while_statement();
  const AstNode* try_statement();
  const AstNode* return_statement();
  const AstNode* raise_statement();

  Memo expr_memo_, statement_memo_;
};

}  // namespace brumo
