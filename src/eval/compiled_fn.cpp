#include "eval/compiled_fn.h"

#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace brumo {
namespace {

using Step = CompiledFn::Step;
using Code = Step::Code;

// Expressions nested deeper than this stop the compiled run; the tree
// walker follows long operator chains in a loop.
constexpr size_t kMaxDepth = 64;

bool frame_name(const std::string& name) { return name.rfind("this.", 0) == 0; }

// Turns a body into steps. Each step tells whether evaluating it always
// stops the run: a body one of whose statements always does is left to
// the tree walker altogether.
class Compiler {
 public:
  Compiler(const LocalLayout& layout, CompiledFn& out, CompileLookup& lookup)
      : layout_(layout), out_(out), lookup_(lookup) {}

  // A statement, whose value is dropped unless it is the body's last or a
  // Return: only here may a Return, an if or a loop stand.
  uint32_t statement(const EvalNode& node, size_t depth, bool& stops) { return compile(node, true, depth, stops); }

  // The statements, listed together; stops when one of them always does.
  uint32_t statements(const NodeList& nodes, size_t depth, bool& stops) {
    std::vector<uint32_t> items;
    items.reserve(nodes.size());
    for (const auto& node : nodes) {
      bool item_stops = false;
      items.push_back(statement(node, depth, item_stops));
      stops = stops || item_stops;
    }
    return list(items);
  }

 private:
  // One method per node kind; a kind not listed stops the run.
  uint32_t compile(const EvalNode& node, bool tail, size_t depth, bool& stops) {
    stops = false;
    if (depth > kMaxDepth) return stop(stops);
    switch (node.kind()) {
      case NodeKind::OmbraObj: return literal(*node.get_if<node::Literal>(), stops);
      case NodeKind::Id: return name(*node.get_if<node::Id>(), stops);
      case NodeKind::BinaryExp: return binary(*node.get_if<node::BinaryExp>(), depth, stops);
      case NodeKind::UnaryExp: return unary(*node.get_if<node::UnaryExp>(), depth, stops);
      case NodeKind::FnCall: return fn_call(*node.get_if<node::FnCall>(), depth, stops);
      case NodeKind::IfElse: return if_else(*node.get_if<node::IfElse>(), tail, depth, stops);
      case NodeKind::AssignmentExp: return assignment(*node.get_if<node::AssignmentExp>(), depth, stops);
      case NodeKind::IndexAssignmentExp:
        return index_assignment(*node.get_if<node::IndexAssignmentExp>(), depth, stops);
      // Statements that only a body or a branch may hold.
      case NodeKind::If: return tail ? if_statement(*node.get_if<node::If>(), depth, stops) : stop(stops);
      case NodeKind::While: return tail ? while_loop(*node.get_if<node::While>(), depth, stops) : stop(stops);
      case NodeKind::Return: return tail ? return_statement(*node.get_if<node::Return>(), depth, stops) : stop(stops);
      default: return stop(stops);
    }
  }

  // A plain atom written out.
  uint32_t literal(const node::Literal& n, bool& stops) {
    const OmbraObj::Plain value = n.value.plain();
    if (!value.ok() || value.kind == Kind::DelayedArg) return stop(stops);
    Step s;
    s.code = Code::Literal;
    s.value = value;
    return add(s);
  }

  // `x @ i` on a local x, or an operator that can only be a global function.
  uint32_t binary(const node::BinaryExp& n, size_t depth, bool& stops) {
    const auto* op = n.op->get_if<node::Id>();
    if (const std::optional<uint32_t> slot = local_operand(n, "@")) {
      Step s;
      s.code = Code::At;
      s.a = *slot;
      s.id = op;
      s.b = compile(*n.rhs, false, depth + 1, stops);
      return add(s);
    }
    if (op == nullptr || !global_fn_name(*op)) return stop(stops);
    bool lhs_stops = false, rhs_stops = false;
    Step s;
    s.code = Code::Binary;
    s.id = op;
    s.a = compile(*n.lhs, false, depth + 1, lhs_stops);
    s.b = compile(*n.rhs, false, depth + 1, rhs_stops);
    stops = lhs_stops || rhs_stops;
    return add(s);
  }

  // A global function applied by juxtaposition.
  uint32_t unary(const node::UnaryExp& n, size_t depth, bool& stops) {
    const auto* op = n.op->get_if<node::Id>();
    if (op == nullptr || !global_fn_name(*op)) return stop(stops);
    const uint32_t arg = compile(*n.exp, false, depth + 1, stops);
    return call(op, {arg});
  }

  // A local list or dictionary read by one index (a text key written out,
  // or any expression), or a global function called.
  uint32_t fn_call(const node::FnCall& n, size_t depth, bool& stops) {
    const auto* f = n.f->get_if<node::Id>();
    if (f != nullptr && n.args.size() == 1)
      if (const std::optional<uint32_t> slot = local_slot(f->local, f->name); slot && !frame_name(f->name)) {
        Step s;
        s.a = *slot;
        if (const OmbraObj* key = text_literal(n.args[0])) {
          s.code = Code::Key;
          s.literal = key;
          return add(s);
        }
        s.code = Code::Index;
        s.b = compile(n.args[0], false, depth + 1, stops);
        return add(s);
      }
    if (f == nullptr || !global_fn_name(*f) || n.args.size() > CompiledFn::kMaxArgs) return stop(stops);
    std::vector<uint32_t> args;
    for (const auto& arg : n.args) {
      bool arg_stops = false;
      args.push_back(compile(arg, false, depth + 1, arg_stops));
      stops = stops || arg_stops;
    }
    return call(f, args);
  }

  // Conditions and their values in turn, an odd last one the default.
  uint32_t if_else(const node::IfElse& n, bool tail, size_t depth, bool& stops) {
    const NodeList& nodes = n.nodes;
    const size_t count = nodes.size();
    if (count % 2 == 0 && count >= 4) return stop(stops);
    std::vector<uint32_t> items;
    for (size_t i = 0; i < count; ++i) {
      // Conditions, and the single item of a one-item form, are
      // evaluated first; the values pass on what a Return holds.
      const bool condition = count > 1 && i % 2 == 0 && i + 1 < count;
      bool item_stops = false;
      items.push_back(compile(nodes[i], tail && !condition, depth + 1, item_stops));
      if (i == 0) stops = item_stops;
    }
    Step s;
    s.code = Code::IfElse;
    s.a = list(items);
    s.b = static_cast<uint32_t>(count);
    return add(s);
  }

  // An assignment to a local: of an empty list, of a list written out, of
  // the local itself with an item appended, or of any value.
  uint32_t assignment(const node::AssignmentExp& n, size_t depth, bool& stops) {
    const std::optional<uint32_t> slot = local_slot(n.local, n.id);
    // Globals (dotted names) are written only by the tree walker.
    if (!slot || n.id.empty() || n.id[0] == '.') return stop(stops);
    if (const auto* lit = n.exp->get_if<node::Literal>()) {
      const MixedList* items = lit->value.get_if<Kind::MixedList>();
      if (items != nullptr && items->empty()) {
        Step s;
        s.code = Code::Empty;
        s.a = *slot;
        s.literal = &lit->value;
        return add(s);
      }
    }
    if (const auto* literal = n.exp->get_if<node::List>();
        literal != nullptr && !literal->items.empty() && literal->items.size() <= CompiledFn::kMaxArgs) {
      std::vector<uint32_t> items;
      for (const auto& item : literal->items) {
        bool item_stops = false;
        items.push_back(compile(item, false, depth + 1, item_stops));
        stops = stops || item_stops;
      }
      Step s;
      s.code = Code::List;
      s.a = *slot;
      s.b = list(items);
      s.c = static_cast<uint32_t>(items.size());
      return add(s);
    }
    if (const std::optional<uint32_t> rhs = append_rhs(*n.exp, *slot)) {
      Step s;
      s.code = Code::Append;
      s.a = *slot;
      s.id = n.exp->get_if<node::BinaryExp>()->op->get_if<node::Id>();
      s.b = compile(*n.exp->get_if<node::BinaryExp>()->rhs, false, depth + 1, stops);
      return add(s);
    }
    Step s;
    s.code = Code::Assign;
    s.a = *slot;
    s.b = compile(*n.exp, false, depth + 1, stops);
    return add(s);
  }

  // `d[key]: v` into a local dictionary by a text key written out.
  uint32_t index_assignment(const node::IndexAssignmentExp& n, size_t depth, bool& stops) {
    const std::optional<uint32_t> slot = local_slot(n.local, n.id);
    if (!slot || n.id.empty() || n.id[0] == '.' || frame_name(n.id) || n.indices.size() != 1) return stop(stops);
    const OmbraObj* key = text_literal(n.indices[0]);
    if (key == nullptr) return stop(stops);
    Step s;
    s.code = Code::SetItem;
    s.a = *slot;
    s.literal = key;
    s.b = compile(*n.exp, false, depth + 1, stops);
    return add(s);
  }

  uint32_t if_statement(const node::If& n, size_t depth, bool& stops) {
    bool ignored = false;
    Step s;
    s.code = Code::If;
    s.a = compile(*n.cond, false, depth + 1, stops);
    // The else node first, then the statements.
    std::vector<uint32_t> items{compile(*n.else_nodes, true, depth + 1, ignored)};
    for (const auto& statement : n.nodes) items.push_back(compile(statement, true, depth + 1, ignored));
    s.b = list(items);
    s.c = static_cast<uint32_t>(n.nodes.size());
    return add(s);
  }

  // A loop, remembered so that the tree walker can hand it over.
  uint32_t while_loop(const node::While& n, size_t depth, bool& stops) {
    bool ignored = false;
    Step s;
    s.code = Code::While;
    s.a = compile(*n.cond, false, depth + 1, stops);
    std::vector<uint32_t> items;
    for (const auto& statement : n.nodes) items.push_back(compile(statement, true, depth + 1, ignored));
    s.b = list(items);
    s.c = static_cast<uint32_t>(n.nodes.size());
    const uint32_t step = add(s);
    out_.loops.emplace_back(&n, step);
    return step;
  }

  uint32_t return_statement(const node::Return& n, size_t depth, bool& stops) {
    Step s;
    s.code = Code::Return;
    s.a = compile(*n.exp, false, depth + 1, stops);
    return add(s);
  }

  uint32_t name(const node::Id& id, bool& stops) {
    if (frame_name(id.name) || id.local.layout != layout_.id) return stop(stops);
    Step s;
    if (id.local.index != LocalLayout::kNone) {
      if (id.local.index >= layout_.names.size()) return stop(stops);
      s.code = Code::Local;
      s.a = id.local.index;
    } else {
      s.code = Code::Global;
      s.id = &id;
    }
    return add(s);
  }

  // A symbol or string written out, the key of a dictionary's item.
  static const OmbraObj* text_literal(const EvalNode& node) {
    const auto* lit = node.get_if<node::Literal>();
    if (lit == nullptr || !(lit->value.is(Kind::Symbol) || lit->value.is(Kind::String))) return nullptr;
    return &lit->value;
  }

  // `x op y` for a local x and an operator of that name, which only the
  // built-in the run checks for acts on a collection x holds: x's slot.
  std::optional<uint32_t> local_operand(const node::BinaryExp& bin, std::string_view name) const {
    const auto* op = bin.op->get_if<node::Id>();
    const auto* lhs = bin.lhs->get_if<node::Id>();
    if (op == nullptr || lhs == nullptr || op->name != name || frame_name(lhs->name) ||
        op->local.layout != layout_.id || op->local.index != LocalLayout::kNone)
      return std::nullopt;
    return local_slot(lhs->local, lhs->name);
  }

  // `x ++ atom` for the local of slot, assigned to that local.
  std::optional<uint32_t> append_rhs(const EvalNode& exp, uint32_t slot) const {
    const auto* bin = exp.get_if<node::BinaryExp>();
    if (bin == nullptr) return std::nullopt;
    const std::optional<uint32_t> own = local_operand(*bin, "++");
    if (!own || *own != slot) return std::nullopt;
    return slot;
  }

  // A name that can only mean a global function: no local, not one of the
  // frame's own names, and not a function known now to have effects.
  bool global_fn_name(const node::Id& id) {
    return !frame_name(id.name) && id.local.layout == layout_.id && id.local.index == LocalLayout::kNone &&
           !lookup_.effectful_fn(id);
  }

  std::optional<uint32_t> local_slot(node::LocalSlot slot, const std::string&) const {
    if (slot.layout != layout_.id || slot.index == LocalLayout::kNone || slot.index >= layout_.names.size())
      return std::nullopt;
    return slot.index;
  }

  uint32_t call(const node::Id* f, const std::vector<uint32_t>& args) {
    // `count x[i]`: the item is counted where it lies, whatever it holds.
    if (args.size() == 1 && f->name == "count") {
      Step& item = out_.steps[args[0]];
      if (item.code == Code::Index || item.code == Code::Key) {
        item.code = Code::CountItem;
        item.id = f;
        return args[0];
      }
    }
    Step s;
    s.code = Code::Call;
    s.id = f;
    s.a = list(args);
    s.b = static_cast<uint32_t>(args.size());
    return add(s);
  }

  uint32_t stop(bool& stops) {
    stops = true;
    return add(Step{});
  }

  uint32_t add(const Step& s) {
    if (s.code == Code::Empty || s.code == Code::Append || s.code == Code::List || s.code == Code::Index ||
        s.code == Code::At || s.code == Code::Key || s.code == Code::SetItem ||
        (s.code == Code::Call && s.id->name == "count"))
      out_.takes_collections = true;
    out_.steps.push_back(s);
    return static_cast<uint32_t>(out_.steps.size() - 1);
  }

  uint32_t list(const std::vector<uint32_t>& items) {
    const auto first = static_cast<uint32_t>(out_.lists.size());
    out_.lists.insert(out_.lists.end(), items.begin(), items.end());
    return first;
  }

  const LocalLayout& layout_;
  CompiledFn& out_;
  CompileLookup& lookup_;
};

}  // namespace

bool CompiledFn::compilable(const Func& fn) {
  return !fn.is_built_in_fn && fn.f_with_side_effect == nullptr && !fn.is_raw && !fn.part_args &&
         fn.locals != nullptr && fn.locals->param_slots.size() == fn.params.size() &&
         fn.params.size() == fn.arg_num;
}

const CompiledFn* compiled_form(const Func& fn, CompileLookup& lookup) {
  if (const CompiledBody* body = fn.compiled.get()) return static_cast<const CompiledFn*>(body);
  // Projections and the like are made often and never compiled: they get
  // no form at all.
  if (!CompiledFn::compilable(fn)) return nullptr;
  // Freed with its parts if making it fails half way.
  auto out = std::make_unique<CompiledFn>();
  const LocalLayout& layout = *fn.locals;
  out->slot_count = static_cast<uint32_t>(layout.names.size());
  out->param_slots = layout.param_slots;
  Compiler compiler(layout, *out, lookup);
  bool stops = false;
  out->body_first = compiler.statements(fn.body(), 0, stops);
  out->body_count = static_cast<uint32_t>(fn.body().size());
  out->usable.store(!stops, std::memory_order_relaxed);
  out->loops_usable.store(!out->loops.empty(), std::memory_order_relaxed);
  return static_cast<const CompiledFn*>(fn.compiled.install(std::move(out)));
}

}  // namespace brumo
