// The rules both grammars share, shaped by the syntax's brackets and
// separators; each grammar adds its expressions and statements.
#pragma once

#include <vector>

#include "syntax/parse_kernel.h"

namespace brumo {

struct GrammarShape {
  char list_open, list_close;  // list literals
  char call_open, call_close;  // arguments, indices, parameters
  char separator;              // inside collections and argument lists
  bool operators_as_list_items;
};

class Grammar : public ParseKernel {
 public:
  // The top level: a Block of the statements, or null when the parse failed.
  virtual const AstNode* top_level() = 0;

 protected:
  using Nodes = std::vector<const AstNode*>;

  Grammar(SyntaxTree& tree, GrammarShape shape, bool record_failures)
      : ParseKernel(tree, record_failures), shape_(shape) {}
  virtual ~Grammar() = default;

  // The two recursion points and the syntax's function literal.
  virtual const AstNode* inline_expr() = 0;
  virtual const AstNode* statement() = 0;
  virtual const AstNode* function_literal() = 0;

  // In runs without recording, whether the current token passes test. A rule
  // whose first token cannot be this one would fail at it and leave nothing
  // behind, so such runs do not try it; runs with recording do, for what it
  // expected.
  template <class Test>
  bool may_start(Test test) const {
    if (record_failures_) return true;
    const SpannedToken* t = peek();
    return t && test(t->token);
  }
  static auto punc_is(char c) {
    return [c](const Token& t) { return t.kind == TokenKind::Punc && t.ch == static_cast<unsigned char>(c); };
  }
  static auto kind_is(TokenKind kind) {
    return [kind](const Token& t) { return t.kind == kind; };
  }

  // Atoms.
  const AstNode* identifier();
  const AstNode* literal_token();
  const SpannedToken* operator_token();
  const AstNode* operator_identifier();

  // items separated by sep; no leading separator; a trailing one if allowed.
  template <class Item>
  void separated(Item&& item, char sep, bool trailing, Nodes& out) {
    const AstNode* first = item();
    if (!first) return;
    out.push_back(first);
    for (;;) {
      Mark before_sep = mark();
      if (!eat_punc(sep)) return;
      Mark after_sep = mark();
      const AstNode* next = item();
      if (!next) {
        rewind(trailing ? after_sep : before_sep);
        return;
      }
      out.push_back(next);
    }
  }

  // Collections and literals.
  const AstNode* list();
  const AstNode* dictionary();
  const AstNode* pair();
  const AstNode* dataframe();
  const AstNode* matrix();
  const AstNode* value_term();
  const AstNode* table_column();

  // Calls, indices, assignment, brackets, parameters.
  bool arguments(Nodes& out, Span& span);
  const AstNode* call();
  bool indices(Nodes& out, Span& span);
  const AstNode* assignment();
  const AstNode* bracket();
  bool function_params(Nodes& out, Span& span);

  // Queries.
  const AstNode* query();

  // Slots of a statement list where an empty slot is a Nil node.
  void statement_slots(Nodes& out);

  GrammarShape shape_;
  QuickMemo operand_memo_, call_memo_, bracket_memo_;

 private:
  const AstNode* select_query();
  const AstNode* delete_rows_query();
  const AstNode* delete_columns_query();
  bool where_clause(Nodes& out);
  const AstNode* list_item();
  const AstNode* call_rule();
  const AstNode* bracket_rule();
  const AstNode* parameter();
};

}  // namespace brumo
