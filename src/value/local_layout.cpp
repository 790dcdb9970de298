/*
 * Gives each local name of a function body a number and writes that number into the nodes that use
 * the name. Parameters are numbered first, then a walk over the tree adds assigned names and
 * caught error names while noting where names occur. Once the walk is done, each noted slot gets
 * the layout id and its number.
 */
#include "value/local_layout.h"

#include <atomic>
#include <type_traits>
#include <unordered_map>

namespace brumo {
namespace {

// Ids start at 1, because 0 in a slot means that it has no numbering.
uint64_t next_layout_id() {
  static std::atomic<uint64_t> counter{0};
  return counter.fetch_add(1, std::memory_order_relaxed) + 1;
}

// Every node of a body (outside function literals), with the slots of the
// nodes that name a variable.
class LocalWalk {
 public:
  explicit LocalWalk(LocalLayout& layout) : layout_(layout) {}

  // An explicit stack replaces recursion, so a deep tree does not use up the call stack. The stack
  // and named_ point into the tree, so its lists must not be resized during the walk.
  void run(NodeList& body) {
    push_all(body);
    while (!pending_.empty()) {
      EvalNode* n = pending_.back();
      pending_.pop_back();
      std::visit([this](auto& payload) { visit(payload); }, n->v);
    }
    // A name that is no local of the body is marked too, so that a call
    // knows at once that only names bound some other way could match it.
    for (auto& [slot, name] : named_) {
      // Looked up after the whole walk, since a name can be met before the assignment that makes
      // it a local.
      auto it = index_.find(*name);
      *slot = node::LocalSlot{layout_.id, it == index_.end() ? LocalLayout::kNone : it->second};
    }
  }

  uint32_t add_name(const std::string& name) {
    // A name seen again keeps its first number; a new one gets the current size, which is its
    // index in names once pushed.
    auto [it, added] = index_.try_emplace(name, static_cast<uint32_t>(layout_.names.size()));
    if (added) layout_.names.push_back(name);
    return it->second;
  }

 private:
  void push(Box<EvalNode>& n) {
    if (n.get() != nullptr) pending_.push_back(n.get());
  }
  void push_all(NodeList& nodes) {
    for (auto& n : nodes) pending_.push_back(&n);
  }

  void visit(node::Literal&) {}
  void visit(node::DelayedArg&) {}
  void visit(node::ShortCircuit& n) {
    push(n.left_cond);
    push(n.right_cond);
  }
  void visit(node::UnaryExp& n) {
    push(n.op);
    push(n.exp);
  }
  void visit(node::BinaryExp& n) {
    push(n.op);
    push(n.lhs);
    push(n.rhs);
  }
  void visit(node::AssignmentExp& n) {
    // A name starting with a dot is not made a local by assignment, yet its slot is still noted
    // and marked below.
    if (n.id.empty() || n.id[0] != '.') add_name(n.id);
    named_.emplace_back(&n.local, &n.id);
    push(n.exp);
  }
  void visit(node::IndexAssignmentExp& n) {
    if (n.id.empty() || n.id[0] != '.') add_name(n.id);
    named_.emplace_back(&n.local, &n.id);
    push_all(n.indices);
    push(n.exp);
  }
  void visit(node::Id& n) { named_.emplace_back(&n.local, &n.name); }
  void visit(node::FnCall& n) {
    push(n.f);
    push_all(n.args);
  }
  void visit(node::If& n) {
    push(n.cond);
    push_all(n.nodes);
    push(n.else_nodes);
  }
  void visit(node::While& n) {
    push(n.cond);
    push_all(n.nodes);
  }
  void visit(node::IfElse& n) { push_all(n.nodes); }
  void visit(node::Try& n) {
    // The caught error's text is bound as a local whatever its name.
    add_name(n.err_id);
    push_all(n.tries);
    push_all(n.catches);
  }
  void visit(node::Return& n) { push(n.exp); }
  void visit(node::Raise& n) { push(n.exp); }
  void visit(node::DataFrame& n) { push_all(n.columns); }
  void visit(node::Matrix& n) { push_all(n.rows); }
  void visit(node::Dict& n) { push_all(n.values); }
  void visit(node::List& n) { push_all(n.items); }
  void visit(node::ColExp& n) { push(n.exp); }
  void visit(node::Query& n) {
    push_all(n.op_exp);
    push_all(n.by_exp);
    push(n.from_exp);
    push_all(n.where_exp);
    if (n.limited_exp) push(*n.limited_exp);
  }

  LocalLayout& layout_;
  std::unordered_map<std::string, uint32_t> index_;
  std::vector<EvalNode*> pending_;
  std::vector<std::pair<node::LocalSlot*, const std::string*>> named_;
};

}  // namespace

std::shared_ptr<const LocalLayout> number_locals(NodeList& body, const std::vector<std::string>& params) {
  auto layout = std::make_shared<LocalLayout>();
  layout->id = next_layout_id();
  LocalWalk walk(*layout);
  // Parameters take the lowest numbers, and a repeated one shares a slot: x, y, x gives
  // param_slots {0, 1, 0}. An assignment to x in the body then reuses 0.
  for (const auto& param : params) layout->param_slots.push_back(walk.add_name(param));
  walk.run(body);
  return layout;
}

}  // namespace brumo
