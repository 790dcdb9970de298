// The tree walker's hand-overs to compiled runs: a function body or a
// loop run in its compiled form when it can be, on the walk otherwise.
#include "builtins/operators/concat_in_place.h"
#include "eval/compiled_run.h"
#include "eval/scalar_loop.h"
#include "eval/walk/node_eval.h"

namespace brumo {

using Plain = OmbraObj::Plain;
namespace {

// What compiled runs read from the evaluation: the same cache of global
// functions and variable places the tree walker uses.
class EvalCompiledHost final : public CompiledHost {
 public:
  EvalCompiledHost(HostCore& core, FnCache& cache) : core_(core), cache_(cache) {}

  Callee callee(const node::Id& id) override {
    Callee out;
    OmbraObj holder;
    const OmbraObj* value = cache_.find_fn(core_, id, holder, out.atom);
    if (value != nullptr && value != &holder)
      if (const FuncRef* fn = value->get_if<Kind::Fn>()) out.fn = fn->get();
    return out;
  }

  OmbraObj::Plain global(const node::Id& id, HostCore::VarSlot& found) override {
    HostCore::VarSlot& slot = cache_.var_slot(&id, id.name);
    Plain plain = core_.read_plain_var(slot);
    if (!plain.ok()) {
      OmbraObj value;
      if (!core_.read_var(id.name, value, slot)) return OmbraObj::no_plain();
      plain = value.plain();
    }
    found = slot;
    return plain;
  }

  bool global_value(const node::Id& id, OmbraObj& out) override {
    return core_.read_var(id.name, out, cache_.var_slot(&id, id.name));
  }

  ScalarOp resolve_op(const node::Id& id, uint64_t version) override {
    const ScalarOp op = cache_.scalar_op(core_, id);
    id.resolved_op.remember(version, static_cast<uint8_t>(op));
    return op;
  }

  bool effectful_fn(const node::Id& id) override {
    OmbraObj value;
    if (!core_.read_var(id.name, value)) return false;
    const FuncRef* ref = value.get_if<Kind::Fn>();
    if (ref == nullptr) return false;
    const Func& fn = **ref;
    if (fn.is_built_in_fn) return pure_atom_callback(fn) == nullptr;
    return !CompiledFn::compilable(fn);
  }

 private:
  HostCore& core_;
  FnCache& cache_;
};

}  // namespace

// A called function's body in its frame, its parameters bound: run
// compiled when it can be, else on the tree walker.
Result<OmbraObj> NodeEval::call_body(const NodeList& nodes) {
  const Func* fn = stack_.current_fn;
  if (fn == nullptr || &nodes != &fn->body() || fn->locals == nullptr ||
      fn->locals->param_slots.size() != fn->params.size() || fn->params.size() > CompiledFn::kMaxArgs)
    return eval_body(nodes);
  OmbraObj args[CompiledFn::kMaxArgs];
  const LocalLayout& layout = *fn->locals;
  for (size_t i = 0; i < fn->params.size(); ++i) {
    const OmbraObj* bound = stack_.vars.find(node::LocalSlot{layout.id, layout.param_slots[i]}, fn->params[i]);
    if (bound == nullptr) return eval_body(nodes);
    args[i] = *bound;
  }
  bool stopped = false;
  if (OmbraObj value; run_compiled_call(*fn, args, fn->params.size(), stack_.depth, value, stopped))
    return value;
  TreeOnlyScope tree_only(cache_, stopped);
  return eval_body(nodes);
}

// Runs fn's compiled form on the arguments when it has one and they are
// all plain values, series or lists: true with the value in out. stopped
// tells that a compiled run was made and stopped; the call is then to
// run on the tree walker.
bool NodeEval::run_compiled_call(const Func& fn, const OmbraObj* args, size_t count, size_t depth, OmbraObj& out,
                       bool& stopped) {
  if (cache_ == nullptr || cache_->tree_only || count > CompiledFn::kMaxArgs) return false;
  EvalCompiledHost host(*core_, *cache_);
  const CompiledFn* compiled = compiled_form(fn, host);
  if (compiled == nullptr || !compiled->usable.load(std::memory_order_relaxed)) return false;
  for (size_t i = 0; i < count; ++i)
    if (!compiled_input(*compiled, args[i])) return false;
  const CompiledCall call{*core_, host, depth, stack_floor_, cancel_};
  if (brumo::run_compiled(call, *compiled, args, count, out)) return true;
  stopped = true;
  return false;
}

// A loop of a function running on the tree walker, run in the
// function's compiled form over a copy of the frame's locals, which
// takes the loop's changes when it ends; nothing when it stopped, and
// the loop then runs on the tree walker from its start: the compiled
// run changed nothing.
std::optional<Result<OmbraObj>> NodeEval::compiled_loop(const node::While& n) {
  const Func& fn = *stack_.current_fn;
  if (cache_ == nullptr || cache_->tree_only || columns_ != nullptr || fn.locals == nullptr) return std::nullopt;
  EvalCompiledHost host(*core_, *cache_);
  const CompiledFn* compiled = compiled_form(fn, host);
  if (compiled == nullptr || !compiled->loops_usable.load(std::memory_order_relaxed)) return std::nullopt;
  const std::optional<uint32_t> step = compiled->loop_step(n);
  const uint64_t layout = fn.locals->id;
  // Locals bound by name (not numbered) take the tree walker.
  if (!step || !stack_.vars.numbered(node::LocalSlot{layout, 0})) return std::nullopt;
  const size_t count = compiled->slot_count;
  constexpr size_t kInline = 16;
  Plain inline_slots[2 * kInline];
  OmbraObj* inline_sources[kInline];
  std::vector<Plain> heap;
  std::vector<OmbraObj*> heap_sources;
  Plain* before = inline_slots;
  OmbraObj** sources = inline_sources;
  if (count > kInline) {
    heap.resize(2 * count);
    heap_sources.resize(count);
    before = heap.data();
    sources = heap_sources.data();
  }
  Plain* work = before + count;
  for (uint32_t i = 0; i < count; ++i) {
    LocalVars::Slot* slot = stack_.vars.slot(node::LocalSlot{layout, i});
    const bool set = slot != nullptr && slot->set;
    before[i] = set ? slot->value.plain() : OmbraObj::no_plain();
    if (before[i].kind == Kind::DelayedArg) before[i] = OmbraObj::no_plain();
    // A series or list the loop may read where it lies.
    sources[i] = set && !before[i].ok() && compiled_input(*compiled, slot->value) ? &slot->value : nullptr;
    work[i] = before[i];
  }
  const CompiledCall call{*core_, host, stack_.depth, stack_floor_, cancel_};
  OmbraObj out;
  bool returned = false;
  std::vector<std::pair<uint32_t, OmbraObj>> made;
  if (!run_compiled_loop(call, *compiled, *step, CompiledLoopFrame{work, sources, made}, out, returned))
    return std::nullopt;
  for (uint32_t i = 0; i < count; ++i) {
    const Plain now = work[i];
    if (!now.ok() || (before[i].ok() && now.kind == before[i].kind && now.word == before[i].word)) continue;
    LocalVars::Slot* slot = stack_.vars.slot(node::LocalSlot{layout, i});
    slot->value.assign(now);
    slot->set = true;
  }
  for (auto& [i, value] : made) {
    LocalVars::Slot* slot = stack_.vars.slot(node::LocalSlot{layout, i});
    slot->value = std::move(value);
    slot->set = true;
  }
  if (returned) return Result<OmbraObj>(OmbraObj::ret(std::move(out)));
  return Result<OmbraObj>(OmbraObj::null());
}

// Compiles the loop (twice at most: a first pass may create its
// variables) and runs it; true when the loop has ended. Otherwise the
// ordinary passes carry on, at body statement resume_at when the
// compiled form stopped inside a pass whose condition held. A compiled
// form that stopped is not used again.
bool NodeEval::run_compiled(const node::While& n, int& attempts, bool& may_compile, int& resume_at) {
  ScalarLoop::Refusal refusal = ScalarLoop::Refusal::Shape;
  auto loop = ScalarLoop::compile(
      n, *core_,
      [this](const node::Id& id) {
        // A peer's request names its connection "this.h" at top level too.
        if (local_special(id.name)) return ScalarOp::None;
        return cache_->scalar_op(*core_, id);
      },
      [this](const node::Id& id) {
        if (local_special(id.name)) return false;
        OmbraObj holder;
        ScalarOp scalar = ScalarOp::None;
        const OmbraObj* f = cache_->find(*core_, id, holder, scalar);
        const FuncRef* fn = f == nullptr ? nullptr : f->get_if<Kind::Fn>();
        return fn != nullptr && ops::is_concat_builtin(**fn);
      },
      refusal);
  if (!loop) {
    if (refusal == ScalarLoop::Refusal::Shape || ++attempts >= 2) may_compile = false;
    return false;
  }
  may_compile = false;
  return loop->run(*core_, resume_at);
}

}  // namespace brumo
