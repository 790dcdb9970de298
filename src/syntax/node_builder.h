// Makes tree nodes in a SyntaxTree's arena, measuring each node's depth.
#pragma once

#include <optional>
#include <vector>

#include "syntax/ast_node.h"

namespace brumo {

class NodeBuilder {
 public:
  explicit NodeBuilder(SyntaxTree& tree) : tree_(tree) {}

  using Nodes = std::vector<const AstNode*>;

  // Leaves of the tree's own tokens are made once per token and kind: the
  // grammars try many alternatives over the same token, and a leaf is never
  // changed after it is made.
  const AstNode* lit(const SpannedToken& t) { return source_leaf(lit_leaves_, AstKind::Lit, t); }
  const AstNode* id(const SpannedToken& t) { return source_leaf(id_leaves_, AstKind::Id, t); }
  const AstNode* id(const Token* token, Span span) { return token_node(AstKind::Id, token, span); }
  const AstNode* lit(const Token* token, Span span) { return token_node(AstKind::Lit, token, span); }
  const AstNode* empty(AstKind kind, Span span);  // Nil, DelayedArg, Error
  const AstNode* list(AstKind kind, const Nodes& items, Span span);
  const AstNode* located(AstKind kind, const AstNode* inner, Span span);  // StatementError, Return, Raise, Bracket
  const AstNode* unary(const AstNode* op, const AstNode* rhs, Span span);
  const AstNode* binary(const AstNode* lhs, const SpannedToken& op, const AstNode* rhs, Span span);
  const AstNode* assign(const AstNode* id, const Nodes& indices, Span indices_span, const AstNode* value, Span span);
  const AstNode* call(const AstNode* f, const Nodes& args, Span args_span, Span span);
  const AstNode* if_node(const AstNode* cond, const AstNode* then, const AstNode* else_, Span span);
  const AstNode* while_node(const AstNode* cond, const AstNode* body, Span span);
  const AstNode* try_node(const AstNode* try_, const AstNode* err_id, const AstNode* catch_, Span span);
  const AstNode* pair(const AstNode* name, const AstNode* value, Span value_span);
  const AstNode* query(const char* cmd, const Nodes& op, const Nodes& by, const AstNode* from, const Nodes& where,
                       const AstNode* limit, Span span);
  const AstNode* fn(const Nodes& params, Span params_span, const AstNode* body, Span span);

  // A token the source does not hold, kept alive by the tree.
  const Token* make_token(Token token);

  // The span of the first node that went deeper than kMaxNesting, if any.
  const std::optional<Span>& too_deep() const { return too_deep_; }

 private:
  AstNode* make(AstKind kind, Span span);
  AstList make_list(const Nodes& items, Span span);
  const AstNode* token_node(AstKind kind, const Token* token, Span span);
  const AstNode* source_leaf(std::vector<const AstNode*>& leaves, AstKind kind, const SpannedToken& t);
  const AstNode* finish(AstNode* node);

  SyntaxTree& tree_;
  std::optional<Span> too_deep_;
  std::vector<const AstNode*> lit_leaves_, id_leaves_;  // by token index, made on first use
};

}  // namespace brumo
