// The syntax tree both grammars build. Nodes live in the arena of their
// SyntaxTree and never own one another, so a tree of any shape is freed without
// recursion; the grammars keep every tree within kMaxNesting levels of
// brackets, blocks and function literals. Operator chains do not count as
// levels, so the walks over a tree follow a chain of Binary nodes in a loop
// and recurse only into everything else.
#pragma once

#include <cstdint>
#include <deque>
#include <memory_resource>
#include <optional>
#include <string>
#include <vector>

#include "syntax/span.h"
#include "syntax/token.h"

namespace brumo {

// The deepest tree a parse may build; deeper sources fail with a syntax error.
constexpr std::uint32_t kMaxNesting = 512;

enum class Syntax : std::uint8_t { Brumo, Tarvik };

enum class AstKind : std::uint8_t {
  Lit,
  Nil,
  DelayedArg,
  Block,
  StatementError,
  Error,
  Unary,
  Binary,
  Assign,
  Id,
  Call,
  If,
  While,
  IfElse,
  Try,
  Return,
  Raise,
  Bracket,
  DataFrame,
  Matrix,
  Dict,
  List,
  Pair,
  Query,
  Fn,
};

const char* ast_kind_name(AstKind kind);

class AstNode;

// An ordered list of child nodes and the span of the construct that holds it.
struct AstList {
  const AstNode* const* items = nullptr;
  std::uint32_t count = 0;
  Span span;

  std::size_t size() const { return count; }
  bool empty() const { return count == 0; }
  const AstNode* operator[](std::size_t i) const { return items[i]; }
  const AstNode* const* begin() const { return items; }
  const AstNode* const* end() const { return items + count; }
};

// One node. Which accessors apply depends on kind (see each accessor);
// span() is the span of the whole construct, or of the located value for
// StatementError, Return, Raise and Bracket.
class AstNode {
 public:
  AstKind kind() const { return kind_; }
  Span span() const { return span_; }
  std::uint32_t depth() const { return depth_; }

  // Lit and Id: the token (an Id node may hold an Op token); Binary: the operator.
  const Token& token() const { return *token_; }
  Span token_span() const { return token_span_; }
  // Id only: a copy of the name.
  std::optional<std::string> id_name() const;

  // Whether the children, tokens and list items this kind reads are all
  // present, so that its accessors can be used. The builder always makes
  // such nodes; walks over trees from elsewhere check before reading.
  bool well_formed() const;

  // Block, IfElse, DataFrame, Matrix, Dict, List: the items.
  const AstList& items() const { return list_; }
  // StatementError, Return, Raise, Bracket: the located node (its span is span()).
  const AstNode& inner() const { return *a_; }

  const AstNode& unary_op() const { return *a_; }
  const AstNode& unary_rhs() const { return *b_; }
  const AstNode& lhs() const { return *a_; }
  const AstNode& rhs() const { return *b_; }
  const AstNode& assign_id() const { return *a_; }
  const AstList& indices() const { return list_; }
  const AstNode& assign_value() const { return *b_; }
  const AstNode& callee() const { return *a_; }
  const AstList& args() const { return list_; }
  const AstNode& cond() const { return *a_; }        // If, While
  const AstNode& then_block() const { return *b_; }  // If
  const AstNode& else_branch() const { return *c_; } // If: Nil, an If, or a Block
  const AstNode& body() const { return *b_; }        // While, Fn
  const AstNode& try_block() const { return *a_; }
  const AstNode& err_id() const { return *b_; }
  const AstNode& catch_block() const { return *c_; }
  const AstNode& pair_name() const { return *a_; }
  const AstNode& pair_value() const { return *b_; }
  Span pair_value_span() const { return token_span_; }
  const char* query_cmd() const { return cmd_; }  // "Select", "Update" or "Delete"
  const AstList& query_op() const { return list_; }
  const AstList& query_by() const { return list2_; }
  const AstNode& query_from() const { return *a_; }
  const AstList& query_where() const { return list3_; }
  const AstNode* query_limit() const { return b_; }  // null when there is no limit
  const AstList& params() const { return list_; }

 private:
  friend class NodeBuilder;

  AstKind kind_ = AstKind::Error;
  std::uint32_t depth_ = 1;
  Span span_;
  const Token* token_ = nullptr;
  Span token_span_;
  const AstNode* a_ = nullptr;
  const AstNode* b_ = nullptr;
  const AstNode* c_ = nullptr;
  AstList list_, list2_, list3_;
  const char* cmd_ = nullptr;
};

// A parsed source: the tokens the nodes point at, the arena that holds the
// nodes, and the top-level Block.
class SyntaxTree {
 public:
  SyntaxTree(Syntax syntax, std::vector<SpannedToken> tokens, std::size_t source_length);
  SyntaxTree(const SyntaxTree&) = delete;
  SyntaxTree& operator=(const SyntaxTree&) = delete;

  Syntax syntax() const { return syntax_; }
  const AstNode& root() const { return *root_; }
  // The top-level statements, in source order.
  const AstList& statements() const { return root_->items(); }
  const std::vector<SpannedToken>& tokens() const { return tokens_; }
  std::size_t source_length() const { return source_length_; }

 private:
  friend class NodeBuilder;
  friend class ParseKernel;

  Syntax syntax_;
  std::vector<SpannedToken> tokens_;
  std::size_t source_length_;
  std::deque<Token> made_tokens_;  // tokens the grammar adds (the err name of a tarvik try, ...)
  std::pmr::monotonic_buffer_resource arena_;
  const AstNode* root_ = nullptr;
};

// Structural equality of two trees (kinds, tokens, spans), bounded by the
// trees' nesting.
bool ast_equal(const AstNode& a, const AstNode& b);

}  // namespace brumo
