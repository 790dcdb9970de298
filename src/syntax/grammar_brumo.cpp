// The brumo syntax: calls in parentheses, lists in square brackets, blocks in
// braces, "," between items, statements ended by ";", binary chains folded to
// the left.
#include "syntax/grammar_brumo.h"

namespace brumo {

namespace {

constexpr GrammarShape kBrumoShape{'[', ']', '(', ')', ',', false};

}  // namespace

BrumoGrammar::BrumoGrammar(SyntaxTree& tree, bool record_failures) : Grammar(tree, kBrumoShape, record_failures) {}

// Statements are read until none matches, and expect_end then decides whether that point is the
// end of the source or an error. A source without any statement also gives null, so it never
// yields an empty Block.
const AstNode* BrumoGrammar::top_level() {
  const AstNode* block = labelled(Label::statements, false, [&]() -> const AstNode* {
    std::size_t start = pos_;
    Nodes statements;
    for (;;) {
      const AstNode* s = statement();
      if (!s) break;
      statements.push_back(s);
    }
    if (statements.empty()) return nullptr;
    return build_.list(AstKind::Block, statements, span_from(start));
  });
  if (!block || !expect_end()) return nullptr;
  return block;
}

// The first alternative that matches wins, so the order matters. terminated_statement must come
// before open_statement, which would accept the x of "x;" and leave the ";" behind. An "if"
// without "(" fails in if_statement and is read later as an expression by conditional.
const AstNode* BrumoGrammar::statement() {
  return memoized(statement_memo_, [&] {
    return labelled(Label::statement, false, [&]() -> const AstNode* {
      const AstNode* n;
      if ((n = if_statement())) return n;
      if ((n = while_statement())) return n;
      if ((n = try_statement())) return n;
      if ((n = terminated_statement())) return n;
      return open_statement();
    });
  });
}

// Longer forms stand before their own beginnings: with value_term or call ahead of binary, f(x) +
// 1 would end before the operator. A query, conditional or function literal at the start is taken
// before binary is tried, so an operator after it is not joined to it here.
const AstNode* BrumoGrammar::inline_expr() {
  return memoized(expr_memo_, [&] {
    return labelled(Label::inline_expr, false, [&]() -> const AstNode* {
      const AstNode* n;
      if ((n = query())) return n;
      if ((n = conditional())) return n;
      if ((n = function_literal())) return n;
      if ((n = assignment())) return n;
      if ((n = binary())) return n;
      if ((n = call())) return n;
      if ((n = bracket())) return n;
      return value_term();
    });
  });
}

const AstNode* BrumoGrammar::operand() {
  return quick_memoized(operand_memo_, [&] { return operand_rule(); });
}

// The choices of inline_expr without assignment and binary. binary starts by reading an operand at
// its own position, so listing it here would recurse without consuming a token.
const AstNode* BrumoGrammar::operand_rule() {
  return labelled(Label::operand, false, [&]() -> const AstNode* {
    const AstNode* n;
    if ((n = query())) return n;
    if ((n = conditional())) return n;
    if ((n = function_literal())) return n;
    if ((n = call())) return n;
    if ((n = bracket())) return n;
    return value_term();
  });
}

// An operand and at least one operator-operand pair, folded from the left; an
// operator without an operand after it is left for the next statement.
const AstNode* BrumoGrammar::binary() {
  return labelled(Label::binary, true, [&]() -> const AstNode* {
    // Operators have no precedence: 1 + 2 * 3 first gives (1 + 2), which becomes the left side of
    // the node for * 3. Each node's span begins at the first operand, so the spans grow to the
    // right only.
    Mark start = mark();
    const AstNode* result = operand();
    if (!result) return nullptr;
    bool paired = false;
    for (;;) {
      Mark before = mark();
      const SpannedToken* op = operator_token();
      const AstNode* rhs = op ? operand() : nullptr;
      if (!rhs) {
        rewind(before);
        break;
      }
      result = build_.binary(result, *op, rhs, span_from(start.pos));
      paired = true;
    }
    // A lone operand is not a binary; giving it back lets inline_expr go on to call, bracket and
    // value_term.
    if (!paired) return rewind(start), nullptr;
    return result;
  });
}

// "{" statements "}"; a Nil closes the block unless its last statement was
// written without ";".
const AstNode* BrumoGrammar::brace_block() {
  Mark start = mark();
  if (!eat_punc('{')) return nullptr;
  Nodes statements;
  for (;;) {
    const AstNode* s = statement();
    if (!s) break;
    statements.push_back(s);
  }
  // Taken before eat_punc moves past the brace, and read only once that call has succeeded.
  const SpannedToken* close = peek();
  if (!eat_punc('}')) return rewind(start), nullptr;
  if (statements.empty() || statements.back()->kind() != AstKind::StatementError) {
    // The Nil is an empty span just before the brace: for a "}" at 7..8 it is 7..7. So {} holds
    // one Nil, {1;} holds 1 and a Nil, and {1} holds only a StatementError.
    std::size_t at = close->span.end - 1;
    statements.push_back(build_.empty(AstKind::Nil, Span{at, at}));
  }
  return build_.list(AstKind::Block, statements, span_from(start.pos));
}

// "if" directly followed by a block, in expression position.
const AstNode* BrumoGrammar::conditional() {
  if (!may_start(kind_is(TokenKind::If))) return nullptr;
  Mark start = mark();
  if (!eat_keyword(TokenKind::If)) return nullptr;
  const AstNode* block = brace_block();
  if (!block) return rewind(start), nullptr;
  // The block's items move into the IfElse node and the Block itself is left out of the tree. A
  // Nil that closed the block comes along as the last item.
  return build_.list(AstKind::IfElse, Nodes(block->items().begin(), block->items().end()), span_from(start.pos));
}

const AstNode* BrumoGrammar::function_literal() {
  if (!may_start(kind_is(TokenKind::Fn))) return nullptr;
  return labelled(Label::function, false, [&]() -> const AstNode* {
    Mark start = mark();
    if (!eat_keyword(TokenKind::Fn)) return nullptr;
    Nodes params;
    Span params_span;
    if (!function_params(params, params_span)) return rewind(start), nullptr;
    const AstNode* body = brace_block();
    if (!body) return rewind(start), nullptr;
    return build_.fn(params, params_span, body, span_from(start.pos));
  });
}

// An else block is kept as the branch of an if whose condition is always
// true, so an else block runs through the same path as an else-if.
const AstNode* BrumoGrammar::else_block() {
  // The caller has already read "else", so this span covers the block alone.
  std::size_t start = pos_;
  const AstNode* block = brace_block();
  if (!block) return nullptr;
  // The condition has no source text and gets an empty span at the opening brace. "if (c) {a} else
  // {b}" thus becomes an If on c whose else branch is an If on 1b with {b} as its block and a Nil
  // after it.
  Span at{block->span().start, block->span().start};
  const AstNode* always = build_.lit(build_.make_token(Token::with_text(TokenKind::Bool, "1b")), at);
  const AstNode* none = build_.empty(AstKind::Nil, Span{block->span().end, block->span().end});
  return build_.if_node(always, block, none, span_from(start));
}

const AstNode* BrumoGrammar::if_statement() {
  if (!may_start(kind_is(TokenKind::If))) return nullptr;
  Mark start = mark();
  if (!eat_keyword(TokenKind::If) || !eat_punc('(')) return rewind(start), nullptr;
  const AstNode* cond = inline_expr();
  if (!cond || !eat_punc(')')) return rewind(start), nullptr;
  const AstNode* then = brace_block();
  if (!then) return rewind(start), nullptr;
  const AstNode* else_ = nullptr;
  Mark before_else = mark();
  if (eat_keyword(TokenKind::Else)) {
    else_ = else_block();
    // Each else-if sits inside the else branch of the one before, so it counts as a nesting level
    // and a long chain cannot recurse without limit. leave_nesting runs only after enter_nesting
    // has returned true.
    if (!else_ && enter_nesting()) {
      else_ = if_statement();
      leave_nesting();
    }
    // An "else" with no valid branch does not fail the if: the word is given back, the If ends
    // after its first block, and whatever reads on meets the "else".
    if (!else_) rewind(before_else);
  }
  // else_branch() must refer to a node, so a missing else becomes a Nil with an empty span at the
  // end of the block.
  if (!else_) else_ = build_.empty(AstKind::Nil, Span{then->span().end, then->span().end});
  return build_.if_node(cond, then, else_, span_from(start.pos));
}

const AstNode* BrumoGrammar::while_statement() {
  if (!may_start(kind_is(TokenKind::While))) return nullptr;
  return labelled(Label::while_, false, [&]() -> const AstNode* {
    Mark start = mark();
    if (!eat_keyword(TokenKind::While) || !eat_punc('(')) return rewind(start), nullptr;
    const AstNode* cond = inline_expr();
    if (!cond || !eat_punc(')')) return rewind(start), nullptr;
    const AstNode* body = brace_block();
    if (!body) return rewind(start), nullptr;
    return build_.while_node(cond, body, span_from(start.pos));
  });
}

const AstNode* BrumoGrammar::try_statement() {
  if (!may_start(kind_is(TokenKind::Try))) return nullptr;
  return labelled(Label::try_, false, [&]() -> const AstNode* {
    Mark start = mark();
    if (!eat_keyword(TokenKind::Try)) return nullptr;
    const AstNode* tries = brace_block();
    // The catch part is required, with its name in parentheses; a try block alone is given back
    // from the "try" on.
    if (!tries || !eat_keyword(TokenKind::Catch) || !eat_punc('(')) return rewind(start), nullptr;
    const AstNode* name = identifier();
    if (!name || !eat_punc(')')) return rewind(start), nullptr;
    const AstNode* catches = brace_block();
    if (!catches) return rewind(start), nullptr;
    return build_.try_node(tries, name, catches, span_from(start.pos));
  });
}

// An expression, or "return" / "raise" and an expression.
const AstNode* BrumoGrammar::simple_statement() {
  if (const AstNode* n = inline_expr()) return n;
  for (auto [keyword, kind] : {std::pair{TokenKind::Return, AstKind::Return}, std::pair{TokenKind::Raise, AstKind::Raise}}) {
    Mark start = mark();
    if (!eat_keyword(keyword)) continue;
    const AstNode* value = inline_expr();
    // The span starts at the keyword, so "return 5" at the start of a source has 0..8, not just
    // the 7..8 of the value.
    if (value) return build_.located(kind, value, span_from(start.pos));
    rewind(start);
  }
  return nullptr;
}

// The ";" is read but leaves no trace: the node is returned as it is, with a span that ends before
// it. Without a ";" everything is given back, and open_statement reads the same expression again.
const AstNode* BrumoGrammar::terminated_statement() {
  Mark start = mark();
  const AstNode* n = simple_statement();
  if (!n || !eat_punc(';')) return rewind(start), nullptr;
  return n;
}

// A statement written without ";" is wrapped, which only changes the value
// of the block it ends.
const AstNode* BrumoGrammar::open_statement() {
  // The wrapper can also stand in the middle of a block: {1 2;} gives a StatementError around 1,
  // then 2, then a Nil, because brace_block looks only at the last statement.
  std::size_t start = pos_;
  const AstNode* n = simple_statement();
  if (!n) return nullptr;
  return build_.located(AstKind::StatementError, n, span_from(start));
}

}  // namespace brumo
