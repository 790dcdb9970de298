/*
 * Converts a syntax tree into evaluation nodes by recursive descent. to_eval_node starts a
 * Lowering, whose node() counts the depth and dispatches on the kind; the function for that kind
 * converts its children through node(), nodes(), block() or name(). The first failure is passed
 * straight up as a located error, and the depth count is restored on the way. The well-formedness
 * walk ahead of the class serves the error reports, which may print a subtree only if all of it
 * can be read.
 */
#include "syntax/lower_node.h"

#include <string>
#include <utility>
#include <vector>

#include "syntax/ast_text.h"
#include "syntax/literal_conversion.h"
#include "syntax/located_errors.h"
#include "syntax/lower_tables.h"
#include "value/func.h"

namespace brumo {
namespace {

// Whether a whole subtree can be read, so that its debug text can be
// written; bounded like every walk of the tree.
bool subtree_well_formed(const AstNode& node, std::uint32_t depth = 1);

// The items are checked at the depth given, because the caller has already added the level for the
// list's parent.
bool list_well_formed(const AstList& list, std::uint32_t depth) {
  for (const AstNode* item : list)
    if (!subtree_well_formed(*item, depth)) return false;
  return true;
}

bool node_well_formed(const AstNode& node, std::uint32_t depth);

// A chain of Binary nodes is followed in a loop; the rest recurses.
bool subtree_well_formed(const AstNode& node, std::uint32_t depth) {
  // The explicit stack keeps a long operator chain from using call stack: in a sum of a thousand
  // terms, each term is checked at the same depth as the first.
  std::vector<const AstNode*> pending{&node};
  while (!pending.empty()) {
    const AstNode* n = pending.back();
    pending.pop_back();
    if (n->kind() != AstKind::Binary) {
      if (!node_well_formed(*n, depth)) return false;
      continue;
    }
    // The node must be well formed before its sides are read.
    if (!n->well_formed()) return false;
    // The right side is pushed first so that the left is popped, and checked, first.
    pending.push_back(&n->rhs());
    pending.push_back(&n->lhs());
  }
  return true;
}

// Depth starts at 1, so kMaxNesting levels pass and the next one fails. The node is tested before
// the switch because the cases below read its children without further checks.
bool node_well_formed(const AstNode& node, std::uint32_t depth) {
  if (depth > kMaxNesting || !node.well_formed()) return false;
  const std::uint32_t next = depth + 1;
  const auto both = [next](const AstNode& a, const AstNode& b) {
    return subtree_well_formed(a, next) && subtree_well_formed(b, next);
  };
  switch (node.kind()) {
    case AstKind::Block:
    case AstKind::IfElse:
    case AstKind::DataFrame:
    case AstKind::Matrix:
    case AstKind::Dict:
    case AstKind::List: return list_well_formed(node.items(), next);
    case AstKind::StatementError:
    case AstKind::Return:
    case AstKind::Raise:
    case AstKind::Bracket: return subtree_well_formed(node.inner(), next);
    case AstKind::Unary: return both(node.unary_op(), node.unary_rhs());
    case AstKind::Binary: return both(node.lhs(), node.rhs());
    case AstKind::While: return both(node.cond(), node.body());
    case AstKind::Pair: return both(node.pair_name(), node.pair_value());
    case AstKind::If: return both(node.cond(), node.then_block()) && subtree_well_formed(node.else_branch(), next);
    case AstKind::Try: return both(node.try_block(), node.err_id()) && subtree_well_formed(node.catch_block(), next);
    case AstKind::Assign:
      return subtree_well_formed(node.assign_id(), next) && list_well_formed(node.indices(), next) &&
             subtree_well_formed(node.assign_value(), next);
    case AstKind::Call: return subtree_well_formed(node.callee(), next) && list_well_formed(node.args(), next);
    case AstKind::Query:
      // The limit is the one optional child: a query without it is still well formed.
      return list_well_formed(node.query_op(), next) && list_well_formed(node.query_by(), next) &&
             subtree_well_formed(node.query_from(), next) && list_well_formed(node.query_where(), next) &&
             (!node.query_limit() || subtree_well_formed(*node.query_limit(), next));
    case AstKind::Fn: return list_well_formed(node.params(), next) && subtree_well_formed(node.body(), next);
    // Kinds not listed above, such as Lit, Id and Nil, count as having no children. A new kind
    // with children needs its own case, or its subtree goes unchecked.
    default: return true;
  }
}

// Query keywords, lowered, and their kinds.
struct QueryKeyword {
  std::string_view word;
  QueryKind kind;
};
// The words must be in lower case here, since query() compares them with the lowered command.
constexpr QueryKeyword kQueryKeywords[] = {
    {"select", QueryKind::Select},
    {"update", QueryKind::Update},
    {"delete", QueryKind::Delete},
};

// Changes ASCII letters only and ignores the locale, so "Select" becomes "select" and the bytes of
// other characters stay as they are.
std::string lowered(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

// Holds the state of one conversion. Every recursive path goes through node() or block(), the two
// places that raise and lower depth_.
class Lowering {
 public:
  explicit Lowering(const ParseContext& context) : context_(context) {}

  // The result is kept in a variable so that the count goes down again after a failure too; the
  // early returns in the functions below all end up here. With depth_ starting at 0, kMaxNesting
  // nested calls are allowed and the next is refused.
  Result<EvalNode> node(const AstNode& n) {
    if (depth_ >= kMaxNesting) return too_deep(n);
    ++depth_;
    Result<EvalNode> out = dispatch(n);
    --depth_;
    return out;
  }

 private:
  // A node that does not belong where it stands: a block where a value is
  // wanted, an Error node, a literal where a name is wanted, ...
  [[gnu::noinline]] BrumoErr unexpected(const AstNode& n) {
    // The debug text reads the whole subtree, so a malformed or too deeply nested one is shown by
    // its kind name only.
    const std::string shown = subtree_well_formed(n) ? ast_debug_text(n) : ast_kind_name(n.kind());
    return parser_error_at("Unexpected expression: " + shown, n.span(), context_);
  }

  // The report stands at the first node past the limit, not at the outermost expression, and does
  // not print the subtree.
  BrumoErr too_deep(const AstNode& n) {
    return parser_error_at("Unexpected expression: nested deeper than " + std::to_string(kMaxNesting) + " levels",
                           n.span(), context_);
  }

  SourcePos pos_at(std::size_t offset) const { return SourcePos{context_.source_id, offset}; }

  // Each kind converts in a function of its own, so that one level of
  // nesting costs only the frame of the kind at hand.
  Result<EvalNode> dispatch(const AstNode& n) {
    // The functions called below read the children of n without testing n again, so this check has
    // to come first.
    if (!n.well_formed()) return unexpected(n);
    switch (n.kind()) {
      case AstKind::Lit: return literal(n);
      case AstKind::Nil: return EvalNode::literal(OmbraObj::null());
      case AstKind::DelayedArg: return EvalNode(node::DelayedArg{});
      // A block is accepted only where block() asks for one; reaching it here means it stands
      // where a value is wanted.
      case AstKind::Block:
      case AstKind::Error: return unexpected(n);
      // These wrappers leave no node of their own, but going through node() still costs them a
      // level of nesting.
      case AstKind::StatementError:
      case AstKind::Bracket: return node(n.inner());
      case AstKind::Unary: return unary(n);
      case AstKind::Binary: return binary(n);
      case AstKind::Assign: return assign(n);
      case AstKind::Id: return id(n);
      case AstKind::Call: return call(n);
      case AstKind::If: return if_node(n);
      case AstKind::While: return while_node(n);
      case AstKind::IfElse: return if_else(n);
      case AstKind::Try: return try_node(n);
      case AstKind::Return: return wrapped<node::Return>(n);
      case AstKind::Raise: return wrapped<node::Raise>(n);
      case AstKind::DataFrame: return table(n);
      case AstKind::Matrix: return matrix(n);
      case AstKind::Dict: return dict(n);
      case AstKind::List: return list_literal(n);
      case AstKind::Pair: return pair(n);
      case AstKind::Query: return query(n);
      case AstKind::Fn: return function(n);
    }
    // Reached when the kind matches none of the cases, so that it ends in a report too.
    return unexpected(n);
  }

  // Keeps the order of the items. The first one that fails ends the loop, and those already
  // converted are dropped.
  Result<NodeList> nodes(const AstList& items) {
    NodeList out;
    out.reserve(items.size());
    for (const AstNode* item : items) {
      BRUMO_ASSIGN_OR_RETURN(auto converted, node(*item));
      out.push_back(std::move(converted));
    }
    return out;
  }

  // The statements of a Block body (of if, while, try, catch, functions).
  Result<NodeList> block(const AstNode& n) {
    // A block does not pass through node(), which would refuse it, so the checks for form and
    // depth are repeated here. Its statements therefore sit one level deeper than the node that
    // owns the block.
    if (n.kind() != AstKind::Block || !n.well_formed()) return unexpected(n);
    if (depth_ >= kMaxNesting) return too_deep(n);
    ++depth_;
    Result<NodeList> out = nodes(n.items());
    --depth_;
    return out;
  }

  // The text of an identifier node (an Id token, or an operator as a name).
  Result<std::string> name(const AstNode& n) {
    // Callers hand over child nodes that have not been through dispatch(), so the form is checked
    // here before the text is read.
    if (!n.well_formed()) return unexpected(n);
    if (auto text = n.id_name()) return std::move(*text);
    return unexpected(n);
  }

  // The value is made during conversion, so a literal that does not read fails here, even in a
  // branch that would not run.
  [[gnu::noinline]] Result<EvalNode> literal(const AstNode& n) {
    BRUMO_ASSIGN_OR_RETURN(auto value, literal_to_obj(n.token(), n.span(), context_));
    return EvalNode::literal(std::move(value));
  }

  [[gnu::noinline]] Result<EvalNode> id(const AstNode& n) {
    BRUMO_ASSIGN_OR_RETURN(auto text, name(n));
    return EvalNode(node::Id{pos_at(n.token_span().start), std::move(text)});
  }

  // The operator is a child node and converts like any expression, unlike the operator of
  // binary(), which is a token.
  [[gnu::noinline]] Result<EvalNode> unary(const AstNode& n) {
    BRUMO_ASSIGN_OR_RETURN(auto op, node(n.unary_op()));
    BRUMO_ASSIGN_OR_RETURN(auto exp, node(n.unary_rhs()));
    return EvalNode(node::UnaryExp{std::move(op), std::move(exp)});
  }

  // A chain of operators converts in a loop (sides in source order, left
  // first), so that its length costs no depth; the operands recurse.
  [[gnu::noinline]] Result<EvalNode> binary(const AstNode& top) {
    struct Task {
      const AstNode* node;
      bool sides_done;
    };
    // For (a + b) + c the tasks run as a, b, the inner sum, c, the outer sum. After a and b, done
    // holds two nodes; the inner sum replaces them with one, c adds the second, and the outer sum
    // leaves one.
    std::vector<Task> tasks{{&top, false}};
    NodeList done;
    while (!tasks.empty()) {
      const Task task = tasks.back();
      tasks.pop_back();
      const AstNode& n = *task.node;
      // Anything but a well-formed Binary goes to node(), which converts an operand or reports a
      // malformed node.
      if (n.kind() != AstKind::Binary || !n.well_formed()) {
        BRUMO_ASSIGN_OR_RETURN(auto converted, node(n));
        done.push_back(std::move(converted));
        continue;
      }
      if (!task.sides_done) {
        // The token's text becomes the operator's name below, so a token without text is refused,
        // before either side converts.
        if (!kind_has_text(n.token().kind)) return unexpected(n);
        // The stack runs backwards: the left side is popped first, then the right, then this node
        // again with both sides done.
        tasks.push_back(Task{&n, true});
        tasks.push_back(Task{&n.rhs(), false});
        tasks.push_back(Task{&n.lhs(), false});
        continue;
      }
      // The right side was converted last, so it is on top; taking the left first would swap the
      // operands.
      EvalNode rhs = std::move(done.back());
      done.pop_back();
      EvalNode lhs = std::move(done.back());
      done.pop_back();
      EvalNode op(node::Id{pos_at(n.token_span().start), n.token().text});
      done.push_back(EvalNode(node::BinaryExp{std::move(op), std::move(lhs), std::move(rhs)}));
    }
    // Each operator takes two results and puts back one, so exactly one is left, the node for the
    // whole chain.
    return std::move(done.back());
  }

  [[gnu::noinline]] Result<EvalNode> assign(const AstNode& n) {
    // Without indices the target is a plain name. With them, the indices convert before the target
    // and the value, so an error in an index is the one reported.
    if (n.indices().empty()) {
      BRUMO_ASSIGN_OR_RETURN(auto target, name(n.assign_id()));
      BRUMO_ASSIGN_OR_RETURN(auto exp, node(n.assign_value()));
      return EvalNode(node::AssignmentExp{std::move(target), std::move(exp)});
    }
    BRUMO_ASSIGN_OR_RETURN(auto indices, nodes(n.indices()));
    BRUMO_ASSIGN_OR_RETURN(auto target, name(n.assign_id()));
    BRUMO_ASSIGN_OR_RETURN(auto exp, node(n.assign_value()));
    return EvalNode(node::IndexAssignmentExp{std::move(target), std::move(indices), std::move(exp)});
  }

  // The call's position is the start of its whole span, and the language of the context is stored
  // with it.
  [[gnu::noinline]] Result<EvalNode> call(const AstNode& n) {
    BRUMO_ASSIGN_OR_RETURN(auto f, node(n.callee()));
    BRUMO_ASSIGN_OR_RETURN(auto args, nodes(n.args()));
    return EvalNode(node::FnCall{context_.lang, pos_at(n.span().start), std::move(f), std::move(args)});
  }

  // A brumo else block arrives as an if whose condition is the literal 1b:
  // it converts like any other if, and always runs its block.
  [[gnu::noinline]] Result<EvalNode> if_node(const AstNode& n) {
    BRUMO_ASSIGN_OR_RETURN(auto cond, node(n.cond()));
    BRUMO_ASSIGN_OR_RETURN(auto then, block(n.then_block()));
    // Unlike the then part, the else part is a single node: Nil becomes a null literal, an If
    // converts as a nested if, and a bare Block is refused.
    BRUMO_ASSIGN_OR_RETURN(auto else_nodes, node(n.else_branch()));
    return EvalNode(node::If{std::move(cond), std::move(then), std::move(else_nodes)});
  }

  [[gnu::noinline]] Result<EvalNode> while_node(const AstNode& n) {
    BRUMO_ASSIGN_OR_RETURN(auto cond, node(n.cond()));
    BRUMO_ASSIGN_OR_RETURN(auto body, block(n.body()));
    return EvalNode(node::While{std::move(cond), std::move(body)});
  }

  [[gnu::noinline]] Result<EvalNode> if_else(const AstNode& n) {
    BRUMO_ASSIGN_OR_RETURN(auto items, nodes(n.items()));
    return EvalNode(node::IfElse{std::move(items)});
  }

  // The error name must be an identifier, because it is kept as text and not as a node to
  // evaluate.
  [[gnu::noinline]] Result<EvalNode> try_node(const AstNode& n) {
    BRUMO_ASSIGN_OR_RETURN(auto tries, block(n.try_block()));
    BRUMO_ASSIGN_OR_RETURN(auto err_id, name(n.err_id()));
    BRUMO_ASSIGN_OR_RETURN(auto catches, block(n.catch_block()));
    return EvalNode(node::Try{std::move(tries), std::move(err_id), std::move(catches)});
  }

  // Return and Raise differ only in the node type that holds the converted expression.
  template <typename Wrapper>
  [[gnu::noinline]] Result<EvalNode> wrapped(const AstNode& n) {
    BRUMO_ASSIGN_OR_RETURN(auto exp, node(n.inner()));
    return EvalNode(Wrapper{std::move(exp)});
  }

  // The items convert first, since only then is it known which of them are literal vectors. A Pair
  // becomes a ColExp, so a table with one is left to the evaluator.
  [[gnu::noinline]] Result<EvalNode> table(const AstNode& n) {
    BRUMO_ASSIGN_OR_RETURN(auto items, nodes(n.items()));
    return lower_table_literal(std::move(items), n.span(), context_);
  }

  [[gnu::noinline]] Result<EvalNode> matrix(const AstNode& n) {
    BRUMO_ASSIGN_OR_RETURN(auto items, nodes(n.items()));
    return lower_matrix_literal(std::move(items), n.span(), context_);
  }

  // Keys and values are two parallel lists: the key at index i belongs to the value at index i, so
  // both must grow together.
  [[gnu::noinline]] Result<EvalNode> dict(const AstNode& n) {
    node::Dict out;
    out.keys.reserve(n.items().size());
    out.values.reserve(n.items().size());
    for (const AstNode* item : n.items()) {
      // The pair is taken apart here without going through node(), so its kind and form have to be
      // checked first.
      if (item->kind() != AstKind::Pair || !item->well_formed()) return unexpected(*item);
      // Duplicate keys stay as written.
      BRUMO_ASSIGN_OR_RETURN(auto key, name(item->pair_name()));
      out.keys.push_back(std::move(key));
      BRUMO_ASSIGN_OR_RETURN(auto value, node(item->pair_value()));
      out.values.push_back(std::move(value));
    }
    return EvalNode(std::move(out));
  }

  [[gnu::noinline]] Result<EvalNode> list_literal(const AstNode& n) {
    // An empty list has nothing to evaluate and becomes a value at once; a list with items stays a
    // node, even if all of them are literals.
    if (n.items().empty()) return EvalNode::literal(OmbraObj::list({}));
    BRUMO_ASSIGN_OR_RETURN(auto items, nodes(n.items()));
    return EvalNode(node::List{std::move(items)});
  }

  [[gnu::noinline]] Result<EvalNode> pair(const AstNode& n) {
    BRUMO_ASSIGN_OR_RETURN(auto column, name(n.pair_name()));
    BRUMO_ASSIGN_OR_RETURN(auto exp, node(n.pair_value()));
    return EvalNode(node::ColExp{std::move(column), std::move(exp)});
  }

  [[gnu::noinline]] Result<EvalNode> query(const AstNode& n) {
    BRUMO_ASSIGN_OR_RETURN(auto op_exp, nodes(n.query_op()));
    BRUMO_ASSIGN_OR_RETURN(auto by_exp, nodes(n.query_by()));
    BRUMO_ASSIGN_OR_RETURN(auto from_exp, node(n.query_from()));
    BRUMO_ASSIGN_OR_RETURN(auto where_exp, nodes(n.query_where()));
    // Stays empty when the query has no limit, which keeps that case apart from a limit that is a
    // null literal.
    std::optional<Box<EvalNode>> limited_exp;
    if (const AstNode* limit = n.query_limit()) {
      BRUMO_ASSIGN_OR_RETURN(auto converted, node(*limit));
      limited_exp.emplace(std::move(converted));
    }
    // The command is matched without regard to ASCII case. It is looked at last, so an error
    // inside a clause is reported before an unknown command.
    const std::string cmd = lowered(n.query_cmd());
    for (const auto& keyword : kQueryKeywords)
      if (cmd == keyword.word)
        return EvalNode(node::Query{keyword.kind, std::move(op_exp), std::move(by_exp), std::move(from_exp),
                                    std::move(where_exp), std::move(limited_exp)});
    return parser_error_at("Unexpected query command: " + std::string(n.query_cmd()), n.span(), context_);
  }

  // Parameters must be plain names. The body converts now, so an error in it is reported even if
  // the function is never called.
  [[gnu::noinline]] Result<EvalNode> function(const AstNode& n) {
    std::vector<std::string> params;
    params.reserve(n.params().size());
    for (const AstNode* param : n.params()) {
      BRUMO_ASSIGN_OR_RETURN(auto param_name, name(*param));
      params.push_back(std::move(param_name));
    }
    BRUMO_ASSIGN_OR_RETURN(auto body, block(n.body()));
    // The function's text is its literal exactly as written.
    const Span span = n.span();
    // Both tests guard the substr below: a start after the end would make the length wrap, and an
    // end past the source would cut the text short or throw. A span from 10 to 25 gives 15 bytes.
    if (span.start > span.end || span.end > context_.source.size()) return unexpected(n);
    std::string text(context_.source.substr(span.start, span.end - span.start));
    // The source id and the start offset go along with the text, which ties the function to its
    // place in the source.
    Func func = Func::new_user(std::move(text), std::move(params), std::move(body), context_.source_id, span.start,
                               context_.lang);
    return EvalNode::literal(OmbraObj::fn(std::move(func)));
  }

  // Held by reference, so the context must outlive the conversion.
  const ParseContext& context_;
  // The number of node() and block() calls now open; a chain handled in the loop of binary() adds
  // nothing to it.
  std::uint32_t depth_ = 0;
};

}  // namespace

Result<EvalNode> to_eval_node(const AstNode& node, const ParseContext& context) {
  return Lowering(context).node(node);
}

}  // namespace brumo
