#include "eval/compiled_fn.h"

#include <atomic>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "eval/scalar_ops.h"

namespace brumo {
namespace {

using Op = CompiledFn::Op;
using Ins = CompiledFn::Ins;

// Nodes nested deeper than this are handed to the tree walker whole: it
// follows long operator chains in a loop.
constexpr size_t kMaxDepth = 64;
constexpr uint32_t kMaxRegisters = 65535;
constexpr uint16_t kAny = UINT16_MAX;

bool frame_name(std::string_view name) { return name.rfind("this.", 0) == 0; }

// Walks a node's children (never into function values, whose bodies are
// functions of their own).
template <class F>
void for_children(const EvalNode& node, const F& f) {
  std::visit(
      [&](const auto& n) {
        using T = std::decay_t<decltype(n)>;
        const auto each = [&](const NodeList& list) {
          for (const auto& child : list) f(child);
        };
        if constexpr (std::is_same_v<T, node::ShortCircuit>) {
          f(*n.left_cond);
          f(*n.right_cond);
        } else if constexpr (std::is_same_v<T, node::UnaryExp>) {
          f(*n.op);
          f(*n.exp);
        } else if constexpr (std::is_same_v<T, node::BinaryExp>) {
          f(*n.op);
          f(*n.lhs);
          f(*n.rhs);
        } else if constexpr (std::is_same_v<T, node::AssignmentExp>) {
          f(*n.exp);
        } else if constexpr (std::is_same_v<T, node::IndexAssignmentExp>) {
          each(n.indices);
          f(*n.exp);
        } else if constexpr (std::is_same_v<T, node::FnCall>) {
          f(*n.f);
          each(n.args);
        } else if constexpr (std::is_same_v<T, node::If>) {
          f(*n.cond);
          each(n.nodes);
          f(*n.else_nodes);
        } else if constexpr (std::is_same_v<T, node::While>) {
          f(*n.cond);
          each(n.nodes);
        } else if constexpr (std::is_same_v<T, node::IfElse>) {
          each(n.nodes);
        } else if constexpr (std::is_same_v<T, node::Try>) {
          each(n.tries);
          each(n.catches);
        } else if constexpr (std::is_same_v<T, node::Return> || std::is_same_v<T, node::Raise> ||
                             std::is_same_v<T, node::ColExp>) {
          f(*n.exp);
        } else if constexpr (std::is_same_v<T, node::DataFrame>) {
          each(n.columns);
        } else if constexpr (std::is_same_v<T, node::Matrix>) {
          each(n.rows);
        } else if constexpr (std::is_same_v<T, node::Dict>) {
          each(n.values);
        } else if constexpr (std::is_same_v<T, node::List>) {
          each(n.items);
        } else if constexpr (std::is_same_v<T, node::Query>) {
          each(n.op_exp);
          each(n.by_exp);
          f(*n.from_exp);
          each(n.where_exp);
          if (n.limited_exp) f(**n.limited_exp);
        }
      },
      node.v);
}

// What the compiler asks of a node's subtree, worked out once per node.
class NodeFacts {
 public:
  explicit NodeFacts(const LocalLayout& layout) : layout_(layout) {}

  // Whether evaluating the node may assign the local of slot (an
  // assignment, an indexed assignment, a try's error name).
  bool assigns(const EvalNode& node, uint32_t slot) {
    const Facts& f = facts(node);
    return f.assigns_any && assigns_walk(node, slot);
  }

  // Whether the node holds a Return node.
  bool returns(const EvalNode& node) { return facts(node).returns; }

  // How many name nodes in the node read the local of slot.
  size_t reads(const EvalNode& root, uint32_t slot) {
    size_t count = 0;
    std::vector<const EvalNode*> pending{&root};
    while (!pending.empty()) {
      const EvalNode* node = pending.back();
      pending.pop_back();
      if (const auto* id = node->get_if<node::Id>(); id != nullptr && id->local.layout == layout_.id &&
                                                    (id->local.index == slot || id->name == layout_.names[slot]))
        ++count;
      for_children(*node, [&](const EvalNode& child) { pending.push_back(&child); });
    }
    return count;
  }

 private:
  struct Facts {
    bool assigns_any = false;
    bool returns = false;
  };

  // Worked out for a node's whole subtree at once, children before their
  // parents, in a loop: an operator chain may be very long.
  const Facts& facts(const EvalNode& root) {
    if (auto at = memo_.find(&root); at != memo_.end()) return at->second;
    std::vector<std::pair<const EvalNode*, bool>> pending{{&root, false}};
    while (!pending.empty()) {
      auto& [node, expanded] = pending.back();
      if (memo_.count(node) != 0) {
        pending.pop_back();
        continue;
      }
      if (!expanded) {
        expanded = true;
        const EvalNode* parent = node;
        for_children(*parent, [&](const EvalNode& child) {
          if (memo_.count(&child) == 0) pending.emplace_back(&child, false);
        });
        continue;
      }
      const EvalNode* done = node;
      pending.pop_back();
      Facts f;
      switch (done->kind()) {
        case NodeKind::AssignmentExp:
        case NodeKind::IndexAssignmentExp:
        case NodeKind::Try: f.assigns_any = true; break;
        case NodeKind::Return: f.returns = true; break;
        default: break;
      }
      for_children(*done, [&](const EvalNode& child) {
        const Facts& c = memo_[&child];
        f.assigns_any = f.assigns_any || c.assigns_any;
        f.returns = f.returns || c.returns;
      });
      memo_[done] = f;
    }
    return memo_[&root];
  }

  bool assigns_walk(const EvalNode& root, uint32_t slot) {
    const std::string& name = layout_.names[slot];
    std::vector<const EvalNode*> pending{&root};
    while (!pending.empty()) {
      const EvalNode* node = pending.back();
      pending.pop_back();
      if (!facts(*node).assigns_any) continue;
      if (const auto* a = node->get_if<node::AssignmentExp>()) {
        if (a->id == name) return true;
      } else if (const auto* a = node->get_if<node::IndexAssignmentExp>()) {
        if (a->id == name) return true;
      } else if (const auto* t = node->get_if<node::Try>()) {
        if (t->err_id == name) return true;
      }
      for_children(*node, [&](const EvalNode& child) { pending.push_back(&child); });
    }
    return false;
  }

  const LocalLayout& layout_;
  std::unordered_map<const EvalNode*, Facts> memo_;
};

// Turns a body into instructions. Registers: the locals, then the plain
// constants, then values in between, taken and given back like a stack.
class Compiler {
 public:
  Compiler(const LocalLayout& layout, CompiledFn& out) : layout_(layout), out_(out), facts_(layout) {}

  bool body(const NodeList& nodes, const std::vector<uint32_t>& params) {
    const auto locals = static_cast<uint32_t>(layout_.names.size());
    out_.locals = locals;
    set_.assign(locals, 0);
    for (uint32_t p : params) set_[p] = 1;
    for (const auto& node : nodes) collect_constants(node, 0);
    next_ = locals + static_cast<uint32_t>(out_.plain_constants.size());
    if (!fits(next_ + 1)) return false;
    const uint16_t result = take();
    out_.result = result;
    if (result < out_.locals) return false;
    for (size_t i = 0; i < nodes.size(); ++i) {
      // The last statement's value goes straight to the body's.
      const uint16_t value = statement(nodes[i], 0, i + 1 == nodes.size() ? result : kAny);
      if (i + 1 == nodes.size()) {
        if (value == kAny) emit({Op::SetNull, 0, result});
        else if (value != result) emit({Op::Move, 0, result, value});
      }
    }
    if (nodes.empty()) emit({Op::SetNull, 0, result});
    emit({Op::Return, 0, 0, result});
    out_.registers = most_;
    return ok_;
  }

 private:
  // ---- registers and code ----

  bool fits(uint32_t registers) {
    if (registers > kMaxRegisters) ok_ = false;
    return ok_;
  }

  uint16_t take() {
    if (!fits(next_ + 1)) return 0;
    const auto reg = static_cast<uint16_t>(next_++);
    most_ = std::max(most_, next_);
    return reg;
  }
  // `count` registers in a row.
  uint16_t take_block(uint32_t count) {
    const auto first = static_cast<uint16_t>(next_);
    if (!fits(next_ + count)) return 0;
    next_ += count;
    most_ = std::max(most_, next_);
    return first;
  }

  uint32_t emit(Ins ins) {
    // The runner marks the register of every instruction set: one that
    // writes none names the body's value register, never a local.
    switch (ins.op) {
      case Op::StoreGlobal:
      case Op::Callee:
      case Op::CalleeReg:
      case Op::Jump:
      case Op::JumpIfFalse:
      case Op::CompareJump:
      case Op::JumpLt:
      case Op::JumpGt:
      case Op::JumpEq:
      case Op::JumpNe:
      case Op::JumpLe:
      case Op::JumpGe:
      case Op::CheckReturn:
      case Op::Return:
      case Op::OddBranches: ins.a = out_.result; break;
      default: break;
    }
    note_operator(ins);
    out_.code.push_back(ins);
    return static_cast<uint32_t>(out_.code.size() - 1);
  }
  uint32_t here() const { return static_cast<uint32_t>(out_.code.size()); }

  // The operator names of steps that work on numbers in place.
  void note_operator(const Ins& ins) {
    const node::Id* id = nullptr;
    uint8_t op = 0;
    switch (ins.op) {
      case Op::Add: case Op::Sub: case Op::Mul: case Op::Div: case Op::IntDiv: case Op::Mod: case Op::Lt:
      case Op::Gt: case Op::Eq: case Op::Ne: case Op::Le: case Op::Ge: case Op::Max: case Op::Min:
      case Op::JumpLt: case Op::JumpGt: case Op::JumpEq: case Op::JumpNe: case Op::JumpLe: case Op::JumpGe:
        id = static_cast<const node::Id*>(ins.p);
        op = static_cast<uint8_t>(ins.x & 0x3f);
        break;
      case Op::Append:
        id = static_cast<const node::Id*>(ins.p);
        op = static_cast<uint8_t>(ScalarOp::Concat);
        break;
      case Op::ItemAt:
        id = static_cast<const node::BinaryExp*>(ins.p)->op->get_if<node::Id>();
        op = static_cast<uint8_t>(ScalarOp::At);
        break;
      default: return;
    }
    for (const auto& known : out_.operators)
      if (known.id == id) return;
    out_.operators.push_back({id, op});
  }
  void patch(uint32_t at, uint32_t target) { out_.code[at].d = target; }

  bool is_local(uint16_t reg) const { return reg < out_.locals; }

  // The register of a plain constant, made once per distinct value.
  void collect_constants(const EvalNode& node, size_t depth) {
    if (depth > kMaxDepth) return;
    if (const auto* lit = node.get_if<node::Literal>()) {
      const OmbraObj::Plain value = lit->value.plain();
      if (value.ok()) constant_reg(value, true);
      return;
    }
    for_children(node, [&](const EvalNode& child) { collect_constants(child, depth + 1); });
  }

  std::optional<uint16_t> constant_reg(OmbraObj::Plain value, bool add) {
    for (const auto& c : out_.plain_constants) {
      const OmbraObj::Plain known = c.value.plain();
      if (known.kind == value.kind && known.word == value.word) return c.reg;
    }
    if (!add) return std::nullopt;
    const auto reg = static_cast<uint32_t>(out_.locals + out_.plain_constants.size());
    if (!fits(reg + 1)) return std::nullopt;
    out_.plain_constants.push_back({static_cast<uint16_t>(reg), OmbraObj::from_plain(value)});
    return static_cast<uint16_t>(reg);
  }

  // The numbered local a name node reads, if any.
  std::optional<uint16_t> local_of(const node::Id& id) const {
    if (frame_name(id.name) || id.local.layout != layout_.id || id.local.index == LocalLayout::kNone ||
        id.local.index >= layout_.names.size())
      return std::nullopt;
    return static_cast<uint16_t>(id.local.index);
  }
  // A name that can only mean a global (the frame's own names aside).
  bool global_name(const node::Id& id) const {
    return !frame_name(id.name) && id.local.layout == layout_.id && id.local.index == LocalLayout::kNone;
  }

  // ---- expressions ----

  uint16_t to(uint16_t into, uint16_t reg) {
    if (into == kAny || into == reg) return reg;
    emit({Op::Move, 0, into, reg});
    return into;
  }
  uint16_t dest(uint16_t into) { return into == kAny ? take() : into; }

  uint16_t eval_node(const EvalNode& node, uint16_t into) {
    const uint16_t a = dest(into);
    emit({Op::Eval, 0, a, 0, 0, 0, &node});
    return a;
  }

  // A value that reading cannot change or fail: a literal, or a local
  // known to be set.
  bool settled(const EvalNode& node) const {
    if (const auto* lit = node.get_if<node::Literal>()) return lit->value.plain().ok();
    if (const auto* id = node.get_if<node::Id>()) {
      const auto local = local_of(*id);
      return local && set_[*local];
    }
    return false;
  }

  // The node's value in a register (`into` when given). An operand read
  // now but used after `later` is kept in a register of its own when
  // `later` may assign it.
  uint16_t value(const EvalNode& node, uint16_t into, size_t depth) {
    if (depth > kMaxDepth) return eval_node(node, into);
    switch (node.kind()) {
      case NodeKind::OmbraObj: return literal(node.get_if<node::Literal>()->value, into);
      case NodeKind::DelayedArg: return literal(OmbraObj::delayed_arg(), into);
      case NodeKind::Id: return name(*node.get_if<node::Id>(), node, into);
      case NodeKind::BinaryExp: return binary(*node.get_if<node::BinaryExp>(), node, into, depth);
      case NodeKind::UnaryExp: return unary(*node.get_if<node::UnaryExp>(), into, depth);
      case NodeKind::FnCall: return call(*node.get_if<node::FnCall>(), node, into, depth);
      case NodeKind::AssignmentExp: return assignment(*node.get_if<node::AssignmentExp>(), node, into, depth);
      case NodeKind::IfElse: {
        const auto& n = *node.get_if<node::IfElse>();
        if (facts_.returns(node)) return eval_node(node, into);
        return if_else(n, into, depth, false);
      }
      case NodeKind::List: return list(*node.get_if<node::List>(), node, into, depth);
      default: return eval_node(node, into);
    }
  }

  // A literal's value: a plain one from its constant register, any other
  // loaded from the form's constants.
  uint16_t literal(const OmbraObj& v, uint16_t into) {
    if (const auto reg = v.plain().ok() ? constant_reg(v.plain(), false) : std::nullopt) return to(into, *reg);
    const uint16_t a = dest(into);
    out_.constants.push_back(v);
    emit({Op::LoadConst, 0, a, 0, 0, static_cast<uint32_t>(out_.constants.size() - 1)});
    return a;
  }

  uint16_t name(const node::Id& id, const EvalNode& node, uint16_t into) {
    if (frame_name(id.name)) return eval_node(node, into);
    if (const auto local = local_of(id)) {
      if (set_[*local]) return to(into, *local);
      const uint16_t a = dest(into);
      emit({Op::ReadLocal, 0, a, *local, 0, 0, &id});
      return a;
    }
    const uint16_t a = dest(into);
    emit({Op::LoadGlobal, 0, a, 0, 0, 0, &id});
    return a;
  }

  // An operand read before `later` runs: its own copy when later may
  // change the local it is.
  uint16_t operand(const EvalNode& node, const EvalNode* later, size_t depth) {
    const size_t mark = next_;
    uint16_t reg = value(node, kAny, depth + 1);
    if (later != nullptr && is_local(reg) && facts_.assigns(*later, reg)) {
      const uint16_t copy = take();
      emit({Op::Move, 0, copy, reg});
      reg = copy;
    }
    (void)mark;
    return reg;
  }

  uint16_t binary(const node::BinaryExp& n, const EvalNode& node, uint16_t into, size_t depth) {
    const auto* op = n.op->get_if<node::Id>();
    const size_t mark = next_;
    if (op != nullptr && global_name(*op)) {
      const ScalarOp named = scalar_op_named(op->name);
      // `x[i] @ j`: the item read where it lies.
      if (named == ScalarOp::At && settled(*n.rhs))
        if (const auto* lhs = n.lhs->get_if<node::FnCall>(); lhs != nullptr && lhs->args.size() == 1)
          if (const auto* f = lhs->f->get_if<node::Id>(); f != nullptr && settled(*lhs->f) && settled(lhs->args[0])) {
            const uint16_t list = value(*lhs->f, kAny, depth + 1);
            const uint16_t index = value(lhs->args[0], kAny, depth + 1);
            const uint16_t at = value(*n.rhs, kAny, depth + 1);
            release(mark, into);
            const uint16_t a = dest(into);
            emit({Op::ItemAt, 0, a, list, index, at, &node});
            return a;
          }
      const uint16_t lhs = operand(*n.lhs, n.rhs.get(), depth);
      const uint16_t rhs = value(*n.rhs, kAny, depth + 1);
      release(mark, into);
      const uint16_t a = dest(into);
      emit({CompiledFn::binary_op(static_cast<uint8_t>(named)), static_cast<uint8_t>(named), a, lhs, rhs, 0, op});
      return a;
    }
    // An operator that is a local's value or any other expression: worked
    // out after the operands, as the tree walker looks it up.
    const uint16_t lhs = operand(*n.lhs, &node, depth);
    const uint16_t rhs = operand(*n.rhs, n.op.get(), depth);
    const uint16_t f = value(*n.op, kAny, depth + 1);
    release(mark, into);
    const uint16_t a = dest(into);
    emit({Op::BinaryCall, 0, a, lhs, rhs, f, &node});
    return a;
  }

  // Releases the registers taken since mark, unless the value is to land
  // in one of them.
  void release(size_t mark, uint16_t into) {
    if (into == kAny || into < mark) {
      // The operands' registers stay taken until the instruction that
      // reads them is emitted: nothing is emitted between here and it.
    }
  }

  // The callee of a call, looked up first (before its arguments), in
  // callee slot returned; nothing when too many callees wait at once.
  std::optional<uint8_t> callee(const EvalNode& f, const NodeList& args, size_t depth) {
    if (callees_ >= CompiledFn::kMaxCallees) return std::nullopt;
    const auto slot = static_cast<uint8_t>(callees_++);
    out_.callees = std::max<uint32_t>(out_.callees, callees_);
    const auto* id = f.get_if<node::Id>();
    if (id != nullptr && global_name(*id)) {
      const uint16_t holder = take();
      emit({Op::Callee, slot, 0, 0, 0, holder, id});
      return slot;
    }
    // A local is read where it lies unless an argument may assign it.
    uint16_t reg = value(f, kAny, depth + 1);
    if (is_local(reg)) {
      bool assigned = false;
      for (const auto& arg : args) assigned = assigned || facts_.assigns(arg, reg);
      if (assigned) {
        const uint16_t copy = take();
        emit({Op::Move, 0, copy, reg});
        reg = copy;
      }
    }
    emit({Op::CalleeReg, slot, 0, reg});
    return slot;
  }

  // Arguments in registers in a row. The local `steal` (when given) is
  // moved into its argument rather than copied.
  uint16_t arguments(const NodeList& args, size_t depth, uint16_t steal = kAny) {
    const uint16_t first = take_block(static_cast<uint32_t>(args.size()));
    for (size_t i = 0; i < args.size(); ++i) {
      const auto* id = args[i].get_if<node::Id>();
      if (steal != kAny && id != nullptr && local_of(*id) == steal) {
        emit({Op::Take, 0, static_cast<uint16_t>(first + i), steal});
        continue;
      }
      value(args[i], static_cast<uint16_t>(first + i), depth + 1);
    }
    return first;
  }

  // For `x: f[.. x ..]` and `x: (.. x ..)`: x, when the right side reads x
  // once, as one of the call's arguments or the list's items, and changes
  // it nowhere. x's value then moves into that argument: x is overwritten
  // once the right side has its value, nothing reads x before, and an
  // error ends the body, whose frame no one sees again.
  uint16_t stealable(const EvalNode& exp, uint32_t x) {
    if (!set_[x] || facts_.assigns(exp, x) || facts_.reads(exp, x) != 1) return kAny;
    const NodeList* items = nullptr;
    if (const auto* call = exp.get_if<node::FnCall>()) {
      const auto* f = call->f->get_if<node::Id>();
      if (f == nullptr || !global_name(*f)) return kAny;
      items = &call->args;
    } else if (const auto* list = exp.get_if<node::List>()) {
      items = &list->items;
    } else {
      return kAny;
    }
    for (const auto& item : *items)
      if (const auto* id = item.get_if<node::Id>(); id != nullptr && local_of(*id) == x) return static_cast<uint16_t>(x);
    return kAny;
  }

  uint16_t unary(const node::UnaryExp& n, uint16_t into, size_t depth) {
    const size_t mark = next_;
    const uint8_t saved = callees_;
    const NodeList one;
    const auto slot = callee(*n.op, one, depth);
    if (!slot) return eval_whole(n, into);
    const uint16_t arg = take();
    value(*n.exp, arg, depth + 1);
    callees_ = saved;
    next_ = static_cast<uint32_t>(mark);
    const uint16_t a = dest(into);
    const auto* op = n.op->get_if<node::Id>();
    const bool named_not = op != nullptr && op->name == "not" && global_name(*op);
    emit({named_not ? Op::Not : Op::Call, *slot, a, arg, 1, 0, n.op.get()});
    return a;
  }

  uint16_t eval_whole(const node::UnaryExp&, uint16_t into) {
    ok_ = false;
    return dest(into);
  }

  uint16_t call(const node::FnCall& n, const EvalNode& node, uint16_t into, size_t depth, uint16_t steal = kAny) {
    const size_t mark = next_;
    // A local list or dictionary read by one index that reading cannot
    // change: the item where it lies.
    if (n.args.size() == 1 && settled(*n.f) && n.f->kind() == NodeKind::Id && settled(n.args[0])) {
      const uint16_t target = value(*n.f, kAny, depth + 1);
      const uint16_t index = value(n.args[0], kAny, depth + 1);
      const uint16_t a = dest(into);
      emit({Op::Index, 0, a, target, index, 0, &node});
      return a;
    }
    const uint8_t saved = callees_;
    const auto slot = callee(*n.f, n.args, depth);
    if (!slot) {
      callees_ = saved;
      next_ = static_cast<uint32_t>(mark);
      return eval_node(node, into);
    }
    const uint16_t first = arguments(n.args, depth, steal);
    callees_ = saved;
    next_ = static_cast<uint32_t>(mark);
    const uint16_t a = dest(into);
    emit({Op::Call, *slot, a, first, static_cast<uint16_t>(n.args.size()), 0, n.f.get()});
    return a;
  }

  uint16_t assignment(const node::AssignmentExp& n, const EvalNode& node, uint16_t into, size_t depth) {
    const std::optional<uint32_t> slot =
        n.local.layout == layout_.id && n.local.index != LocalLayout::kNone && n.local.index < layout_.names.size()
            ? std::optional<uint32_t>(n.local.index)
            : std::nullopt;
    if (!n.id.empty() && n.id[0] == '.') {
      const size_t mark = next_;
      const uint16_t v = value(*n.exp, kAny, depth + 1);
      emit({Op::StoreGlobal, 0, 0, v, 0, 0, &n});
      if (into == kAny) return v;
      next_ = static_cast<uint32_t>(std::max<size_t>(mark, next_));
      return to(into, v);
    }
    if (!slot || frame_name(n.id)) return eval_node(node, into);
    const auto x = static_cast<uint16_t>(*slot);
    // `x: x ++ y`: y joined to x where it lies.
    if (const auto* bin = n.exp->get_if<node::BinaryExp>(); bin != nullptr && set_[x])
      if (const auto* op = bin->op->get_if<node::Id>(); op != nullptr && global_name(*op) && op->name == "++")
        if (const auto* lhs = bin->lhs->get_if<node::Id>(); lhs != nullptr && local_of(*lhs) == x &&
                                                           !facts_.assigns(*bin->rhs, x)) {
          const size_t mark = next_;
          const uint16_t rhs = value(*bin->rhs, kAny, depth + 1);
          next_ = static_cast<uint32_t>(mark);
          emit({Op::Append, 0, x, rhs, 0, 0, op});
          return to(into, x);
        }
    if (const uint16_t steal = stealable(*n.exp, x); steal != kAny) {
      if (const auto* call_node = n.exp->get_if<node::FnCall>()) call(*call_node, *n.exp, x, depth + 1, steal);
      else list(*n.exp->get_if<node::List>(), *n.exp, x, depth + 1, steal);
      return to(into, x);
    }
    value(*n.exp, x, depth + 1);
    return to(into, x);
  }

  uint16_t list(const node::List& n, const EvalNode& node, uint16_t into, size_t depth, uint16_t steal = kAny) {
    if (n.items.size() > UINT16_MAX) return eval_node(node, into);
    const size_t mark = next_;
    const uint16_t first = arguments(n.items, depth, steal);
    next_ = static_cast<uint32_t>(mark);
    const uint16_t a = dest(into);
    emit({Op::MakeList, 0, a, first, static_cast<uint16_t>(n.items.size()), 0, &node});
    return a;
  }

  // A condition: jumps to the instruction returned for patching when it
  // does not hold (or when it does, with `when_true`).
  uint32_t jump_unless(const EvalNode& cond, size_t depth, bool when_true, bool loop = false) {
    const uint8_t flags = static_cast<uint8_t>((when_true ? CompiledFn::kWhenTrue : 0) | (loop ? CompiledFn::kLoop : 0));
    const size_t mark = next_;
    if (const auto* bin = cond.get_if<node::BinaryExp>())
      if (const auto* op = bin->op->get_if<node::Id>(); op != nullptr && global_name(*op)) {
        const ScalarOp named = scalar_op_named(op->name);
        if (named != ScalarOp::None && named != ScalarOp::At && named != ScalarOp::Concat) {
          const uint16_t lhs = operand(*bin->lhs, bin->rhs.get(), depth);
          const uint16_t rhs = value(*bin->rhs, kAny, depth + 1);
          next_ = static_cast<uint32_t>(mark);
          return emit({CompiledFn::jump_op(static_cast<uint8_t>(named)),
                       static_cast<uint8_t>(static_cast<uint8_t>(named) | flags), 0, lhs, rhs, 0, op});
        }
      }
    const uint16_t v = value(cond, kAny, depth + 1);
    next_ = static_cast<uint32_t>(mark);
    return emit({Op::JumpIfFalse, flags, 0, v});
  }

  // `$[c; a; b; ...]`: as a value in a register, or as a statement whose
  // branches are statements (then the value is the body's).
  uint16_t if_else(const node::IfElse& n, uint16_t into, size_t depth, bool as_statement) {
    const size_t count = n.nodes.size();
    if (count % 2 == 0 && count >= 4) {
      emit({Op::OddBranches});
      return as_statement ? kAny : dest(into);
    }
    if (count == 1) return as_statement ? statement(n.nodes[0], depth + 1) : value(n.nodes[0], into, depth + 1);
    const uint16_t a = as_statement ? out_.result : dest(into);
    std::vector<uint32_t> ends;
    const std::vector<uint8_t> before = set_;
    for (size_t i = 0; i + 1 < count; i += 2) {
      const uint32_t skip = jump_unless(n.nodes[i], depth, false);
      if (as_statement) {
        const uint16_t v = statement(n.nodes[i + 1], depth + 1);
        if (v == kAny) emit({Op::SetNull, 0, a});
        else if (v != a) emit({Op::Move, 0, a, v});
      } else {
        value(n.nodes[i + 1], a, depth + 1);
      }
      set_ = before;
      ends.push_back(emit({Op::Jump}));
      patch(skip, here());
    }
    if (count % 2 == 1) {
      if (as_statement) {
        const uint16_t v = statement(n.nodes[count - 1], depth + 1);
        if (v == kAny) emit({Op::SetNull, 0, a});
        else if (v != a) emit({Op::Move, 0, a, v});
      } else {
        value(n.nodes[count - 1], a, depth + 1);
      }
      set_ = before;
    } else {
      emit({Op::SetNull, 0, a});
    }
    for (uint32_t at : ends) patch(at, here());
    return a;
  }

  // ---- statements ----

  // Compiles a statement; the register holding its value, or kAny when
  // its value is Null.
  uint16_t statement(const EvalNode& node, size_t depth, uint16_t into = kAny) {
    if (depth > kMaxDepth) return eval_statement(node);
    switch (node.kind()) {
      case NodeKind::Return: return return_statement(*node.get_if<node::Return>(), node, depth);
      case NodeKind::If: return if_statement(*node.get_if<node::If>(), node, depth);
      case NodeKind::While: return while_loop(*node.get_if<node::While>(), node, depth);
      case NodeKind::IfElse: {
        const auto& n = *node.get_if<node::IfElse>();
        for (size_t i = 0; i + 1 < n.nodes.size(); i += 2)
          if (facts_.returns(n.nodes[i])) return eval_statement(node);
        return if_else(n, kAny, depth, true);
      }
      default: break;
    }
    if (facts_.returns(node)) return eval_statement(node);
    const size_t mark = next_;
    const uint32_t emitted = here();
    const bool assigns_local = node.kind() == NodeKind::AssignmentExp;
    uint16_t v = value(node, assigns_local ? kAny : into, depth + 1);
    if (const auto* a = node.get_if<node::AssignmentExp>();
        a != nullptr && a->local.layout == layout_.id && a->local.index < set_.size() &&
        (a->id.empty() || a->id[0] != '.'))
      set_[a->local.index] = 1;
    ends_on_return(v, emitted);
    next_ = static_cast<uint32_t>(mark);
    return v;
  }

  uint16_t return_statement(const node::Return& n, const EvalNode& node, size_t depth) {
    const auto& exp = *n.exp;
    if (facts_.returns(exp)) return eval_statement(node);
    const size_t mark = next_;
    const uint16_t v = value(exp, kAny, depth + 1);
    next_ = static_cast<uint32_t>(mark);
    emit({Op::Return, 0, 0, v});
    return kAny;
  }

  uint16_t if_statement(const node::If& n, const EvalNode& node, size_t depth) {
    if (facts_.returns(*n.cond)) return eval_statement(node);
    const uint32_t skip = jump_unless(*n.cond, depth, false);
    const std::vector<uint8_t> before = set_;
    for (const auto& s : n.nodes) statement(s, depth + 1);
    set_ = before;
    const uint32_t end = emit({Op::Jump});
    patch(skip, here());
    statement(*n.else_nodes, depth + 1);
    set_ = before;
    patch(end, here());
    return kAny;
  }

  uint16_t while_loop(const node::While& n, const EvalNode& node, size_t depth) {
    if (facts_.returns(*n.cond)) return eval_statement(node);
    // The condition after the body, entered first: one jump a pass.
    const uint32_t enter = emit({Op::Jump});
    const uint32_t top = here();
    const std::vector<uint8_t> before = set_;
    for (const auto& s : n.nodes) statement(s, depth + 1);
    set_ = before;
    patch(enter, here());
    const uint32_t again = jump_unless(*n.cond, depth, true, true);
    patch(again, top);
    return kAny;
  }

  uint16_t eval_statement(const EvalNode& node) {
    emit({Op::Eval, 0, out_.result, 0, 0, 0, &node, });
    out_.code.back().d = CompiledFn::kEndsOnReturn;
    return out_.result;
  }

  // A statement's value (in v, written by the code from `first` on) ends
  // the body when it is a returned value, as the tree walker's blocks do:
  // the instruction that wrote it checks, else a CheckReturn does. Values
  // that can never be one need neither.
  void ends_on_return(uint16_t v, uint32_t first) {
    if (!is_local(v) && v >= out_.locals && v < out_.locals + out_.plain_constants.size()) return;
    if (here() > first) {
      Ins& last = out_.code.back();
      if (last.a == v) switch (last.op) {
          case Op::MakeList:
          case Op::SetNull: return;
          case Op::LoadConst: return;  // a literal is never a returned value
          case Op::Move:
          case Op::ReadLocal:
          case Op::LoadGlobal:
          case Op::Add:
          case Op::Sub:
          case Op::Mul:
          case Op::Div:
          case Op::IntDiv:
          case Op::Mod:
          case Op::Lt:
          case Op::Gt:
          case Op::Eq:
          case Op::Ne:
          case Op::Le:
          case Op::Ge:
          case Op::Max:
          case Op::Min:
          case Op::Binary:
          case Op::Call:
          case Op::Not:
          case Op::Index:
          case Op::Append:
          case Op::Eval: last.d |= CompiledFn::kEndsOnReturn; return;
          default: break;
        }
    }
    emit({Op::CheckReturn, 0, 0, v});
  }

  const LocalLayout& layout_;
  CompiledFn& out_;
  NodeFacts facts_;
  std::vector<uint8_t> set_;
  uint32_t next_ = 0;
  uint32_t most_ = 0;
  uint8_t callees_ = 0;
  bool ok_ = true;
};

}  // namespace

CompiledFn::Op CompiledFn::binary_op(uint8_t scalar_op) {
  switch (static_cast<ScalarOp>(scalar_op)) {
    case ScalarOp::Add: return Op::Add;
    case ScalarOp::Sub: return Op::Sub;
    case ScalarOp::Mul: return Op::Mul;
    case ScalarOp::Div: return Op::Div;
    case ScalarOp::IntDiv: return Op::IntDiv;
    case ScalarOp::Mod: return Op::Mod;
    case ScalarOp::Lt: return Op::Lt;
    case ScalarOp::Gt: return Op::Gt;
    case ScalarOp::Eq: return Op::Eq;
    case ScalarOp::Ne: return Op::Ne;
    case ScalarOp::Le: return Op::Le;
    case ScalarOp::Ge: return Op::Ge;
    case ScalarOp::Max: return Op::Max;
    case ScalarOp::Min: return Op::Min;
    default: return Op::Binary;
  }
}

CompiledFn::Op CompiledFn::jump_op(uint8_t scalar_op) {
  switch (static_cast<ScalarOp>(scalar_op)) {
    case ScalarOp::Lt: return Op::JumpLt;
    case ScalarOp::Gt: return Op::JumpGt;
    case ScalarOp::Eq: return Op::JumpEq;
    case ScalarOp::Ne: return Op::JumpNe;
    case ScalarOp::Le: return Op::JumpLe;
    case ScalarOp::Ge: return Op::JumpGe;
    default: return Op::CompareJump;
  }
}

const char* CompiledFn::op_name(Op op) {
  static constexpr const char* kNames[] = {
      "Move",   "Take",      "ReadLocal", "LoadConst", "LoadGlobal", "StoreGlobal", "SetNull", "Add",      "Sub",
      "Mul",    "Div",       "IntDiv",    "Mod",        "Lt",          "Gt",      "Eq",       "Ne",
      "Le",     "Ge",        "Max",       "Min",        "Binary",      "BinaryCall", "Callee", "CalleeReg",
      "Call",   "Not",       "Index",     "ItemAt",    "Append",     "MakeList",    "Jump",    "JumpIfFalse", "CompareJump",
      "JumpLt", "JumpGt",    "JumpEq",    "JumpNe",     "JumpLe",      "JumpGe",  "CheckReturn", "Return",
      "Eval",   "OddBranches",
  };
  static_assert(std::size(kNames) == static_cast<size_t>(Op::OddBranches) + 1);
  return kNames[static_cast<size_t>(op)];
}

bool CompiledFn::compilable(const Func& fn) {
  return !fn.is_built_in_fn && fn.f_with_side_effect == nullptr && !fn.is_raw && fn.locals != nullptr &&
         fn.locals->param_slots.size() == fn.params.size();
}

const CompiledFn* compiled_form(const Func& fn) {
  if (const CompiledBody* body = fn.compiled.get()) return static_cast<const CompiledFn*>(body);
  if (!CompiledFn::compilable(fn)) return nullptr;
  // Freed with its parts if making it fails half way.
  auto out = std::make_unique<CompiledFn>();
  out->param_slots = fn.locals->param_slots;
  Compiler compiler(*fn.locals, *out);
  if (!compiler.body(fn.body(), out->param_slots)) {
    // Too large for the form's registers: an empty form, which the
    // evaluator takes for none (the tree walker runs the body).
    out->code.clear();
  }
  return static_cast<const CompiledFn*>(fn.compiled.install(std::move(out)));
}

namespace compiled_detail {
std::atomic<bool> compiled_bodies_on{true};
}

void set_compiled_bodies(bool on) { compiled_detail::compiled_bodies_on.store(on, std::memory_order_relaxed); }

}  // namespace brumo
