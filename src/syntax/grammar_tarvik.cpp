// The tarvik syntax: calls and blocks in square brackets, lists in
// parentheses, ";" between items, binary chains folded to the right, and
// juxtaposition as application.
#include "syntax/grammar_tarvik.h"

namespace brumo {

namespace {

// Lists share ( with brackets and tables, and calls share [ with blocks, so the order in which
// rules are tried decides between them. The closing true lets a list hold bare operators, as in
// (+;-).
constexpr GrammarShape kTarvikShape{'(', ')', '[', ']', ';', true};

}  // namespace

TarvikGrammar::TarvikGrammar(SyntaxTree& tree, bool record_failures) : Grammar(tree, kTarvikShape, record_failures) {}

const AstNode* TarvikGrammar::top_level() {
  const AstNode* block = labelled(Label::statements, false, [&]() -> const AstNode* {
    std::size_t start = pos_;
    Nodes statements;
    for (;;) {
      Mark before = mark();
      const AstNode* s = statement();
      // A statement without a semicolon behind it is given back here and read again below as the
      // last one. An empty slot ends the loop too: unlike in statement_slots(), a;;b gives no Nil,
      // and expect_end() then meets the second semicolon.
      if (!s || !eat_punc(';')) {
        rewind(before);
        break;
      }
      statements.push_back(s);
    }
    Mark before_last = mark();
    if (const AstNode* last = statement()) statements.push_back(last);
    else rewind(before_last);
    return build_.list(AstKind::Block, statements, span_from(start));
  });
  if (!block || !expect_end()) return nullptr;
  return block;
}

const AstNode* TarvikGrammar::statement() {
  return memoized(statement_memo_, [&] {
    return labelled(Label::statement, false, [&]() -> const AstNode* {
      const AstNode* n;
      if ((n = if_statement())) return n;
      if ((n = while_statement())) return n;
      if ((n = try_statement())) return n;
      // An expression goes before the return rule, so :[1] is a call of the colon operator while :
      // 1 is a return.
      if ((n = inline_expr())) return n;
      if ((n = return_statement())) return n;
      return raise_statement();
    });
  });
}

const AstNode* TarvikGrammar::inline_expr() {
  return memoized(expr_memo_, [&] {
    return labelled(Label::inline_expr, false, [&]() -> const AstNode* {
      const AstNode* n;
      if ((n = query())) return n;
      if ((n = conditional())) return n;
      if ((n = assignment())) return n;
      // Binary and unary start with the very operand that the rules below would accept alone,
      // leaving the rest of the text unread, so they have to be tried before those.
      if ((n = binary())) return n;
      if ((n = unary())) return n;
      if ((n = call())) return n;
      if ((n = function_literal())) return n;
      if ((n = bracket())) return n;
      return value_term();
    });
  });
}

const AstNode* TarvikGrammar::operand() {
  return quick_memoized(operand_memo_, [&] { return operand_rule(); });
}

// Holds no assignment, unary or binary rule: unary() and binary() ask for an operand at their
// first token, so calling them from here would recurse without moving on.
const AstNode* TarvikGrammar::operand_rule() {
  const AstNode* n;
  if ((n = conditional())) return n;
  if ((n = call())) return n;
  if ((n = function_literal())) return n;
  if ((n = bracket())) return n;
  return value_term();
}

// Operand-operator pairs, as many as follow, then one closing expression;
// folded from the right.
const AstNode* TarvikGrammar::binary() {
  return labelled(Label::binary, true, [&]() -> const AstNode* {
    Mark start = mark();
    struct Link {
      const AstNode* operand;
      const SpannedToken* op;
      std::size_t start;
    };
    std::vector<Link> links;
    for (;;) {
      Mark before = mark();
      const AstNode* lhs = operand();
      const SpannedToken* op = lhs ? operator_token() : nullptr;
      if (!op) {
        // An operand with no operator after it belongs to the closing expression, which
        // inline_expr() reads afresh and which may be an assignment or an application.
        rewind(before);
        break;
      }
      links.push_back(Link{lhs, op, before.pos});
    }
    if (links.empty()) return nullptr;
    const AstNode* result = inline_expr();
    if (!result) return rewind(start), nullptr;
    // pos_ stands at the end of the chain, so each node spans from its own left operand to there.
    // For 2*3+4 the links are (2,*) and (3,+) and the closing expression is 4; the fold makes 3+4
    // first, then 2*(3+4).
    for (auto it = links.rbegin(); it != links.rend(); ++it)
      result = build_.binary(it->operand, *it->op, result, span_from(it->start));
    return result;
  });
}

const AstNode* TarvikGrammar::unary() {
  return labelled(Label::unary, true, [&]() -> const AstNode* {
    Mark start = mark();
    const AstNode* op = operand();
    if (!op) return nullptr;
    // The right side is a whole expression, so f g x applies f to the result of g x.
    const AstNode* rhs = inline_expr();
    if (!rhs) return rewind(start), nullptr;
    return build_.unary(op, rhs, span_from(start.pos));
  });
}

bool TarvikGrammar::bracketed_block(Nodes& slots, Span& span) {
  Mark start = mark();
  if (!eat_punc('[')) return false;
  // At least one slot is pushed, even for [], so if and while may take slots[0] and begin() + 1
  // without a check.
  statement_slots(slots);
  if (!eat_punc(']')) {
    slots.clear();
    rewind(start);
    return false;
  }
  span = span_from(start.pos);
  return true;
}

const AstNode* TarvikGrammar::conditional() {
  if (!may_start([](const Token& t) { return t.kind == TokenKind::Op && t.text == kDollar; })) return nullptr;
  Mark start = mark();
  if (!eat_op(kDollar)) return nullptr;
  Nodes slots;
  Span block_span;
  if (!bracketed_block(slots, block_span)) return rewind(start), nullptr;
  // The slots stay in one flat list: $[c;a;b] gives three.
  return build_.list(AstKind::IfElse, slots, span_from(start.pos));
}

const AstNode* TarvikGrammar::function_literal() {
  if (!may_start(punc_is('{'))) return nullptr;
  return labelled(Label::function, false, [&]() -> const AstNode* {
    Mark start = mark();
    if (!eat_punc('{')) return nullptr;
    Nodes params;
    Span params_span;
    // The parameter brackets are required, even when empty as in {[] 1}. A dictionary also opens
    // with { but has no parameter brackets there, so it is given back.
    if (!function_params(params, params_span)) return rewind(start), nullptr;
    std::size_t body_start = pos_;
    Nodes slots;
    statement_slots(slots);
    // Taken before the closing brace is eaten, so the body's span leaves the brace out.
    Span body_span = span_from(body_start);
    if (!eat_punc('}')) return rewind(start), nullptr;
    const AstNode* body = build_.list(AstKind::Block, slots, body_span);
    return build_.fn(params, params_span, body, span_from(start.pos));
  });
}

// The first slot is the condition, the rest the branch; the branch's Block
// spans the whole bracketed block.
const AstNode* TarvikGrammar::if_statement() {
  if (!may_start(kind_is(TokenKind::If))) return nullptr;
  Mark start = mark();
  if (!eat_keyword(TokenKind::If)) return nullptr;
  Nodes slots;
  Span block_span;
  if (!bracketed_block(slots, block_span)) return rewind(start), nullptr;
  Nodes rest(slots.begin() + 1, slots.end());
  const AstNode* then = build_.list(AstKind::Block, rest, block_span);
  // No else part is read here, so the node gets a Nil of zero width at the end of the block.
  const AstNode* none = build_.empty(AstKind::Nil, Span{block_span.end, block_span.end});
  return build_.if_node(slots[0], then, none, span_from(start.pos));
}

const AstNode* TarvikGrammar::while_statement() {
  if (!may_start(kind_is(TokenKind::While))) return nullptr;
  Mark start = mark();
  if (!eat_keyword(TokenKind::While)) return nullptr;
  Nodes slots;
  Span block_span;
  if (!bracketed_block(slots, block_span)) return rewind(start), nullptr;
  // For while[c;a;b] the condition is c and the loop body holds a and b.
  Nodes rest(slots.begin() + 1, slots.end());
  return build_.while_node(slots[0], build_.list(AstKind::Block, rest, block_span), span_from(start.pos));
}

// The caught error is always bound to the name err.
const AstNode* TarvikGrammar::try_statement() {
  if (!may_start(kind_is(TokenKind::Try))) return nullptr;
  return labelled(Label::try_, false, [&]() -> const AstNode* {
    Mark start = mark();
    if (!eat_keyword(TokenKind::Try)) return nullptr;
    Nodes tries, catches;
    Span try_span, catch_span;
    if (!bracketed_block(tries, try_span) || !eat_keyword(TokenKind::Catch) || !bracketed_block(catches, catch_span))
      return rewind(start), nullptr;
    // The name err is not read from the source, so a token is made for it and its node gets the
    // span {0, 0}.
    const Token* err = build_.make_token(Token::with_text(TokenKind::Id, "err"));
    return build_.try_node(build_.list(AstKind::Block, tries, try_span), build_.id(err, Span{0, 0}),
                           build_.list(AstKind::Block, catches, catch_span), span_from(start.pos));
  });
}

const AstNode* TarvikGrammar::return_statement() {
  if (!may_start([](const Token& t) { return t.kind == TokenKind::Op && t.text == kColon; })) return nullptr;
  return labelled(Label::return_, false, [&]() -> const AstNode* {
    Mark start = mark();
    if (!eat_op(kColon)) return nullptr;
    const AstNode* value = inline_expr();
    if (!value) return rewind(start), nullptr;
    return build_.located(AstKind::Return, value, span_from(start.pos));
  });
}

const AstNode* TarvikGrammar::raise_statement() {
  if (!may_start(kind_is(TokenKind::Raise))) return nullptr;
  return labelled(Label::raise, false, [&]() -> const AstNode* {
    Mark start = mark();
    if (!eat_keyword(TokenKind::Raise)) return nullptr;
    const AstNode* value = inline_expr();
    if (!value) return rewind(start), nullptr;
    return build_.located(AstKind::Raise, value, span_from(start.pos));
  });
}

}  // namespace brumo
