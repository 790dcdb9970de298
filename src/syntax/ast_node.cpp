/*
 * Creates, checks and compares syntax tree nodes that live in their tree's arena. The builder
 * fills a node's general slots (three children, three lists, a token) and ends with finish, which
 * derives the depth from the children, so children are built first and slots are set before
 * finish. A slot's meaning depends on the kind; well_formed, the builder methods and node_equal
 * each rely on that mapping and must change together. Nodes point to tokens instead of copying
 * them, so the tokens must outlive them.
 */
#include "syntax/ast_node.h"

#include <algorithm>
#include <cstring>
#include <functional>
#include <new>
#include <type_traits>

#include "syntax/node_builder.h"

namespace brumo {

// A std::string or std::vector member would fail this check, and rightly so: its destructor would
// not run.
static_assert(std::is_trivially_destructible_v<AstNode>, "nodes are released with their arena, never one by one");

namespace {

// Indexed by the numeric value of AstKind, so the entries must stay in the enumerators' order.
constexpr const char* kAstKindNames[] = {
    "Lit",    "Nil",    "DelayedArg", "Block",   "StatementError", "Error",  "Unary", "Binary", "Assign",
    "Id",     "Call",   "If",         "While",   "IfElse",         "Try",    "Return", "Raise", "Bracket",
    "DataFrame", "Matrix", "Dict",    "List",    "Pair",           "Query",  "Fn",
};

}  // namespace

const char* ast_kind_name(AstKind kind) {
  const auto i = static_cast<unsigned>(kind);
  return i < sizeof(kAstKindNames) / sizeof(kAstKindNames[0]) ? kAstKindNames[i] : "Error";
}

std::optional<std::string> AstNode::id_name() const {
  // An Id whose token kind carries no text also has no name.
  if (kind_ != AstKind::Id || token_ == nullptr || !kind_has_text(token_->kind)) return std::nullopt;
  return token_->text;
}

namespace {

bool list_present(const AstList& list) {
  // An empty list needs no array, which agrees with make_list: it allocates none for zero items.
  if (list.count == 0) return true;
  if (list.items == nullptr) return false;
  for (const AstNode* item : list)
    if (item == nullptr) return false;
  return true;
}

}  // namespace

// Looks at this node's own slots and does not descend, so checking a whole tree means calling it
// on each node. Slots that may be null are left out of the test.
bool AstNode::well_formed() const {
  switch (kind_) {
    case AstKind::Lit:
    case AstKind::Id: return token_ != nullptr;
    case AstKind::Nil:
    case AstKind::DelayedArg:
    case AstKind::Error: return true;
    case AstKind::Block:
    case AstKind::IfElse:
    case AstKind::DataFrame:
    case AstKind::Matrix:
    case AstKind::Dict:
    case AstKind::List: return list_present(list_);
    case AstKind::StatementError:
    case AstKind::Return:
    case AstKind::Raise:
    case AstKind::Bracket: return a_ != nullptr;
    case AstKind::Unary:
    case AstKind::While:
    case AstKind::Pair: return a_ != nullptr && b_ != nullptr;
    case AstKind::Binary: return a_ != nullptr && b_ != nullptr && token_ != nullptr;
    case AstKind::Assign: return a_ != nullptr && b_ != nullptr && list_present(list_);
    case AstKind::Call: return a_ != nullptr && list_present(list_);
    case AstKind::If:
    case AstKind::Try: return a_ != nullptr && b_ != nullptr && c_ != nullptr;
    case AstKind::Query:
      // The limit in b_ is optional and therefore not tested.
      return a_ != nullptr && cmd_ != nullptr && list_present(list_) && list_present(list2_) && list_present(list3_);
    // The body sits in b_, as it does for While, which lets body() serve both kinds.
    case AstKind::Fn: return b_ != nullptr && list_present(list_);
  }
  return false;
}

// Takes over the tokens so that leaves can point into the tree's own array. That array must not be
// resized once nodes exist, or their token pointers would dangle.
SyntaxTree::SyntaxTree(Syntax syntax, std::vector<SpannedToken> tokens, std::size_t source_length)
    : syntax_(syntax), tokens_(std::move(tokens)), source_length_(source_length) {}

// ---- NodeBuilder ----

AstNode* NodeBuilder::make(AstKind kind, Span span) {
  // The node is constructed in arena memory and must not be deleted on its own. It is still
  // unfinished on return: its depth is not yet derived from children.
  void* memory = tree_.arena_.allocate(sizeof(AstNode), alignof(AstNode));
  auto* node = new (memory) AstNode();
  node->kind_ = kind;
  node->span_ = span;
  return node;
}

// Copies the pointers into the arena, so the caller may reuse or destroy its vector afterwards;
// the nodes pointed to are shared.
AstList NodeBuilder::make_list(const Nodes& items, Span span) {
  AstList list;
  list.span = span;
  list.count = static_cast<std::uint32_t>(items.size());
  if (!items.empty()) {
    void* memory = tree_.arena_.allocate(items.size() * sizeof(const AstNode*), alignof(const AstNode*));
    std::memcpy(memory, items.data(), items.size() * sizeof(const AstNode*));
    list.items = static_cast<const AstNode* const*>(memory);
  }
  return list;
}

// A leaf has nothing below it and gets depth 1. For a + b the depth is max(1, 1) = 1, and a
// Bracket around that gets 2. Child slots may be null, but list items are read without a test, so
// lists handed to the builder must hold no null.
const AstNode* NodeBuilder::finish(AstNode* node) {
  std::uint32_t below = 0;
  for (const AstNode* child : {node->a_, node->b_, node->c_})
    if (child) below = std::max(below, child->depth_);
  for (const AstList* list : {&node->list_, &node->list2_, &node->list3_})
    for (const AstNode* child : *list) below = std::max(below, child->depth_);
  // An operator chain is flat however long it runs: only brackets, blocks
  // and function literals nest.
  node->depth_ = node->kind_ == AstKind::Binary ? std::max<std::uint32_t>(below, 1) : below + 1;
  // The first node to pass the limit is remembered, as an empty span at its start, and later ones
  // do not replace it. Building continues, so whoever drives the builder has to look at too_deep_.
  if (node->depth_ > kMaxNesting && !too_deep_) too_deep_ = Span{node->span_.start, node->span_.start};
  return node;
}

const AstNode* NodeBuilder::token_node(AstKind kind, const Token* token, Span span) {
  AstNode* n = make(kind, span);
  n->token_ = token;
  n->token_span_ = span;
  return finish(n);
}

// Keeps one leaf per source token, so asking again for the same token returns the same node. The
// kind of the first request sticks: a token must be asked for with one kind throughout.
const AstNode* NodeBuilder::source_leaf(std::vector<const AstNode*>& leaves, AstKind kind, const SpannedToken& t) {
  const std::vector<SpannedToken>& tokens = tree_.tokens_;
  // Tokens from elsewhere (tests build trees by hand) get a leaf of their own.
  std::less<const SpannedToken*> before;
  // The token may lie outside the array, and the built-in < gives no dependable order for
  // unrelated pointers; std::less does.
  if (tokens.empty() || before(&t, tokens.data()) || !before(&t, tokens.data() + tokens.size()))
    return token_node(kind, &t.token, t.span);
  // The cache is sized on first use and runs parallel to the tokens.
  if (leaves.empty()) leaves.resize(tokens.size(), nullptr);
  // The range test above makes this subtraction valid. The slot is taken by reference so that a
  // newly made leaf is stored in the cache.
  const AstNode*& leaf = leaves[static_cast<std::size_t>(&t - tokens.data())];
  if (!leaf) leaf = token_node(kind, &t.token, t.span);
  return leaf;
}

const AstNode* NodeBuilder::empty(AstKind kind, Span span) { return finish(make(kind, span)); }

const AstNode* NodeBuilder::list(AstKind kind, const Nodes& items, Span span) {
  AstNode* n = make(kind, span);
  n->list_ = make_list(items, span);
  return finish(n);
}

// Shared by the kinds that hold a single child, such as Return, Raise and Bracket.
const AstNode* NodeBuilder::located(AstKind kind, const AstNode* inner, Span span) {
  AstNode* n = make(kind, span);
  n->a_ = inner;
  return finish(n);
}

// The operator is a node here, with its own span, whereas a binary node stores its operator as a
// token.
const AstNode* NodeBuilder::unary(const AstNode* op, const AstNode* rhs, Span span) {
  AstNode* n = make(AstKind::Unary, span);
  n->a_ = op;
  n->b_ = rhs;
  return finish(n);
}

const AstNode* NodeBuilder::binary(const AstNode* lhs, const SpannedToken& op, const AstNode* rhs, Span span) {
  AstNode* n = make(AstKind::Binary, span);
  n->a_ = lhs;
  n->b_ = rhs;
  // This points into the caller's SpannedToken, which therefore has to live as long as the tree.
  n->token_ = &op.token;
  n->token_span_ = op.span;
  return finish(n);
}

// Plain assignment has an empty index list; its span is still kept and takes part in comparison.
const AstNode* NodeBuilder::assign(const AstNode* id, const Nodes& indices, Span indices_span, const AstNode* value,
                                   Span span) {
  AstNode* n = make(AstKind::Assign, span);
  n->a_ = id;
  n->b_ = value;
  n->list_ = make_list(indices, indices_span);
  return finish(n);
}

const AstNode* NodeBuilder::call(const AstNode* f, const Nodes& args, Span args_span, Span span) {
  AstNode* n = make(AstKind::Call, span);
  n->a_ = f;
  n->list_ = make_list(args, args_span);
  return finish(n);
}

const AstNode* NodeBuilder::if_node(const AstNode* cond, const AstNode* then, const AstNode* else_, Span span) {
  AstNode* n = make(AstKind::If, span);
  n->a_ = cond;
  n->b_ = then;
  n->c_ = else_;
  return finish(n);
}

const AstNode* NodeBuilder::while_node(const AstNode* cond, const AstNode* body, Span span) {
  AstNode* n = make(AstKind::While, span);
  n->a_ = cond;
  n->b_ = body;
  return finish(n);
}

const AstNode* NodeBuilder::try_node(const AstNode* try_, const AstNode* err_id, const AstNode* catch_, Span span) {
  AstNode* n = make(AstKind::Try, span);
  n->a_ = try_;
  n->b_ = err_id;
  n->c_ = catch_;
  return finish(n);
}

// The span runs from the name's start to the value's end: a name at 4 to 6 and a value at 8 to 11
// give 4 to 11.
const AstNode* NodeBuilder::pair(const AstNode* name, const AstNode* value, Span value_span) {
  AstNode* n = make(AstKind::Pair, Span{name->span().start, value_span.end});
  n->a_ = name;
  n->b_ = value;
  // A pair has no token, so token_span_ is free to hold the value's span.
  n->token_span_ = value_span;
  return finish(n);
}

// The text of cmd is not copied, so it must outlive the tree, as a string literal does. The three
// lists carry the whole query's span, and a null limit means none was given.
const AstNode* NodeBuilder::query(const char* cmd, const Nodes& op, const Nodes& by, const AstNode* from,
                                  const Nodes& where, const AstNode* limit, Span span) {
  AstNode* n = make(AstKind::Query, span);
  n->cmd_ = cmd;
  n->list_ = make_list(op, span);
  n->list2_ = make_list(by, span);
  n->list3_ = make_list(where, span);
  n->a_ = from;
  n->b_ = limit;
  return finish(n);
}

const AstNode* NodeBuilder::fn(const Nodes& params, Span params_span, const AstNode* body, Span span) {
  AstNode* n = make(AstKind::Fn, span);
  n->list_ = make_list(params, params_span);
  n->b_ = body;
  return finish(n);
}

// Gives a token absent from the source a home in the tree. Nodes keep the returned address, so
// made_tokens_ must be a container whose push_back leaves earlier elements in place.
const Token* NodeBuilder::make_token(Token token) {
  tree_.made_tokens_.push_back(std::move(token));
  return &tree_.made_tokens_.back();
}

// ---- equality ----

namespace {

bool list_equal(const AstList& a, const AstList& b) {
  // Equal sizes are settled first so that indexing b stays in range. Spans count too: the same
  // items at other positions are not equal.
  if (a.size() != b.size() || !(a.span == b.span)) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (!ast_equal(*a[i], *b[i])) return false;
  return true;
}

bool child_equal(const AstNode* a, const AstNode* b) {
  // Two absent children are equal; an absent one never equals a present one.
  if (!a || !b) return a == b;
  return ast_equal(*a, *b);
}

bool node_equal(const AstNode& a, const AstNode& b);

}  // namespace

// Binary chains are compared in a loop; everything else recurses, bounded
// by the nesting limit.
bool ast_equal(const AstNode& a, const AstNode& b) {
  // Pending pairs sit on the heap, so a long operator chain cannot exhaust the call stack.
  std::vector<std::pair<const AstNode*, const AstNode*>> pending;
  pending.emplace_back(&a, &b);
  while (!pending.empty()) {
    auto [x, y] = pending.back();
    pending.pop_back();
    // These comparisons apply to every kind, and node_equal relies on them having passed.
    if (x->kind() != y->kind() || !(x->span() == y->span()) || x->depth() != y->depth()) return false;
    if (x->kind() != AstKind::Binary) {
      if (!node_equal(*x, *y)) return false;
      continue;
    }
    if (!(x->token() == y->token()) || !(x->token_span() == y->token_span())) return false;
    // The right side is pushed first so that the left comes off next. For (a + b) + c the leaves
    // are compared in the order a, b, c.
    pending.emplace_back(&x->rhs(), &y->rhs());
    pending.emplace_back(&x->lhs(), &y->lhs());
  }
  return true;
}

namespace {

// Call this through ast_equal alone: kinds must already match, since the accessors used on b
// follow the kind of a.
bool node_equal(const AstNode& a, const AstNode& b) {
  switch (a.kind()) {
    case AstKind::Lit:
    case AstKind::Id: return a.token() == b.token() && a.token_span() == b.token_span();
    case AstKind::Nil:
    case AstKind::DelayedArg:
    // These kinds hold nothing beyond the kind, span and depth already compared.
    case AstKind::Error: return true;
    case AstKind::Block:
    case AstKind::IfElse:
    case AstKind::DataFrame:
    case AstKind::Matrix:
    case AstKind::Dict:
    case AstKind::List: return list_equal(a.items(), b.items());
    case AstKind::StatementError:
    case AstKind::Return:
    case AstKind::Raise:
    case AstKind::Bracket: return ast_equal(a.inner(), b.inner());
    case AstKind::Unary: return ast_equal(a.unary_op(), b.unary_op()) && ast_equal(a.unary_rhs(), b.unary_rhs());
    case AstKind::Binary:
      return a.token() == b.token() && a.token_span() == b.token_span() && ast_equal(a.lhs(), b.lhs()) &&
             ast_equal(a.rhs(), b.rhs());
    case AstKind::Assign:
      return ast_equal(a.assign_id(), b.assign_id()) && list_equal(a.indices(), b.indices()) &&
             ast_equal(a.assign_value(), b.assign_value());
    case AstKind::Call: return ast_equal(a.callee(), b.callee()) && list_equal(a.args(), b.args());
    case AstKind::If:
      return ast_equal(a.cond(), b.cond()) && ast_equal(a.then_block(), b.then_block()) &&
             ast_equal(a.else_branch(), b.else_branch());
    case AstKind::While: return ast_equal(a.cond(), b.cond()) && ast_equal(a.body(), b.body());
    case AstKind::Try:
      return ast_equal(a.try_block(), b.try_block()) && ast_equal(a.err_id(), b.err_id()) &&
             ast_equal(a.catch_block(), b.catch_block());
    case AstKind::Pair:
      return ast_equal(a.pair_name(), b.pair_name()) && ast_equal(a.pair_value(), b.pair_value()) &&
             a.pair_value_span() == b.pair_value_span();
    case AstKind::Query:
      // The command is compared by its text, as two trees may hold different pointers to equal
      // words. The limit goes through child_equal because it can be null.
      return std::strcmp(a.query_cmd(), b.query_cmd()) == 0 && list_equal(a.query_op(), b.query_op()) &&
             list_equal(a.query_by(), b.query_by()) && ast_equal(a.query_from(), b.query_from()) &&
             list_equal(a.query_where(), b.query_where()) && child_equal(a.query_limit(), b.query_limit());
    case AstKind::Fn: return list_equal(a.params(), b.params()) && ast_equal(a.body(), b.body());
  }
  return false;
}

}  // namespace

}  // namespace brumo
