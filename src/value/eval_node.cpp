#include "value/eval_node.h"

#include <algorithm>

namespace brumo {

const char* node_kind_name(NodeKind kind) {
  static constexpr const char* kNames[] = {
      "OmbraObj", "ShortCircuit", "UnaryExp", "BinaryExp", "AssignmentExp", "IndexAssignmentExp", "Id",
      "FnCall",   "If",           "While",    "IfElse",    "Try",           "Return",             "Raise",
      "DataFrame", "Matrix",      "Dict",     "List",      "ColExp",        "Query",              "DelayedArg"};
  auto i = static_cast<size_t>(kind);
  return i < sizeof(kNames) / sizeof(kNames[0]) ? kNames[i] : "OmbraObj";
}

namespace node {

// Structural equality, field by field, defined here where EvalNode is
// complete.
bool ShortCircuit::operator==(const ShortCircuit&) const = default;
bool UnaryExp::operator==(const UnaryExp&) const = default;
bool BinaryExp::operator==(const BinaryExp&) const = default;

namespace {

// A call of a name on one or two literals, names or scalar trees (with
// nested_calls, also on calls of that shape, as an item read by an item
// is): its height, -1 when it is no such call.
int call_height(const FnCall& call, bool nested_calls) {
  if (call.f.get() == nullptr || call.f->kind() != NodeKind::Id || call.args.empty() || call.args.size() > 2)
    return -1;
  int deepest = 0;
  for (const auto& arg : call.args) {
    if (arg.kind() == NodeKind::OmbraObj || arg.kind() == NodeKind::Id) continue;
    if (const auto* inner = arg.get_if<BinaryExp>()) {
      if (inner->scalar_height == 0) return -1;
      deepest = std::max(deepest, static_cast<int>(inner->scalar_height));
    } else if (const auto* call_arg = arg.get_if<FnCall>(); call_arg != nullptr && nested_calls) {
      const int h = call_height(*call_arg, false);
      if (h < 0) return -1;
      deepest = std::max(deepest, h);
    } else {
      return -1;
    }
  }
  return 1 + deepest;
}

// An operand's height: 0 for a leaf, -1 when it is no scalar shape.
int operand_height(const Box<EvalNode>& side, bool unary) {
  if (side.get() == nullptr) return -1;
  switch (side->kind()) {
    case NodeKind::OmbraObj:
    case NodeKind::Id: return 0;
    case NodeKind::BinaryExp: {
      const int h = side->get_if<BinaryExp>()->scalar_height;
      return h == 0 ? -1 : h;
    }
    // A named function or collection given one or two such operands: a
    // built-in on atoms or an item read, which may be plain too.
    case NodeKind::FnCall: return call_height(*side->get_if<FnCall>(), true);
    case NodeKind::UnaryExp: {
      // A named built-in applied by juxtaposition; one level only, which
      // keeps this check shallow on long chains of them.
      const auto& applied = *side->get_if<UnaryExp>();
      if (!unary || applied.op.get() == nullptr || applied.op->kind() != NodeKind::Id) return -1;
      const int h = operand_height(applied.exp, false);
      return h < 0 ? -1 : 1 + h;
    }
    default: return -1;
  }
}

}  // namespace

BinaryExp::BinaryExp(Box<EvalNode> op_node, Box<EvalNode> lhs_node, Box<EvalNode> rhs_node)
    : op(std::move(op_node)), lhs(std::move(lhs_node)), rhs(std::move(rhs_node)) {
  if (op.get() == nullptr || op->kind() != NodeKind::Id) return;
  const int l = operand_height(lhs, true), r = operand_height(rhs, true);
  if (l < 0 || r < 0) return;
  scalar_height = static_cast<uint8_t>(std::min(255, 1 + std::max(l, r)));
}

BinaryExp::~BinaryExp() {
  std::vector<std::unique_ptr<EvalNode>> pending;
  const auto take_chain = [&pending](Box<EvalNode>& side) {
    if (side.get() != nullptr && side->kind() == NodeKind::BinaryExp) pending.push_back(side.take());
  };
  take_chain(lhs);
  take_chain(rhs);
  while (!pending.empty()) {
    std::unique_ptr<EvalNode> n = std::move(pending.back());
    pending.pop_back();
    auto* b = n->get_if<BinaryExp>();
    take_chain(b->lhs);
    take_chain(b->rhs);
  }
}
bool AssignmentExp::operator==(const AssignmentExp&) const = default;
bool IndexAssignmentExp::operator==(const IndexAssignmentExp&) const = default;
bool FnCall::operator==(const FnCall&) const = default;
bool If::operator==(const If&) const = default;
bool While::operator==(const While&) const = default;
bool IfElse::operator==(const IfElse&) const = default;
bool Try::operator==(const Try&) const = default;
bool Return::operator==(const Return&) const = default;
bool Raise::operator==(const Raise&) const = default;
bool DataFrame::operator==(const DataFrame&) const = default;
bool Matrix::operator==(const Matrix&) const = default;
bool Dict::operator==(const Dict&) const = default;
bool List::operator==(const List&) const = default;
bool ColExp::operator==(const ColExp&) const = default;
bool Query::operator==(const Query&) const = default;

}  // namespace node
}  // namespace brumo
