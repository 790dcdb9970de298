/*
 * Turns a syntax tree into two texts, a structural one with spans and a shorter one without them.
 * In each form an entry function (debug, compact) hands a Binary node to write_chain and any other
 * node to its _node function, which writes the text of that kind and calls the entry again for the
 * children. write_chain keeps its waiting work in a vector, so a long operator chain costs no call
 * depth, while the other kinds recurse as deep as the tree nests. Output is appended to one string
 * passed down by reference, so call order is text order. Nodes are read without a well_formed
 * check, so the caller must pass a tree whose nodes have the children their kinds need.
 */
#include "syntax/ast_text.h"

#include <utility>
#include <vector>

namespace brumo {

namespace {

std::string span_text(Span s) { return std::to_string(s.start) + ".." + std::to_string(s.end); }

// ---- debug text ----

void debug(std::string& out, const AstNode& n);

// Leaves out the list's own span: Block and Call add it beside the brackets, while Assign and
// Query print the list alone. An empty list gives "[]".
void debug_list(std::string& out, const AstList& list) {
  out += '[';
  for (std::size_t i = 0; i < list.size(); ++i) {
    if (i) out += ", ";
    debug(out, *list[i]);
  }
  out += ']';
}

void debug_spanned_token(std::string& out, const Token& t, Span s) {
  out += '(' + token_debug(t) + ", " + span_text(s) + ')';
}

// The span is passed in rather than read from inner, because a Pair keeps the span of its value
// apart from the value node.
void debug_located(std::string& out, const AstNode& inner, Span s) {
  out += '(';
  debug(out, inner);
  out += ", " + span_text(s) + ')';
}

// The first field opens the brace that a closing " }" must match, so exactly one field of a node
// passes first = true, and it has to be the one written first.
void field(std::string& out, const char* name, bool first = false) {
  out += first ? " { " : ", ";
  out += name;
  out += ": ";
}

// Text pieces and nodes still to write, last first: a chain of Binary
// nodes is written in a loop, whatever its length.
struct TextTask {
  // Null marks a text piece. For a node the text stays empty and is not read.
  const AstNode* node;
  std::string text;
};

// Writes the chain under top in source order. A Binary node that sits below another kind, such as
// inside a Bracket, is reached through write_other, which starts a new write_chain with its own
// stack, so only such nesting uses call depth.
template <class WriteOther, class OpenBinary>
void write_chain(std::string& out, const AstNode& top, WriteOther write_other, OpenBinary open_binary) {
  std::vector<TextTask> tasks;
  tasks.push_back(TextTask{&top, {}});
  while (!tasks.empty()) {
    // Moved out before pop_back destroys the element; the pushes below may also reallocate the
    // vector.
    TextTask task = std::move(tasks.back());
    tasks.pop_back();
    if (task.node == nullptr) {
      out += task.text;
      continue;
    }
    // Refers to the node in the tree, not into tasks, so the pushes below cannot leave it
    // dangling.
    const AstNode& n = *task.node;
    if (n.kind() != AstKind::Binary) {
      write_other(out, n);
      continue;
    }
    // open_binary writes the head and gives the text between the sides
    // and the closing text.
    auto [middle, close] = open_binary(out, n);
    // Pushed in reverse, because the last task is taken first: left side, middle, right side,
    // close. For (1 + 2) * 3 in compact form the outer head is written, then the inner head, 1, "
    // + ", 2, ")", and only then the outer " * ", 3 and ")".
    tasks.push_back(TextTask{nullptr, std::move(close)});
    tasks.push_back(TextTask{&n.rhs(), {}});
    tasks.push_back(TextTask{nullptr, std::move(middle)});
    tasks.push_back(TextTask{&n.lhs(), {}});
  }
}

void debug_node(std::string& out, const AstNode& n);

void debug(std::string& out, const AstNode& n) {
  if (n.kind() != AstKind::Binary) return debug_node(out, n);
  write_chain(out, n, debug_node, [](std::string& o, const AstNode& b) {
    o += ast_kind_name(b.kind());
    field(o, "span", true), o += span_text(b.span());
    field(o, "lhs");
    // Built aside instead of in o, since the whole left side has to be written before the
    // operator.
    std::string middle;
    field(middle, "op"), debug_spanned_token(middle, b.token(), b.token_span());
    field(middle, "rhs");
    return std::pair<std::string, std::string>(std::move(middle), " }");
  });
}

// Kinds in tuple form return from their case; kinds with named fields break and share the closing
// brace at the end. A Binary node must come through debug, or that brace would close nothing.
void debug_node(std::string& out, const AstNode& n) {
  out += ast_kind_name(n.kind());
  switch (n.kind()) {
    case AstKind::Lit:
    case AstKind::Id:
      out += '(';
      debug_spanned_token(out, n.token(), n.token_span());
      out += ')';
      return;
    case AstKind::Nil:
    case AstKind::DelayedArg:
    case AstKind::Error: out += '(' + span_text(n.span()) + ')'; return;
    case AstKind::Block:
    case AstKind::IfElse:
    case AstKind::DataFrame:
    case AstKind::Matrix:
    case AstKind::Dict:
    case AstKind::List:
      // The doubled parentheses hold the list and its span as one pair, as in Block(([...],
      // 0..7)).
      out += "((";
      debug_list(out, n.items());
      out += ", " + span_text(n.items().span) + "))";
      return;
    case AstKind::StatementError:
    case AstKind::Return:
    case AstKind::Raise:
    case AstKind::Bracket:
      out += '(';
      debug_located(out, n.inner(), n.span());
      out += ')';
      return;
    case AstKind::Unary:
      field(out, "span", true), out += span_text(n.span());
      field(out, "op"), debug(out, n.unary_op());
      field(out, "rhs"), debug(out, n.unary_rhs());
      break;
    case AstKind::Binary: break;  // written by debug
    case AstKind::Assign:
      field(out, "span", true), out += span_text(n.span());
      field(out, "id"), debug(out, n.assign_id());
      field(out, "indices"), debug_list(out, n.indices());
      field(out, "value"), debug(out, n.assign_value());
      break;
    case AstKind::Call:
      field(out, "span", true), out += span_text(n.span());
      field(out, "f"), debug(out, n.callee());
      field(out, "args"), out += '(', debug_list(out, n.args()), out += ", " + span_text(n.args().span) + ')';
      break;
    case AstKind::If:
      field(out, "span", true), out += span_text(n.span());
      field(out, "cond"), debug(out, n.cond());
      field(out, "then"), debug(out, n.then_block());
      field(out, "else_"), debug(out, n.else_branch());
      break;
    case AstKind::While:
      field(out, "span", true), out += span_text(n.span());
      field(out, "cond"), debug(out, n.cond());
      field(out, "body"), debug(out, n.body());
      break;
    case AstKind::Try:
      field(out, "span", true), out += span_text(n.span());
      field(out, "try_"), debug(out, n.try_block());
      field(out, "err_id"), debug(out, n.err_id());
      field(out, "catch"), debug(out, n.catch_block());
      break;
    case AstKind::Pair:
      // A Pair prints no span of its own, so its name is the field that opens the brace.
      field(out, "name", true), debug(out, n.pair_name());
      field(out, "value"), debug_located(out, n.pair_value(), n.pair_value_span());
      break;
    case AstKind::Query:
      field(out, "span", true), out += span_text(n.span());
      field(out, "cmd"), append_quoted_debug(out, n.query_cmd());
      field(out, "op"), debug_list(out, n.query_op());
      field(out, "by"), debug_list(out, n.query_by());
      field(out, "from"), debug(out, n.query_from());
      field(out, "where_"), debug_list(out, n.query_where());
      field(out, "limit");
      // A null limit means the query has none, so it must be tested before it is dereferenced.
      if (n.query_limit()) out += "Some(", debug(out, *n.query_limit()), out += ')';
      else out += "None";
      break;
    case AstKind::Fn:
      field(out, "span", true), out += span_text(n.span());
      field(out, "params"), debug_list(out, n.params());
      field(out, "body"), debug(out, n.body());
      break;
  }
  out += " }";
}

// ---- compact text ----

void compact(std::string& out, const AstNode& n);

// The space goes before each item, so an empty list adds nothing and a call without arguments
// reads (Call f).
void compact_items(std::string& out, const AstList& list) {
  for (const AstNode* item : list) {
    out += ' ';
    compact(out, *item);
  }
}

// The brackets stay even when the list is empty, so a function without parameters still shows
// "[]".
void compact_bracketed(std::string& out, const AstList& list) {
  out += '[';
  for (std::size_t i = 0; i < list.size(); ++i) {
    if (i) out += ' ';
    compact(out, *list[i]);
  }
  out += ']';
}

// Adds no space after the kind name, so that an empty Block reads (Block). The matching ")" comes
// from the end of compact_node, or from the closing text of write_chain for a Binary node.
void open(std::string& out, const AstNode& n) {
  out += '(';
  out += ast_kind_name(n.kind());
}

void compact_node(std::string& out, const AstNode& n);

void compact(std::string& out, const AstNode& n) {
  if (n.kind() != AstKind::Binary) return compact_node(out, n);
  write_chain(out, n, compact_node, [](std::string& o, const AstNode& b) {
    open(o, b), o += ' ';
    return std::pair<std::string, std::string>(' ' + b.token().text + ' ', ")");
  });
}

void compact_node(std::string& out, const AstNode& n) {
  switch (n.kind()) {
    case AstKind::Lit:
      // The quotes keep a string "a", a column 'a' and a name a apart, which would otherwise all
      // read the same.
      if (n.token().kind == TokenKind::Str) out += '"' + n.token().text + '"';
      else if (n.token().kind == TokenKind::Column) out += '\'' + n.token().text + '\'';
      else out += n.token().text;
      return;
    case AstKind::Id: out += n.token().text; return;
    case AstKind::Nil:
    case AstKind::DelayedArg:
    case AstKind::Error: out += ast_kind_name(n.kind()); return;
    case AstKind::Block:
    case AstKind::IfElse:
    case AstKind::DataFrame:
    case AstKind::Matrix:
    case AstKind::Dict:
    case AstKind::List: open(out, n), compact_items(out, n.items()); break;
    case AstKind::StatementError:
    case AstKind::Return:
    case AstKind::Raise:
    case AstKind::Bracket: open(out, n), out += ' ', compact(out, n.inner()); break;
    case AstKind::Unary:
      open(out, n), out += ' ', compact(out, n.unary_op()), out += ' ', compact(out, n.unary_rhs());
      break;
    case AstKind::Binary: break;  // written by compact
    case AstKind::Assign:
      open(out, n), out += ' ', compact(out, n.assign_id());
      // Plain and indexed assignment differ only here: (Assign x 1) against (Assign x [2] 1).
      if (!n.indices().empty()) out += ' ', compact_bracketed(out, n.indices());
      out += ' ', compact(out, n.assign_value());
      break;
    case AstKind::Call: open(out, n), out += ' ', compact(out, n.callee()), compact_items(out, n.args()); break;
    case AstKind::If:
      open(out, n), out += ' ', compact(out, n.cond()), out += ' ', compact(out, n.then_block());
      out += ' ', compact(out, n.else_branch());
      break;
    case AstKind::While: open(out, n), out += ' ', compact(out, n.cond()), out += ' ', compact(out, n.body()); break;
    case AstKind::Try:
      open(out, n), out += ' ', compact(out, n.try_block()), out += ' ', compact(out, n.err_id());
      out += ' ', compact(out, n.catch_block());
      break;
    case AstKind::Pair:
      open(out, n), out += ' ', compact(out, n.pair_name()), out += ' ', compact(out, n.pair_value());
      break;
    case AstKind::Query:
      open(out, n), out += ' ', out += n.query_cmd(), out += ' ', compact_bracketed(out, n.query_op());
      // Empty "by" and "where" lists are dropped with their words, but the op list before them is
      // always shown, as in (Query Select [] from t).
      if (!n.query_by().empty()) out += " by ", compact_bracketed(out, n.query_by());
      out += " from ", compact(out, n.query_from());
      if (!n.query_where().empty()) out += " where ", compact_bracketed(out, n.query_where());
      if (n.query_limit()) out += " limit ", compact(out, *n.query_limit());
      break;
    case AstKind::Fn:
      open(out, n), out += ' ', compact_bracketed(out, n.params()), out += ' ', compact(out, n.body());
      break;
  }
  out += ')';
}

}  // namespace

std::string ast_debug_text(const AstNode& node) {
  std::string out;
  debug(out, node);
  return out;
}

std::string ast_compact_text(const AstNode& node) {
  std::string out;
  compact(out, node);
  return out;
}

}  // namespace brumo
