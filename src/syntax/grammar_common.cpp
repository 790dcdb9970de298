/*
 * Recursive-descent rules that turn tokens into tree nodes, for the constructs both syntaxes
 * share. A rule that matches leaves pos_ behind what it read; one that fails after eating tokens
 * rewinds to its mark, so the caller can try the next alternative from the same token. Nested
 * values go through the virtual inline_expr() and statement(), which brings in the derived
 * grammar's own rules at each level. Brackets and separators come from shape_, while dictionaries,
 * tables and matrices keep fixed brackets and queries fixed commas.
 */
#include "syntax/grammar_common.h"

namespace brumo {

namespace {

bool is_id(TokenKind k) { return k == TokenKind::Id; }
bool is_op(TokenKind k) { return k == TokenKind::Op; }

}  // namespace

// ---- atoms ----

const AstNode* Grammar::identifier() {
  return labelled(Label::identifier, false, [&]() -> const AstNode* {
    const SpannedToken* t = take_if(is_id);
    return t ? build_.id(*t) : nullptr;
  });
}

const AstNode* Grammar::literal_token() {
  return labelled(Label::literal, false, [&]() -> const AstNode* {
    const SpannedToken* t = take_if(kind_is_literal);
    return t ? build_.lit(*t) : nullptr;
  });
}

const SpannedToken* Grammar::operator_token() {
  return labelled(Label::operator_, false, [&] { return take_if(is_op); });
}

// An operator standing where a value or callee may stand names itself.
const AstNode* Grammar::operator_identifier() {
  const SpannedToken* t = take_if(is_op);
  return t ? build_.id(*t) : nullptr;
}

// ---- collections ----

const AstNode* Grammar::list_item() {
  const AstNode* n = inline_expr();
  // Tried only after a full expression has failed: with square call brackets, an operator that is
  // called, such as +[1;2], is thus read as a call and not cut off after the +.
  if (!n && shape_.operators_as_list_items) n = operator_identifier();
  return n;
}

const AstNode* Grammar::list() {
  if (!may_start(punc_is(shape_.list_open))) return nullptr;
  return labelled(Label::list, false, [&]() -> const AstNode* {
    Mark start = mark();
    if (!eat_punc(shape_.list_open)) return nullptr;
    Nodes items;
    // No item at all is fine, so an empty pair of brackets gives an empty list. A trailing
    // separator adds no item: with round brackets and semicolons, (1;2;) has two.
    separated([&] { return list_item(); }, shape_.separator, true, items);
    if (!eat_punc(shape_.list_close)) return rewind(start), nullptr;
    return build_.list(AstKind::List, items, span_from(start.pos));
  });
}

const AstNode* Grammar::pair() {
  Mark start = mark();
  const AstNode* name = identifier();
  if (!name || !eat_op(kColon)) return rewind(start), nullptr;
  // The pair's span starts here, at the value; the name and the colon lie outside it.
  std::size_t value_start = pos_;
  const AstNode* value = inline_expr();
  if (!value) return rewind(start), nullptr;
  return build_.pair(name, value, span_from(value_start));
}

const AstNode* Grammar::dictionary() {
  if (!may_start(punc_is('{'))) return nullptr;
  return labelled(Label::dictionary, false, [&]() -> const AstNode* {
    Mark start = mark();
    if (!eat_punc('{')) return nullptr;
    Nodes items;
    separated([&] { return pair(); }, shape_.separator, true, items);
    if (!eat_punc('}')) return rewind(start), nullptr;
    return build_.list(AstKind::Dict, items, span_from(start.pos));
  });
}

const AstNode* Grammar::table_column() {
  // pair() goes first because inline_expr() could take a: 1 as an assignment, and the column would
  // lose its name.
  const AstNode* n = pair();
  return n ? n : inline_expr();
}

const AstNode* Grammar::dataframe() {
  if (!may_start(punc_is('('))) return nullptr;
  return labelled(Label::dataframe, false, [&]() -> const AstNode* {
    Mark start = mark();
    // The empty [] right after ( is what marks a table, as in ([] a: 1); without it the tokens are
    // given back for the other rules that open with a round bracket.
    if (!eat_punc('(') || !eat_punc('[') || !eat_punc(']')) return rewind(start), nullptr;
    Nodes items;
    separated([&] { return table_column(); }, shape_.separator, true, items);
    if (!eat_punc(')')) return rewind(start), nullptr;
    return build_.list(AstKind::DataFrame, items, span_from(start.pos));
  });
}

const AstNode* Grammar::matrix() {
  if (!may_start(punc_is('['))) return nullptr;
  return labelled(Label::matrix, false, [&]() -> const AstNode* {
    Mark start = mark();
    // Two separate [ tokens open a matrix and two ] close it, so [[1 2;3 4]] has the rows 1 2 and
    // 3 4 when the separator is a semicolon.
    if (!eat_punc('[') || !eat_punc('[')) return rewind(start), nullptr;
    Nodes rows;
    separated([&] { return inline_expr(); }, shape_.separator, true, rows);
    if (!eat_punc(']') || !eat_punc(']')) return rewind(start), nullptr;
    return build_.list(AstKind::Matrix, rows, span_from(start.pos));
  });
}

const AstNode* Grammar::value_term() {
  const AstNode* n;
  // A table and a list can both open with a round bracket, so the table, which needs the longer
  // opening, is asked first.
  if ((n = dataframe())) return n;
  if ((n = matrix())) return n;
  if ((n = dictionary())) return n;
  if ((n = list())) return n;
  if ((n = literal_token())) return n;
  return identifier();
}

// ---- calls, indices, assignment ----

// Slots between the call brackets; an empty slot is a DelayedArg.
bool Grammar::arguments(Nodes& out, Span& span) {
  return labelled(Label::arguments, false, [&] {
    Mark start = mark();
    if (!eat_punc(shape_.call_open)) return false;
    auto slot = [&] {
      const AstNode* n = inline_expr();
      out.push_back(n ? n : build_.empty(AstKind::DelayedArg, range_span(pos_, pos_)));
    };
    // The first slot is read without a condition, so a match yields at least one entry: [] gives
    // one DelayedArg and [;1] gives two entries. call_rule() recognises empty brackets by that
    // single DelayedArg.
    slot();
    while (eat_punc(shape_.separator)) slot();
    if (!eat_punc(shape_.call_close)) {
      out.clear();
      rewind(start);
      return false;
    }
    span = span_from(start.pos);
    return true;
  });
}

const AstNode* Grammar::call() {
  // This set has to cover the first token of each callee that call_rule() tries; a kind left out
  // would be refused in runs without recording and accepted in runs with it.
  if (!may_start([](const Token& t) {
        // The callee: an identifier, an operator, a function literal (either
        // syntax's), a table, a list or a bracket.
        return t.kind == TokenKind::Id || t.kind == TokenKind::Op || t.kind == TokenKind::Fn ||
               (t.kind == TokenKind::Punc && (t.ch == '(' || t.ch == '[' || t.ch == '{'));
      })) return nullptr;
  return quick_memoized(call_memo_, [&] { return call_rule(); });
}

const AstNode* Grammar::call_rule() {
  return labelled(Label::call, false, [&]() -> const AstNode* {
    Mark start = mark();
    const AstNode* f = identifier();
    if (!f) f = function_literal();
    if (!f) f = operator_identifier();
    if (!f) f = dataframe();
    if (!f) f = list();
    if (!f) f = bracket();
    if (!f) return nullptr;
    Nodes args;
    Span args_span;
    if (!arguments(args, args_span)) return rewind(start), nullptr;
    // Empty brackets call with no argument; they are not a projection.
    if (args.size() == 1 && args[0]->kind() == AstKind::DelayedArg) {
      // The span shrinks from the brackets to the empty slot. A call such as f[;] has two slots
      // and keeps both as DelayedArg.
      args_span = args[0]->span();
      args.clear();
    }
    return build_.call(f, args, args_span, span_from(start.pos));
  });
}

bool Grammar::indices(Nodes& out, Span& span) {
  return labelled(Label::indices, false, [&] {
    Mark start = mark();
    if (!eat_punc(shape_.call_open)) return false;
    separated([&] { return inline_expr(); }, shape_.separator, true, out);
    if (!eat_punc(shape_.call_close)) {
      out.clear();
      rewind(start);
      return false;
    }
    span = span_from(start.pos);
    // Empty brackets count as matched: the message is emitted and the rule still returns true, so
    // the assignment around it goes on.
    if (out.empty()) emit(span, "required at least one index for indices assignment");
    return true;
  });
}

const AstNode* Grammar::assignment() {
  if (!may_start(kind_is(TokenKind::Id))) return nullptr;
  return labelled(Label::assignment, true, [&]() -> const AstNode* {
    Mark start = mark();
    const AstNode* id = identifier();
    if (!id) return nullptr;
    Nodes index_nodes;
    Span index_span = range_span(pos_, pos_);
    Mark after_id = mark();
    if (!indices(index_nodes, index_span)) {
      rewind(after_id);
      index_span = range_span(pos_, pos_);
    }
    if (!eat_op(kColon)) return rewind(start), nullptr;
    // The value may itself be an assignment where inline_expr() admits one, so a: b: 1 nests to
    // the right.
    const AstNode* value = inline_expr();
    if (!value) return rewind(start), nullptr;
    return build_.assign(id, index_nodes, index_span, value, span_from(start.pos));
  });
}

const AstNode* Grammar::bracket() {
  if (!may_start(punc_is('('))) return nullptr;
  return quick_memoized(bracket_memo_, [&] { return bracket_rule(); });
}

const AstNode* Grammar::bracket_rule() {
  return labelled(Label::bracket, false, [&]() -> const AstNode* {
    Mark start = mark();
    if (!eat_punc('(')) return nullptr;
    const AstNode* inner = inline_expr();
    // A lone operator in brackets, such as (+), becomes an identifier node inside the Bracket.
    if (!inner) inner = operator_identifier();
    if (!inner || !eat_punc(')')) return rewind(start), nullptr;
    return build_.located(AstKind::Bracket, inner, span_from(start.pos));
  });
}

const AstNode* Grammar::parameter() {
  const AstNode* n = identifier();
  if (n) return n;
  // An operator is accepted here so that function_params() can name the mistake in a message once
  // the closing bracket is found, rather than fail to match.
  return labelled(Label::operator_, false, [&] { return operator_identifier(); });
}

bool Grammar::function_params(Nodes& out, Span& span) {
  return labelled(Label::function_params, false, [&] {
    Mark start = mark();
    if (!eat_punc(shape_.call_open)) return false;
    separated([&] { return parameter(); }, shape_.separator, true, out);
    if (!eat_punc(shape_.call_close)) {
      out.clear();
      rewind(start);
      return false;
    }
    span = span_from(start.pos);
    // Operator words are built-in functions and cannot be rebound.
    for (const AstNode* p : out)
      if (p->token().kind == TokenKind::Op) emit(p->span(), "built-in functions cannot be used as parameter name");
    return true;
  });
}

// Gives one slot more than there are semicolons: a;b; yields three, the last a Nil. The vector
// therefore holds at least one entry afterwards, which callers rely on to read slots[0].
void Grammar::statement_slots(Nodes& out) {
  auto slot = [&] {
    const AstNode* n = statement();
    out.push_back(n ? n : build_.empty(AstKind::Nil, range_span(pos_, pos_)));
  };
  slot();
  while (eat_punc(';')) slot();
}

// ---- queries ----

bool Grammar::where_clause(Nodes& out) {
  if (!eat_keyword(TokenKind::Where)) return false;
  // The keyword alone matches and leaves the vector empty. A comma with no condition after it is
  // given back.
  separated([&] { return inline_expr(); }, ',', false, out);
  return true;
}

const AstNode* Grammar::select_query() {
  Mark start = mark();
  const char* cmd = nullptr;
  const SpannedToken* t = peek();
  if (t && !stopped() && t->token.kind == TokenKind::Select) cmd = "Select";
  else if (t && !stopped() && t->token.kind == TokenKind::Update) cmd = "Update";
  if (!cmd) {
    // The keyword was tested by hand and not through eat_keyword(), so both candidates are
    // recorded as expected here.
    fail_here(Expect::token(TokenKind::Select, 0));
    fail_here(Expect::token(TokenKind::Update, 0));
    return nullptr;
  }
  ++pos_;
  Nodes op, by, where;
  separated([&] { return table_column(); }, ',', true, op);
  Mark before_by = mark();
  if (eat_keyword(TokenKind::By)) {
    separated([&] { return table_column(); }, ',', true, by);
  } else {
    rewind(before_by);
  }
  if (!eat_keyword(TokenKind::From)) return rewind(start), nullptr;
  const AstNode* from = inline_expr();
  if (!from) return rewind(start), nullptr;
  Mark before_where = mark();
  if (!where_clause(where)) rewind(before_where);
  const AstNode* limit = nullptr;
  Mark before_limit = mark();
  if (eat_keyword(TokenKind::Limit)) {
    limit = inline_expr();
    if (!limit) rewind(before_limit);
  }
  return build_.query(cmd, op, by, from, where, limit, span_from(start.pos));
}

const AstNode* Grammar::delete_rows_query() {
  Mark start = mark();
  // A from directly after delete means whole rows; with column names in between, this rule rewinds
  // and delete_columns_query() takes over.
  if (!eat_keyword(TokenKind::Delete) || !eat_keyword(TokenKind::From)) return rewind(start), nullptr;
  const AstNode* from = inline_expr();
  if (!from) return rewind(start), nullptr;
  Nodes where;
  Mark before_where = mark();
  if (!where_clause(where)) rewind(before_where);
  return build_.query("Delete", {}, {}, from, where, nullptr, span_from(start.pos));
}

const AstNode* Grammar::delete_columns_query() {
  Mark start = mark();
  if (!eat_keyword(TokenKind::Delete)) return nullptr;
  Nodes op;
  separated([&] { return table_column(); }, ',', true, op);
  if (!eat_keyword(TokenKind::From)) return rewind(start), nullptr;
  const AstNode* from = inline_expr();
  if (!from) return rewind(start), nullptr;
  // No where clause is read in this form, so one that follows stays unread for the caller.
  return build_.query("Delete", op, {}, from, {}, nullptr, span_from(start.pos));
}

const AstNode* Grammar::query() {
  if (!may_start([](const Token& t) {
        return t.kind == TokenKind::Select || t.kind == TokenKind::Update || t.kind == TokenKind::Delete;
      })) return nullptr;
  return labelled(Label::query, true, [&]() -> const AstNode* {
    const AstNode* n;
    if ((n = select_query())) return n;
    if ((n = delete_rows_query())) return n;
    return delete_columns_query();
  });
}

}  // namespace brumo
