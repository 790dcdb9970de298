#include "eval/compiled_run.h"

#include <memory>

#include "engine/host_core.h"
#include "eval/atom_calls.h"
#include "eval/evaluator.h"
#include "eval/stack_guard.h"

namespace brumo {
namespace {

using Plain = OmbraObj::Plain;
using Step = CompiledFn::Step;
using Code = Step::Code;

// A function that stops this often is left to the tree walker: its runs
// would mostly be done twice.
constexpr uint32_t kMaxStops = 32;

// Room for the frames of the deepest chain of calls, per thread.
constexpr size_t kFrameStackSlots = 16384;

// Compiled code never calls back into the evaluator, so one run at a time
// uses a thread's stack.
struct FrameStack {
  std::unique_ptr<Plain[]> slots = std::make_unique<Plain[]>(kFrameStackSlots);
};

FrameStack& frame_stack() {
  thread_local FrameStack stack;
  return stack;
}

// A plain value's truth, as the tree walker takes a condition's: false
// in ok when it has none (the tree walker reports that).
[[gnu::always_inline]] inline bool truth(Plain p, bool& ok) {
  ok = true;
  if (p.kind == Kind::Boolean || p.kind == Kind::I64) return p.word != 0;
  const Result<bool> holds = OmbraObj::from_plain(p).to_bool();
  ok = holds.ok();
  return ok && *holds;
}

class Runner {
 public:
  Runner(const CompiledCall& call, Plain* begin, Plain* end)
      : core_(call.core), host_(call.host), depth_(call.depth), floor_(call.stack_floor), cancel_(call.cancel),
        top_(begin), end_(end) {}

  Plain top(const CompiledFn& fn, const Plain* args, size_t count) {
    Plain* slots = push(fn, args, count);
    if (slots == nullptr) return OmbraObj::no_plain();
    return body(fn, slots);
  }

 private:
  struct Frame {
    const Step* steps;
    const uint32_t* lists;
    Plain* slots;
  };

  Plain* push(const CompiledFn& fn, const Plain* args, size_t count) {
    if (fn.slot_count > static_cast<size_t>(end_ - top_)) return nullptr;
    Plain* slots = top_;
    top_ += fn.slot_count;
    for (uint32_t i = 0; i < fn.slot_count; ++i) slots[i] = OmbraObj::no_plain();
    // Two parameters of one name share a slot: the later one is bound.
    for (size_t i = 0; i < count; ++i) slots[fn.param_slots[i]] = args[i];
    return slots;
  }

  // The statements of a body: a Return's value, else the last one's.
  Plain body(const CompiledFn& fn, Plain* slots) {
    const Frame f{fn.steps.data(), fn.lists.data(), slots};
    Plain last{Kind::Null, 0};
    const uint32_t* items = f.lists + fn.body_first;
    for (uint32_t i = 0; i < fn.body_count; ++i) {
      last = eval(f, items[i]);
      if (!last.ok()) break;
      if (returning_) {
        returning_ = false;
        break;
      }
    }
    top_ = slots;
    return last;
  }

  // A literal's or a local's value in place, anything else evaluated.
  [[gnu::always_inline]] Plain operand(const Frame& f, uint32_t i) {
    const Step& s = f.steps[i];
    if (s.code == Code::Local) return f.slots[s.a];
    if (s.code == Code::Literal) return s.value;
    return eval(f, i);
  }

  Plain eval(const Frame& f, uint32_t i) {
    const Step& s = f.steps[i];
    switch (s.code) {
      case Code::Literal: return s.value;
      case Code::Local: return f.slots[s.a];
      case Code::Global: return host_.global(*s.id);
      case Code::Binary: {
        const Plain lhs = operand(f, s.a);
        if (!lhs.ok()) return lhs;
        const Plain rhs = operand(f, s.b);
        if (!rhs.ok()) return rhs;
        return binary(s, lhs, rhs);
      }
      case Code::Call: return call(f, s);
      case Code::IfElse: return if_else(f, s);
      case Code::Assign: {
        const Plain value = operand(f, s.b);
        if (value.ok()) f.slots[s.a] = value;
        return value;
      }
      case Code::If: return if_statement(f, s);
      case Code::While: return while_loop(f, s);
      case Code::Return: {
        const Plain value = operand(f, s.a);
        if (value.ok()) returning_ = true;
        return value;
      }
      case Code::Stop: break;
    }
    return OmbraObj::no_plain();
  }

  [[gnu::always_inline]] Plain binary(const Step& s, Plain lhs, Plain rhs) {
    const uint64_t version = core_.fn_version();
    int code = s.id->resolved_op.code_at(version);
    if (code < 0) code = static_cast<int>(host_.resolve_op(*s.id, version));
    if (const Plain value = scalar_binary(static_cast<ScalarOp>(code), lhs, rhs); value.ok()) return value;
    const Plain args[2] = {lhs, rhs};
    return invoke(*s.id, args, 2);
  }

  [[gnu::noinline]] Plain call(const Frame& f, const Step& s) {
    Plain args[CompiledFn::kMaxArgs];
    const uint32_t* items = f.lists + s.a;
    for (uint32_t k = 0; k < s.b; ++k) {
      args[k] = operand(f, items[k]);
      if (!args[k].ok()) return args[k];
    }
    return invoke(*s.id, args, s.b);
  }

  // The global function a name holds applied to plain arguments: a pure
  // built-in's callback, or a compiled user function given all of them.
  [[gnu::noinline]] Plain invoke(const node::Id& id, const Plain* args, size_t count) {
    OmbraObj holder;
    const CompiledHost::Callee callee = host_.callee(id, holder);
    const Func* fn = callee.fn;
    if (fn == nullptr) return OmbraObj::no_plain();
    if (callee.atom != nullptr) return fn->arg_num == count ? call_on_plain(callee.atom, args, count) : OmbraObj::no_plain();
    if (fn->arg_num != count || !CompiledFn::compilable(*fn)) return OmbraObj::no_plain();
    const CompiledFn* target = compiled_form(*fn, host_);
    if (target == nullptr || !target->usable.load(std::memory_order_relaxed)) return OmbraObj::no_plain();
    if (depth_ + 1 > kMaxCallDepth || stack_low(floor_) || cancel_requested(cancel_)) return OmbraObj::no_plain();
    Plain* slots = push(*target, args, count);
    if (slots == nullptr) return OmbraObj::no_plain();
    ++depth_;
    const Plain value = body(*target, slots);
    --depth_;
    return value;
  }

  Plain if_else(const Frame& f, const Step& s) {
    const uint32_t* items = f.lists + s.a;
    const uint32_t count = s.b;
    if (count == 1) return eval(f, items[0]);
    for (uint32_t i = 0; i + 1 < count; i += 2) {
      const Plain cond = operand(f, items[i]);
      if (!cond.ok()) return cond;
      bool ok = false;
      const bool holds = truth(cond, ok);
      if (!ok) return OmbraObj::no_plain();
      if (holds) return eval(f, items[i + 1]);
    }
    if (count % 2 == 1) return eval(f, items[count - 1]);
    return Plain{Kind::Null, 0};
  }

  // Statements of a branch or loop body: Null, or a Return's value with
  // returning_ set.
  [[gnu::always_inline]] Plain block(const Frame& f, const uint32_t* items, uint32_t count) {
    for (uint32_t i = 0; i < count; ++i) {
      const Plain value = eval(f, items[i]);
      if (!value.ok() || returning_) return value;
    }
    return Plain{Kind::Null, 0};
  }

  Plain if_statement(const Frame& f, const Step& s) {
    const Plain cond = operand(f, s.a);
    if (!cond.ok()) return cond;
    bool ok = false;
    const bool holds = truth(cond, ok);
    if (!ok) return OmbraObj::no_plain();
    const uint32_t* items = f.lists + s.b;
    if (holds) return block(f, items + 1, s.c);
    const Plain other = eval(f, items[0]);
    if (!other.ok() || returning_) return other;
    return Plain{Kind::Null, 0};
  }

  Plain while_loop(const Frame& f, const Step& s) {
    const uint32_t* items = f.lists + s.b;
    while (true) {
      if (cancel_requested(cancel_)) return OmbraObj::no_plain();
      const Plain cond = operand(f, s.a);
      if (!cond.ok()) return cond;
      bool ok = false;
      const bool holds = truth(cond, ok);
      if (!ok) return OmbraObj::no_plain();
      if (!holds) return Plain{Kind::Null, 0};
      const Plain value = block(f, items, s.c);
      if (!value.ok() || returning_) return value;
    }
  }

  HostCore& core_;
  CompiledHost& host_;
  size_t depth_;
  uintptr_t floor_;
  const CancelFlag* cancel_;
  Plain* top_;
  Plain* end_;
  bool returning_ = false;
};

}  // namespace

bool run_compiled(const CompiledCall& call, const CompiledFn& fn, const Plain* args, size_t count, Plain& out) {
  FrameStack& stack = frame_stack();
  Runner runner(call, stack.slots.get(), stack.slots.get() + kFrameStackSlots);
  out = runner.top(fn, args, count);
  if (out.ok()) return true;
  if (fn.stops.fetch_add(1, std::memory_order_relaxed) + 1 >= kMaxStops) fn.usable.store(false, std::memory_order_relaxed);
  return false;
}

}  // namespace brumo
