#include "eval/compiled_run.h"

#include <cstring>
#include <memory>

#include "builtins/collections/collection_builtins.h"
#include "builtins/operators/concat_in_place.h"
#include "builtins/operators/index_builtin.h"
#include "engine/host_core.h"
#include "eval/atom_calls.h"
#include "eval/compiled_vectors.h"
#include "eval/evaluator.h"
#include "eval/stack_guard.h"

namespace brumo {
namespace {

using Plain = OmbraObj::Plain;
using Step = CompiledFn::Step;
using Code = Step::Code;

// A function whose runs stop this many times more often than they end
// is left to the tree walker: its runs would mostly be done twice. One
// that stops now and then keeps its compiled form.
constexpr uint32_t kMaxStops = 32;

// Room for the frames of the deepest chain of calls, per thread.
constexpr size_t kFrameStackSlots = 4096;

// What a call step's name held at one function version, during one run:
// while the version stands the global still holds that function, which
// keeps it (and its compiled form) alive; and during the run every step
// looked up belongs to a function that is alive, so no other step can
// have its address. Entries of earlier runs are told apart by the run.
struct CalleeEntry {
  const Step* step = nullptr;
  uint64_t run = 0;
  uint64_t version = 0;
  BuiltInFn atom = nullptr;
  size_t arity = 0;
  const CompiledFn* target = nullptr;  // none: not a compiled function
  bool concat = false;                 // the built-in `++`
  bool at = false;                     // the built-in `@`
};
constexpr size_t kCalleeEntries = 16;

// Where a global step's name was found during one run: read again there
// without a look-up while the engine's names stay as they were.
struct GlobalEntry {
  const Step* step = nullptr;
  uint64_t run = 0;
  HostCore::VarSlot slot;
};
constexpr size_t kGlobalEntries = 16;

// Compiled code never calls back into the evaluator, so one run at a time
// uses a thread's frames and remembered callees.
struct FrameStack {
  std::unique_ptr<Plain[]> slots = std::make_unique<Plain[]>(kFrameStackSlots);
  CalleeEntry callees[kCalleeEntries];
  GlobalEntry globals[kGlobalEntries];
  uint64_t runs = 0;
  CompiledVectors vectors;
};

// The built-in `count`'s callback, which counts a collection a local
// holds by reference.
BuiltInFn count_callback() { return &coll::count_builtin; }

FrameStack& frame_stack() {
  thread_local FrameStack stack;
  return stack;
}

// Stores p a word at a time, the kind's word with its padding: values
// are read back whole into registers, and a wide read of a place whose
// last write was narrower would wait for that write to land.
[[gnu::always_inline]] inline void put(Plain& dst, Plain p) {
  const uint64_t kind = static_cast<uint8_t>(p.kind);
  std::memcpy(static_cast<void*>(&dst), &kind, sizeof kind);
  dst.word = p.word;
}

// A plain value's truth, as the tree walker takes a condition's: false
// in ok when it has none (the tree walker reports that).
[[gnu::always_inline]] inline bool truth(Plain p, bool& ok) {
  ok = true;
  if (p.kind == Kind::Boolean || p.kind == Kind::I64) return p.word != 0;
  if (CompiledVectors::is_ref(p)) {
    ok = false;
    return false;
  }
  const Result<bool> holds = OmbraObj::from_plain(p).to_bool();
  ok = holds.ok();
  return ok && *holds;
}

class Runner {
 public:
  Runner(const CompiledCall& call, FrameStack& stack)
      : core_(call.core), host_(call.host), depth_(call.depth), floor_(call.stack_floor), cancel_(call.cancel),
        top_(stack.slots.get()), end_(stack.slots.get() + kFrameStackSlots), callees_(stack.callees),
        globals_(stack.globals), run_(++stack.runs), vectors_(stack.vectors) {}

  Plain top(const CompiledFn& fn, const OmbraObj* args, size_t count) {
    Plain plain[CompiledFn::kMaxArgs];
    for (size_t i = 0; i < count; ++i) {
      plain[i] = args[i].plain();
      if (!plain[i].ok()) plain[i] = vectors_.borrow(args[i], true);
      if (!plain[i].ok() || plain[i].kind == Kind::DelayedArg) return OmbraObj::no_plain();
    }
    Plain* slots = push(fn, plain, count);
    if (slots == nullptr) return OmbraObj::no_plain();
    return body(fn, slots);
  }

  Plain loop(const CompiledFn& fn, uint32_t step, Plain* slots, bool& returned) {
    const Frame f{fn.steps.data(), fn.lists.data(), slots};
    const Plain value = while_loop(f, f.steps[step]);
    returned = returning_;
    returning_ = false;
    return value;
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
    for (uint32_t i = 0; i < fn.slot_count; ++i) put(slots[i], OmbraObj::no_plain());
    // Two parameters of one name share a slot: the later one is bound.
    for (size_t i = 0; i < count; ++i) put(slots[fn.param_slots[i]], args[i]);
    return slots;
  }

  // The statements of a body: a Return's value, else the last one's.
  Plain body(const CompiledFn& fn, Plain* slots) {
    const Frame f{fn.steps.data(), fn.lists.data(), slots};
    Plain last{Kind::Null, 0};
    const uint32_t* items = f.lists + fn.body_first;
    for (uint32_t i = 0; i < fn.body_count; ++i) {
      const Step& statement = f.steps[items[i]];
      last = statement.code == Code::IfElse ? if_else(f, statement) : eval(f, items[i]);
      if (!last.ok()) break;
      if (returning_) {
        returning_ = false;
        break;
      }
    }
    top_ = slots;
    return last;
  }

  // A literal's or a local's value in place, a call called directly,
  // anything else evaluated. Each place that reads a value tests the
  // kinds it mostly meets itself: a test per place is predicted far
  // better than the one shared jump of eval's switch.
  [[gnu::always_inline]] Plain operand(const Frame& f, uint32_t i) {
    const Step& s = f.steps[i];
    if (s.code == Code::Local) return f.slots[s.a];
    if (s.code == Code::Literal) return s.value;
    if (s.code == Code::Call) return call(f, s);
    return eval(f, i);
  }

  // `x: x ++ atom` on the collection x holds, where it lies.
  [[gnu::noinline]] Plain append(const Frame& f, const Step& s) {
    const Plain target = f.slots[s.a];
    if (!CompiledVectors::is_ref(target)) return OmbraObj::no_plain();
    const CalleeEntry* e = callee_entry(s);
    if (e == nullptr || !e->concat) return OmbraObj::no_plain();
    const Plain atom = fast_value(f, s.b);
    if (!atom.ok()) return atom;
    if (!vectors_.append(target, atom)) return OmbraObj::no_plain();
    return target;
  }

  // `x: (a; b; ...)` holding a collection: a list. A literal of atoms
  // alone (a series, or a list) is left to the tree walker.
  [[gnu::noinline]] Plain assign_list(const Frame& f, const Step& s) {
    Plain items[CompiledFn::kMaxArgs];
    const uint32_t* steps = f.lists + s.b;
    bool refs = false;
    for (uint32_t k = 0; k < s.c; ++k) {
      items[k] = fast_value(f, steps[k]);
      if (!items[k].ok()) return items[k];
      if (items[k].kind == Kind::DelayedArg) return OmbraObj::no_plain();
      refs = refs || CompiledVectors::is_ref(items[k]);
    }
    if (!refs) return OmbraObj::no_plain();
    const Plain value = vectors_.list(f.slots[s.a], items, s.c);
    if (value.ok()) put(f.slots[s.a], value);
    return value;
  }

  // `x @ i` of the series x holds.
  [[gnu::noinline]] Plain at(const Frame& f, const Step& s) {
    const Plain target = f.slots[s.a];
    if (!CompiledVectors::is_ref(target)) return OmbraObj::no_plain();
    const CalleeEntry* e = callee_entry(s);
    if (e == nullptr || !e->at) return OmbraObj::no_plain();
    const Plain position = fast_value(f, s.b);
    if (!position.ok()) return position;
    return vectors_.at(target, position);
  }

  [[gnu::noinline]] Plain index(const Frame& f, const Step& s) {
    const Plain target = f.slots[s.a];
    if (!CompiledVectors::is_ref(target)) return OmbraObj::no_plain();
    const Plain at = fast_value(f, s.b);
    if (!at.ok()) return at;
    return vectors_.item(target, at);
  }

  // `x: g` of a global holding a collection: x takes a reference to a
  // copy of its own.
  [[gnu::noinline]] Plain assign_global(const Frame& f, const Step& s, const Step& rhs) {
    OmbraObj value;
    if (!host_.global_value(*rhs.id, value)) return OmbraObj::no_plain();
    const Plain ref = vectors_.hold(std::move(value), f.slots[s.a]);
    if (ref.ok()) put(f.slots[s.a], ref);
    return ref;
  }

  // `d[`k]` of a dictionary (or list) a local holds, when the item is
  // plain.
  [[gnu::noinline]] Plain key(const Frame& f, const Step& s) {
    const Plain target = f.slots[s.a];
    if (!CompiledVectors::is_ref(target)) return OmbraObj::no_plain();
    const OmbraObj* item = vectors_.item_at(target, *s.literal);
    return item != nullptr ? item->plain() : OmbraObj::no_plain();
  }

  // `d[`k]: value` into the dictionary a local holds. The local is read
  // after the value, which may itself assign it.
  [[gnu::noinline]] Plain set_item(const Frame& f, const Step& s) {
    const Plain value = fast_value(f, s.b);
    if (!value.ok()) return value;
    const Plain target = f.slots[s.a];
    if (!CompiledVectors::is_ref(target) || !vectors_.set(target, *s.literal, value)) return OmbraObj::no_plain();
    return Plain{Kind::Null, 0};
  }

  // `count x[i]`: the item of the list or dictionary a local holds,
  // counted where it lies, whether plain or a collection itself.
  // The index is worked out first: a call in it looks up callees of its
  // own, and the entry a look-up hands back is only good until the next.
  [[gnu::noinline]] Plain count_item(const Frame& f, const Step& s) {
    const Plain target = f.slots[s.a];
    if (!CompiledVectors::is_ref(target)) return OmbraObj::no_plain();
    Plain at{Kind::Null, 0};
    if (s.literal == nullptr) {
      at = fast_value(f, s.b);
      if (!at.ok()) return at;
      if (CompiledVectors::is_ref(at) || at.kind == Kind::DelayedArg) return OmbraObj::no_plain();
    }
    const CalleeEntry* e = callee_entry(s);
    if (e == nullptr || e->arity != 1 || e->atom == nullptr || e->atom != count_callback())
      return OmbraObj::no_plain();
    const BuiltInFn count = e->atom;
    const OmbraObj* item = nullptr;
    if (s.literal != nullptr) {
      item = vectors_.item_at(target, *s.literal);
    } else {
      if (at.kind == Kind::I64) item = vectors_.list_item(target, at.word);
      if (item == nullptr) item = vectors_.item_at(target, OmbraObj::from_plain(at));
    }
    if (item == nullptr) return OmbraObj::no_plain();
    if (const MixedList* items = item->get_if<Kind::MixedList>())
      return Plain{Kind::I64, static_cast<uint64_t>(items->size())};
    if (item->is(Kind::Series) || item->is(Kind::Dict))
      return Plain{Kind::I64, static_cast<uint64_t>(item->len())};
    return call_on_one(count, *item);
  }

  // The kinds loops and arithmetic are made of are worked out here; the
  // rest in functions of their own, so that this one stays small.
  Plain eval(const Frame& f, uint32_t i) {
    const Step& s = f.steps[i];
    switch (s.code) {
      case Code::Literal: return s.value;
      case Code::Local: return f.slots[s.a];
      case Code::Global: return global(s);
      case Code::Binary: return binary_step(f, s);
      case Code::Call: return call(f, s);
      case Code::IfElse: return if_else(f, s);
      case Code::Assign: {
        const Step& rhs = f.steps[s.b];
        const Plain value = rhs.code == Code::Binary ? binary_step(f, rhs) : operand(f, s.b);
        // A collection held by reference has one holder.
        if (CompiledVectors::is_ref(value)) return OmbraObj::no_plain();
        if (value.ok()) put(f.slots[s.a], value);
        else if (rhs.code == Code::Global) return assign_global(f, s, rhs);
        return value;
      }
      case Code::Append: return append(f, s);
      case Code::Empty: {
        const Plain value = vectors_.empty(*s.literal, f.slots[s.a]);
        put(f.slots[s.a], value);
        return value;
      }
      case Code::Index: return index(f, s);
      case Code::Key: return key(f, s);
      case Code::SetItem: return set_item(f, s);
      case Code::CountItem: return count_item(f, s);
      case Code::At: return at(f, s);
      case Code::List: return assign_list(f, s);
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

  [[gnu::noinline]] Plain global(const Step& s) {
    GlobalEntry& e = globals_[step_slot(&s)];
    if (e.step == &s && e.run == run_)
      if (const Plain value = core_.read_plain_var(e.slot); value.ok()) return value;
    HostCore::VarSlot found;
    const Plain value = host_.global(*s.id, found);
    if (value.ok()) e = GlobalEntry{&s, run_, found};
    return value;
  }

  // A condition's or an operand's value: an operator over plain operands
  // in place too.
  [[gnu::always_inline]] Plain fast_value(const Frame& f, uint32_t i) {
    const Step& s = f.steps[i];
    if (s.code == Code::Binary) return binary_step(f, s);
    if (s.code == Code::Local) return f.slots[s.a];
    if (s.code == Code::Literal) return s.value;
    return eval(f, i);
  }

  [[gnu::always_inline]] Plain binary_step(const Frame& f, const Step& s) {
    const Plain lhs = operand(f, s.a);
    if (!lhs.ok()) return lhs;
    const Plain rhs = operand(f, s.b);
    if (!rhs.ok()) return rhs;
    return binary(s, lhs, rhs);
  }

  [[gnu::always_inline]] Plain binary(const Step& s, Plain lhs, Plain rhs) {
    const uint64_t version = core_.fn_version();
    int code = s.id->resolved_op.code_at(version);
    if (code < 0) code = static_cast<int>(host_.resolve_op(*s.id, version));
    if (const Plain value = scalar_binary(static_cast<ScalarOp>(code), lhs, rhs); value.ok()) return value;
    // A collection held by reference is an operand of no operator here.
    if (CompiledVectors::is_ref(lhs) || CompiledVectors::is_ref(rhs)) return OmbraObj::no_plain();
    Plain args[2];
    put(args[0], lhs);
    put(args[1], rhs);
    return invoke(s, args, 2);
  }

  [[gnu::noinline]] Plain call(const Frame& f, const Step& s) {
    Plain args[CompiledFn::kMaxArgs];
    const uint32_t* items = f.lists + s.a;
    bool refs = false;
    for (uint32_t k = 0; k < s.b; ++k) {
      const Plain arg = fast_value(f, items[k]);
      if (!arg.ok()) return arg;
      refs = refs || CompiledVectors::is_ref(arg);
      put(args[k], arg);
    }
    if (__builtin_expect(refs, 0)) return collection_call(s, args, s.b);
    return invoke(s, args, s.b);
  }

  // A call given a collection held by reference: only the built-in count
  // takes one here.
  [[gnu::noinline, gnu::cold]] Plain collection_call(const Step& s, const Plain* args, size_t count) {
    const CalleeEntry* e = callee_entry(s);
    if (count != 1 || e == nullptr || e->arity != 1 || e->atom == nullptr || e->atom != count_callback())
      return OmbraObj::no_plain();
    return Plain{Kind::I64, static_cast<uint64_t>(vectors_.count(args[0]))};
  }

  // What the name of a call step holds now; none when it holds nothing
  // the compiled form can call.
  [[gnu::always_inline]] const CalleeEntry* callee_entry(const Step& s) {
    const uint64_t version = core_.fn_version();
    const CalleeEntry* e = &callees_[step_slot(&s)];
    if (e->step != &s || e->run != run_ || e->version != version) {
      if (!resolve(s, version, callees_[step_slot(&s)])) return nullptr;
      e = &last_;
    }
    return e;
  }

  [[gnu::always_inline]] static size_t step_slot(const Step* step) {
    return static_cast<size_t>((reinterpret_cast<uintptr_t>(step) * 0x9E3779B97F4A7C15ull) >> 60);
  }

  // Looks the name up afresh; false when it holds nothing the compiled
  // form can call.
  [[gnu::noinline]] bool resolve(const Step& s, uint64_t version, CalleeEntry& e) {
    const CompiledHost::Callee callee = host_.callee(*s.id);
    const Func* fn = callee.fn;
    if (fn == nullptr) return false;
    CalleeEntry found{&s, run_, version, callee.atom, fn->arg_num, nullptr};
    if (fn->is_built_in_fn && ops::is_concat_builtin(*fn)) {
      found.concat = true;
    } else if (fn->is_built_in_fn && fn->f == &index_builtin && fn->f_with_side_effect == nullptr && !fn->is_raw &&
               !fn->part_args && fn->arg_num == 2) {
      found.at = true;
    } else if (callee.atom == nullptr) {
      if (!CompiledFn::compilable(*fn)) return false;
      found.target = compiled_form(*fn, host_);
      if (found.target == nullptr) return false;
    }
    // Only a look-up made at the version still current is kept.
    if (core_.fn_version() == version) e = found;
    else found.step = nullptr;
    last_ = found;
    return true;
  }

  // The global function a name holds applied to plain arguments (none a
  // reference to a collection): a pure built-in's callback, or a compiled
  // user function given all of them.
  [[gnu::noinline]] Plain invoke(const Step& s, const Plain* args, size_t count) {
    const CalleeEntry* e = callee_entry(s);
    if (e == nullptr || e->arity != count || e->concat || e->at) return OmbraObj::no_plain();
    if (e->atom != nullptr) return call_on_plain(e->atom, args, count);
    const CompiledFn& target = *e->target;
    if (!target.usable.load(std::memory_order_relaxed)) return OmbraObj::no_plain();
    if (depth_ + 1 > kMaxCallDepth || stack_low(floor_) || cancel_requested(cancel_)) return OmbraObj::no_plain();
    Plain* slots = push(target, args, count);
    if (slots == nullptr) return OmbraObj::no_plain();
    ++depth_;
    const Plain value = body(target, slots);
    --depth_;
    // A collection the callee made stays within its run: the call stops.
    if (__builtin_expect(CompiledVectors::is_ref(value), 0)) return OmbraObj::no_plain();
    return value;
  }

  [[gnu::noinline]] Plain if_else(const Frame& f, const Step& s) {
    const uint32_t* items = f.lists + s.a;
    const uint32_t count = s.b;
    if (count == 1) return eval(f, items[0]);
    for (uint32_t i = 0; i + 1 < count; i += 2) {
      const Plain cond = fast_value(f, items[i]);
      if (!cond.ok()) return cond;
      bool ok = false;
      const bool holds = truth(cond, ok);
      if (!ok) return OmbraObj::no_plain();
      if (holds) return fast_value(f, items[i + 1]);
    }
    if (count % 2 == 1) return fast_value(f, items[count - 1]);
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

  [[gnu::noinline]] Plain if_statement(const Frame& f, const Step& s) {
    const Plain cond = fast_value(f, s.a);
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

  [[gnu::noinline]] Plain while_loop(const Frame& f, const Step& s) {
    const uint32_t* items = f.lists + s.b;
    while (true) {
      if (cancel_requested(cancel_)) return OmbraObj::no_plain();
      const Plain cond = fast_value(f, s.a);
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
  CalleeEntry* callees_;
  GlobalEntry* globals_;
  uint64_t run_;
  CalleeEntry last_;
  CompiledVectors& vectors_;
};

}  // namespace

namespace {

void count_stop(std::atomic<uint32_t>& stops, std::atomic<bool>& usable) {
  if (stops.fetch_add(1, std::memory_order_relaxed) + 1 >= kMaxStops) usable.store(false, std::memory_order_relaxed);
}

// A run that ended takes one stop back. Threads may race here and lose a
// count either way: the balance is a judgement of cost, not a value.
void count_end(std::atomic<uint32_t>& stops) {
  if (const uint32_t now = stops.load(std::memory_order_relaxed); now != 0)
    stops.store(now - 1, std::memory_order_relaxed);
}

// A run's value as the tree walker holds it: a collection held by
// reference made into its series or list.
bool settle(CompiledVectors& vectors, Plain value, OmbraObj& out) {
  if (!CompiledVectors::is_ref(value)) {
    out = OmbraObj::from_plain(value);
    return true;
  }
  std::optional<OmbraObj> made = vectors.value(value);
  if (!made) return false;
  out = std::move(*made);
  return true;
}

// Empties the thread's collections when a run ends, however it ends.
class VectorsScope {
 public:
  explicit VectorsScope(CompiledVectors& vectors) : vectors_(vectors) {}
  ~VectorsScope() { vectors_.clear(); }
  VectorsScope(const VectorsScope&) = delete;
  VectorsScope& operator=(const VectorsScope&) = delete;

 private:
  CompiledVectors& vectors_;
};

}  // namespace

bool compiled_input(const CompiledFn& fn, const OmbraObj& value) {
  const Plain plain = value.plain();
  if (plain.ok()) return plain.kind != Kind::DelayedArg;
  return fn.takes_collections && CompiledVectors::borrowable(value);
}

bool run_compiled_loop(const CompiledCall& call, const CompiledFn& fn, uint32_t step, const CompiledLoopFrame& frame,
                       OmbraObj& out, bool& returned) {
  FrameStack& stack = frame_stack();
  VectorsScope scope(stack.vectors);
  Runner runner(call, stack);
  for (uint32_t i = 0; i < fn.slot_count; ++i)
    if (frame.sources[i] != nullptr) frame.slots[i] = stack.vectors.lend(*frame.sources[i]);
  const Plain value = runner.loop(fn, step, frame.slots, returned);
  bool ended = value.ok() && settle(stack.vectors, value, out);
  for (uint32_t i = 0; ended && i < fn.slot_count; ++i) {
    const Plain now = frame.slots[i];
    if (!CompiledVectors::is_ref(now)) continue;
    frame.slots[i] = OmbraObj::no_plain();
    if (!stack.vectors.changed(now)) continue;
    std::optional<OmbraObj> made = stack.vectors.value(now);
    if (!made) ended = false;
    else frame.made.emplace_back(i, std::move(*made));
  }
  if (ended) {
    count_end(fn.loop_stops);
    return true;
  }
  frame.made.clear();
  stack.vectors.restore();
  count_stop(fn.loop_stops, fn.loops_usable);
  return false;
}

bool run_compiled(const CompiledCall& call, const CompiledFn& fn, const OmbraObj* args, size_t count, OmbraObj& out) {
  FrameStack& stack = frame_stack();
  VectorsScope scope(stack.vectors);
  Runner runner(call, stack);
  const Plain value = runner.top(fn, args, count);
  if (value.ok() && settle(stack.vectors, value, out)) {
    count_end(fn.stops);
    return true;
  }
  stack.vectors.restore();
  count_stop(fn.stops, fn.usable);
  return false;
}

}  // namespace brumo
