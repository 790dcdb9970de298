#include "eval/compiled_run.h"

#include <arrow/api.h>
#include <arrow/util/bit_util.h>

#include <algorithm>
#include <cstring>
#include <optional>

#include "builtins/operators/concat_in_place.h"
#include "builtins/text/string_builtins.h"
#include "engine/host_core.h"
#include "frame/column/series_append_in_place.h"
#include "eval/atom_calls.h"
#include "eval/cancel_flag.h"
#include "eval/evaluator.h"
#include "eval/walk/fn_cache.h"
#include "eval/scalar_ops.h"
#include "eval/stack_guard.h"
#include "eval/value_services.h"

namespace brumo {
namespace {

using Op = CompiledFn::Op;
using Ins = CompiledFn::Ins;
using Plain = OmbraObj::Plain;

// The position a series is read at by `@`: counted from the end when
// negative; none when out of range.
[[gnu::always_inline]] inline bool resolve_position(int64_t p, int64_t length, int64_t& at) {
  if (p < 0) {
    if (p < -length) return false;
    p += length;
  }
  if (p >= length) return false;
  at = p;
  return true;
}

// `s @ i` of a series and an integer position: the atom there, as the
// built-in `@` reads it (Null outside the series).
Result<OmbraObj> series_atom(const frame::Series& s, int64_t p) {
  int64_t at = 0;
  if (!resolve_position(p, s.length(), at)) return OmbraObj::null();
  const arrow::ChunkedArray& data = *s.data();
  const arrow::Array* chunk = nullptr;
  int64_t i = at;
  for (const auto& c : data.chunks()) {
    if (i < c->length()) {
      chunk = c.get();
      break;
    }
    i -= c->length();
  }
  if (chunk != nullptr && chunk->IsValid(i)) {
    if (chunk->type_id() == arrow::Type::DOUBLE)
      return OmbraObj::f64(static_cast<const arrow::DoubleArray&>(*chunk).Value(i));
    if (chunk->type_id() == arrow::Type::INT64)
      return OmbraObj::i64(static_cast<const arrow::Int64Array&>(*chunk).Value(i));
  }
  return OmbraObj::from_any_value(data, at);
}

// A value's truth as a condition: a Boolean's own, anything else through
// to_bool (whose failure is the error).
[[gnu::always_inline]] inline Result<bool> truth(const OmbraObj& v) {
  const Plain p = v.plain();
  if (p.kind == Kind::Boolean) return p.word != 0;
  if (p.kind == Kind::I64) return p.word != 0;
  return v.to_bool();
}

class Runner {
 public:
  Runner(const std::shared_ptr<HostCore>& core, FnCache* cache)
      : core_(core),
        host_(*core),
        cache_(cache),
        floor_(thread_stack_floor()),
        cancel_(current_cancel_flag()),
        arena_(RegisterArena::current()) {}

  Result<OmbraObj> run(const CompiledFn& form, const Func& fn, Stack& frame) {
    OmbraObj value;
    BrumoErr err;
    Run run(form, fn, Frame{frame.vars.values(), frame.vars.set_flags(), frame.depth, &frame, &frame});
    if (exec(run, value, err)) return value;
    return err;
  }

 private:
  // The frame of one call: its registers (the numbered locals first) and
  // how deep it is. A call from a compiled body to a compiled callee takes
  // its registers straight from the thread's arena and has no Stack until
  // a step needs one (the tree walker, the general application, an error
  // report): then one is made on the same registers (Run::frame).
  struct Frame {
    OmbraObj* r;
    uint8_t* set;
    size_t depth;
    // The nearest enclosing call's Stack, whose source, handle and user a
    // Stack made for this call shares; this call's own when it has one.
    const Stack* base;
    Stack* stack;
  };

  // One body's run: its frame, registers and callees waiting for their
  // arguments; exit holds what the body ends with when a step ends it.
  struct Run {
    Run(const CompiledFn& form, const Func& fn, Frame f) : form(form), fn(fn), f(f), r(f.r), source(fn.fn_body) {}
    const CompiledFn& form;
    const Func& fn;
    Frame f;
    OmbraObj* r;
    // The call's Stack, made on first need when it has none.
    std::optional<Stack> made;
    Stack& frame() {
      if (f.stack == nullptr) [[unlikely]] make_stack();
      return *f.stack;
    }
    [[gnu::noinline]] void make_stack() {
      made.emplace(Stack::for_call_at(*f.base, f.depth));
      const LocalLayout* layout = fn.locals.get();
      const uint32_t count = static_cast<uint32_t>(layout->names.size());
      made->vars.borrow(layout, r, f.set, count, count + form.registers - form.locals);
      made->current_fn = &fn;
      f.stack = &*made;
    }
    std::string_view source;
    // Filled by Callee steps before the Call that reads them.
    const OmbraObj* callees[CompiledFn::kMaxCallees];
    // What a step that ends the body ends it with: a returned value, or
    // the error when failed.
    OmbraObj exit;
    BrumoErr exit_err;
    bool failed = false;

    // The body's end, once a step has ended it.
    bool finish(OmbraObj& out, BrumoErr& err) {
      if (failed) {
        err = std::move(exit_err);
        return false;
      }
      out = std::move(exit);
      return true;
    }
  };

 public:
  // Runs fn's compiled form on its frame: true with the body's value in
  // out, false with its error in err. A call from a compiled body gives
  // its destination register as out, so the value goes straight there.
  bool exec(Run& run, OmbraObj& out, BrumoErr& err) {
    if (cancel_requested(cancel_)) {
      err = cancelled_err();
      return false;
    }
    const CompiledFn& form = run.form;
    // Whether the operator names may not hold their built-ins: then every
    // operator step looks at its name.
    bool careful = refresh(form);
    OmbraObj* const r = run.r;
    // Every register written is set: the locals among them then hold
    // their variables.
    uint8_t* const set = run.f.set;
    for (const auto& c : form.plain_constants) r[c.reg].assign(c.value.raw_plain());
    const Ins* const code = form.code.data();
    const Ins* in = code;

    // Each step ends by going straight to the next one's code: a jump per
    // step, which the processor predicts by where it comes from.
    static const void* const kSteps[] = {
        &&move,      &&take,       &&other_step, &&load_const, &&other_step, &&other_step, &&set_null, &&add,
        &&sub,       &&mul,        &&div,        &&int_div,    &&mod,        &&lt,       &&gt,
        &&eq,        &&ne,         &&le,         &&ge,         &&max,        &&min,      &&binary,
        &&other_step, &&callee,    &&other_step, &&call,       &&not_step,   &&index,      &&item_at,  &&append,
        &&other_step, &&jump,      &&jump_if,    &&compare_jump, &&jump_lt,  &&jump_gt,  &&jump_eq,
        &&jump_ne,   &&jump_le,    &&jump_ge,    &&check_return, &&ret,      &&other_step, &&odd_branches,
    };
    static_assert(std::size(kSteps) == static_cast<size_t>(Op::OddBranches) + 1);
#define NEXT()                                               \
  do {                                                       \
    set[in->a] = 1;                                          \
    goto* kSteps[static_cast<uint8_t>(in->op)];              \
  } while (0)
#define STEP_DONE() \
  do {              \
    ++in;           \
    NEXT();         \
  } while (0)
#define SLOW(call)                           \
  do {                                       \
    if (!(call)) return run.finish(out, err); \
    careful = refresh(form);                 \
    STEP_DONE();                             \
  } while (0)
#define BINARY(label, OP)                                                                           \
  label : {                                                                                          \
    const Plain v = scalar_binary_t<ScalarOp::OP>(r[in->b].raw_plain(), r[in->c].raw_plain());     \
    if (v.ok() && !careful) [[likely]] {                                                             \
      r[in->a].assign(v);                                                                            \
      STEP_DONE();                                                                                   \
    }                                                                                                \
    SLOW(binary_slow(run, *in));                                                                     \
  }
#define JUMP(label, OP)                                                                             \
  label : {                                                                                          \
    if ((in->x & CompiledFn::kLoop) != 0) [[unlikely]]                                               \
      if (!loop_pass(form, careful)) return cancelled(err);                                          \
    const Plain v = scalar_binary_t<ScalarOp::OP>(r[in->b].raw_plain(), r[in->c].raw_plain());     \
    if (v.ok() && !careful) [[likely]] {                                                             \
      in = (v.word != 0) == ((in->x & CompiledFn::kWhenTrue) != 0) ? code + in->d : in + 1;          \
      NEXT();                                                                                        \
    }                                                                                                \
    int jump = 0;                                                                                    \
    if (!compare_slow(run, *in, jump)) return run.finish(out, err);                                  \
    careful = refresh(form);                                                                         \
    in = jump != 0 ? code + in->d : in + 1;                                                          \
    NEXT();                                                                                          \
  }

    NEXT();

  move:
    r[in->a] = r[in->b];
    if (ends(*in, r[in->a])) [[unlikely]] return give(out, returned(r[in->a]));
    STEP_DONE();
  take:
    r[in->a] = std::move(r[in->b]);
    STEP_DONE();
  set_null:
    r[in->a] = OmbraObj();
    STEP_DONE();
  load_const:
    r[in->a] = form.constants[in->d];
    STEP_DONE();
    BINARY(add, Add)
    BINARY(sub, Sub)
    BINARY(mul, Mul)
    BINARY(div, Div)
    BINARY(int_div, IntDiv)
    BINARY(mod, Mod)
    BINARY(lt, Lt)
    BINARY(gt, Gt)
    BINARY(eq, Eq)
    BINARY(ne, Ne)
    BINARY(le, Le)
    BINARY(ge, Ge)
    BINARY(max, Max)
    BINARY(min, Min)
  binary:
    SLOW(binary_slow(run, *in));
    JUMP(jump_lt, Lt)
    JUMP(jump_gt, Gt)
    JUMP(jump_eq, Eq)
    JUMP(jump_ne, Ne)
    JUMP(jump_le, Le)
    JUMP(jump_ge, Ge)
  compare_jump: {
    if ((in->x & CompiledFn::kLoop) != 0)
      if (!loop_pass(form, careful)) return cancelled(err);
    int jump = 0;
    if (!compare_slow(run, *in, jump)) return run.finish(out, err);
    careful = refresh(form);
    in = jump != 0 ? code + in->d : in + 1;
    NEXT();
  }
  jump_if: {
    if ((in->x & CompiledFn::kLoop) != 0)
      if (!loop_pass(form, careful)) return cancelled(err);
    const Plain v = r[in->b].raw_plain();
    bool holds = false;
    if (v.kind == Kind::Boolean) {
      holds = v.word != 0;
    } else {
      Result<bool> truth = r[in->b].to_bool();
      if (!truth.ok()) {
        err = std::move(truth).error();
        return false;
      }
      holds = *truth;
    }
    in = holds == ((in->x & CompiledFn::kWhenTrue) != 0) ? code + in->d : in + 1;
    NEXT();
  }
  jump:
    in = code + in->d;
    NEXT();
  index: {
    // A compiled function (a projection, say) held by a local, called with
    // one argument: the index, copied, as it may be a local itself.
    if (const FuncRef* ref = std::as_const(r[in->b]).get_if<Kind::Fn>())
      if (const CompiledFn* callee = direct_callee(**ref, &r[in->c], 1)) {
        OmbraObj arg = r[in->c];
        SLOW(call_compiled(run, *in, **ref, *callee, &arg, 1, *static_cast<const node::FnCall*>(in->p)->f));
      }
    const Plain index = r[in->c].raw_plain();
    if (index.kind == Kind::I64)
      if (const MixedList* items = std::as_const(r[in->b]).get_if<Kind::MixedList>();
          items != nullptr && index.word < items->size()) {
        r[in->a] = (*items)[index.word];
        if (ends(*in, r[in->a])) [[unlikely]] return give(out, returned(r[in->a]));
        STEP_DONE();
      }
    SLOW(index_slow(run, *in));
  }
  item_at: {
    const Plain index = r[in->c].raw_plain(), at = r[in->d].raw_plain();
    if (index.kind == Kind::I64 && at.kind == Kind::I64 && !careful)
      if (const MixedList* items = std::as_const(r[in->b]).get_if<Kind::MixedList>();
          items != nullptr && index.word < items->size())
        if (const auto* s = (*items)[index.word].get_if<Kind::Series>())
          if (const Plain v = fixed_atom(*s, static_cast<int64_t>(at.word)); v.ok()) {
            r[in->a].assign(v);
            STEP_DONE();
          }
    SLOW(item_at_slow(run, *in));
  }
  append: {
    // An atom appended to the series a local holds alone, while `++` is
    // the built-in: written after its values where they lie.
    if (!careful)
      if (const Plain atom = r[in->b].plain(); atom.ok() && atom.kind != Kind::DelayedArg)
        if (r[in->a].is(Kind::Series) && ops::concat_atom_in_place(r[in->a], atom)) STEP_DONE();
    SLOW(other(run, *in));
  }
  callee: {
    const CalleeEntry& e = callee_cache_[callee_slot(in)];
    if (e.ins == in && e.version == version_) [[likely]] {
      run.callees[in->x] = e.value;
      STEP_DONE();
    }
    SLOW(callee_slow(run, *in));
  }
  call: {
    // A compiled user function given all its arguments: its frame made
    // and its body run right here.
    if (const FuncRef* ref = run.callees[in->x]->get_if<Kind::Fn>())
      if (const CompiledFn* callee = direct_callee(**ref, r + in->b, in->c))
        SLOW(call_compiled(run, *in, **ref, *callee, r + in->b, in->c, *static_cast<const EvalNode*>(in->p)));
    SLOW(other(run, *in));
  }
  not_step: {
    // `not` of an atom while its name holds the built-in: the callee the
    // Callee step found, then the atom's truth worked out here.
    if (const FuncRef* ref = run.callees[in->x]->get_if<Kind::Fn>(); ref != nullptr && is_not_builtin(**ref))
      if (const Plain v = scalar_not(r[in->b].raw_plain()); v.ok()) {
        r[in->a].assign(v);
        STEP_DONE();
      }
    SLOW(other(run, *in));
  }
  check_return:
    if (r[in->b].is(Kind::Return)) return give(out, returned(r[in->b]));
    STEP_DONE();
  ret:
    out = std::move(r[in->b]);
    return true;
  odd_branches:
    err = BrumoErr::EvalErr("if else nodes must be odd number");
    return false;
  other_step:
    SLOW(other(run, *in));
#undef NEXT
#undef STEP_DONE
#undef SLOW
#undef BINARY
#undef JUMP
  }

 private:
  static bool give(OmbraObj& out, OmbraObj value) {
    out = std::move(value);
    return true;
  }
  static bool cancelled(BrumoErr& err) {
    err = cancelled_err();
    return false;
  }

  // Whether an instruction ending a statement ends the body: its value is
  // a returned value.
  [[gnu::always_inline]] static bool ends(const Ins& in, const OmbraObj& value) {
    return (in.d & CompiledFn::kEndsOnReturn) != 0 && value.is(Kind::Return);
  }
  static OmbraObj returned(const OmbraObj& value) { return *value.get<Kind::Return>(); }

  // A step's outcome for the loop: true to go on; false with the body's
  // end (a value or an error) in run.exit.
  static bool failed(Run& run, BrumoErr err) {
    run.exit_err = std::move(err);
    run.failed = true;
    return false;
  }
  // Stores a step's value; false when the value ends the body.
  static bool store(Run& run, const Ins& in, OmbraObj value) {
    run.r[in.a] = std::move(value);
    if (ends(in, run.r[in.a])) {
      run.exit = returned(run.r[in.a]);
      return false;
    }
    return true;
  }
  static bool store(Run& run, const Ins& in, Result<OmbraObj> value) {
    if (!value.ok()) return failed(run, std::move(value).error());
    return store(run, in, std::move(*value));
  }

  // The atom at a position of a series of i64 or f64 values, read where
  // it lies; no plain value for anything else (the general step reads it).
  [[gnu::always_inline]] static Plain fixed_atom(const frame::Series& s, int64_t p) {
    const arrow::ChunkedArray& data = *s.data();
    if (data.num_chunks() != 1 || p < 0) return OmbraObj::no_plain();
    // The array's own view of its buffers: its values from their offset,
    // its validity bits (none when no value is missing). A missing value
    // is read by the general step.
    const arrow::Array& a = *data.chunk(0);
    if (p >= a.length()) return OmbraObj::no_plain();
    const arrow::Type::type type = a.type_id();
    if (type != arrow::Type::INT64 && type != arrow::Type::DOUBLE) return OmbraObj::no_plain();
    if (const uint8_t* valid = a.null_bitmap_data(); valid != nullptr && !arrow::bit_util::GetBit(valid, a.offset() + p))
      return OmbraObj::no_plain();
    Plain out{Kind::I64, 0};
    if (type == arrow::Type::INT64) {
      out.word = static_cast<uint64_t>(static_cast<const arrow::Int64Array&>(a).Value(p));
    } else {
      out.kind = Kind::F64;
      const double v = static_cast<const arrow::DoubleArray&>(a).Value(p);
      std::memcpy(&out.word, &v, sizeof(uint64_t));
    }
    return out;
  }

  // Callees found during this run, by their step, at a function version:
  // entries of the evaluation's cache, alive to its end.
  struct CalleeEntry {
    const Ins* ins = nullptr;
    uint64_t version = 0;
    const OmbraObj* value = nullptr;
  };
  static constexpr size_t kCalleeEntries = 64;
  [[gnu::always_inline]] static size_t callee_slot(const Ins* ins) {
    return static_cast<size_t>((reinterpret_cast<uintptr_t>(ins) * 0x9E3779B97F4A7C15ull) >> 58);
  }

  [[gnu::noinline]] bool callee_slow(Run& run, const Ins& in) {
    Result<const OmbraObj*> f = callee_of(run.frame(), *static_cast<const node::Id*>(in.p), run.r[in.d]);
    if (!f.ok()) return failed(run, std::move(f).error());
    run.callees[in.x] = *f;
    version_ = host_.fn_version();
    if (*f != &run.r[in.d]) callee_cache_[callee_slot(&in)] = CalleeEntry{&in, version_, *f};
    return true;
  }

  // No argument is a placeholder, which would make the call a projection.
  [[gnu::always_inline]] static bool arguments_given(const OmbraObj* args, size_t count) {
    for (size_t i = 0; i < count; ++i)
      if (args[i].is_delayed_arg()) return false;
    return true;
  }

  // The compiled form of fn when a call of it with these arguments runs
  // that form straight in a new frame: a user function (or a projection of
  // one) given all its arguments, none a placeholder, while bodies run
  // compiled.
  [[gnu::always_inline]] static const CompiledFn* direct_callee(const Func& fn, const OmbraObj* args, size_t count) {
    const auto* form = static_cast<const CompiledFn*>(fn.compiled.get());
    if (form == nullptr || !compiled_bodies() || form->code.empty() || fn.arg_num != count || fn.is_raw) return nullptr;
    if (fn.part_args && fn.part_args->size() > kMaxBound) return nullptr;
    return arguments_given(args, count) ? form : nullptr;
  }

  // The call of a compiled user function given all its arguments, as the
  // tree walker makes it, on a light frame: registers one deeper taken
  // from the arena, the arguments moved into its parameters (a
  // projection's in its open places, its fixed ones copied to the others),
  // the body run with its value written straight into the step's register,
  // the registers given back; a failure reported at the callee's position.
  [[gnu::noinline]] bool call_compiled(Run& run, const Ins& in, const Func& fn, const CompiledFn& form, OmbraObj* args,
                                       size_t count, const EvalNode& callee_node) {
    if (run.f.depth + 1 > kMaxCallDepth || stack_low(floor_))
      return fail_at(run, stack_overflow_err(), callee_node);
    // The form's registers are the frame's values: its locals, then the rest.
    const uint32_t total = form.registers;
    Frame callee{nullptr, nullptr, run.f.depth + 1, run.f.stack != nullptr ? run.f.stack : run.f.base, nullptr};
    arena_.take(total, callee.r, callee.set);
    bind(fn, form, callee, args, count);
    BrumoErr err;
    bool ok;
    {
      Run body(form, fn, callee);
      ok = exec(body, run.r[in.a], err);
    }
    arena_.give_back(callee.r, callee.set, total);
    if (!ok) [[unlikely]]
      return fail_at(run, std::move(err), callee_node);
    if (ends(in, run.r[in.a])) [[unlikely]] {
      run.exit = returned(run.r[in.a]);
      return false;
    }
    return true;
  }

  // Binds a call's parameters in its fresh registers: count values moved
  // in from the caller's registers, the parameters past them Null; for a
  // projection its fixed arguments with those in its open places.
  [[gnu::always_inline]] static void bind(const Func& fn, const CompiledFn& form, const Frame& frame, OmbraObj* args,
                                          size_t count) {
    const size_t params = fn.params.size();
    const uint32_t* slots = form.param_slots.data();
    if (fn.part_args) [[unlikely]] {
      // The sizes read once: the stores into the frame could otherwise be
      // taken to change them.
      const OmbraObj* fixed = fn.part_args->data();
      const size_t fixed_count = fn.part_args->size();
      for (size_t i = 0; i < params; ++i) {
        frame.r[slots[i]] = i < fixed_count ? fixed[i] : OmbraObj::null();
        frame.set[slots[i]] = 1;
      }
      const size_t* open = fn.missing_index.data();
      const size_t given = std::min(fn.missing_index.size(), count);
      for (size_t k = 0; k < given; ++k)
        if (const size_t at = open[k]; at < fixed_count && at < params) frame.r[slots[at]] = std::move(args[k]);
      return;
    }
    for (size_t i = 0; i < params; ++i) {
      frame.r[slots[i]] = i < count ? std::move(args[i]) : OmbraObj::null();
      frame.set[slots[i]] = 1;
    }
  }

  bool fail_at(Run& run, BrumoErr err, const EvalNode& callee_node) {
    const std::optional<SourcePos> pos = source_pos(callee_node);
    if (!pos) return failed(run, std::move(err));
    return failed(run, located_err(core_, run.frame(), err, *pos, run.source));
  }

  [[gnu::noinline]] bool binary_slow(Run& run, const Ins& in) {
    const auto& op = *static_cast<const node::Id*>(in.p);
    if (in.x != 0 && op_holds(op, in.x))
      if (const Plain v = scalar_binary(static_cast<ScalarOp>(in.x), run.r[in.b].plain(), run.r[in.c].plain()); v.ok()) {
        run.r[in.a].assign(v);
        return true;
      }
    if (static_cast<ScalarOp>(in.x) == ScalarOp::At && op_holds(op, in.x))
      if (const Plain at = run.r[in.c].plain(); at.kind == Kind::I64)
        if (const auto* s = run.r[in.b].get_if<Kind::Series>())
          return store(run, in, series_atom(*s, static_cast<int64_t>(at.word)));
    return store(run, in, binary_general(run.frame(), op, run.r[in.b], run.r[in.c], run.source));
  }

  [[gnu::noinline]] bool compare_slow(Run& run, const Ins& in, int& jump) {
    const auto& op = *static_cast<const node::Id*>(in.p);
    const auto scalar = static_cast<ScalarOp>(in.x & 0x3f);
    if (op_holds(op, static_cast<uint8_t>(scalar)))
      if (const Plain v = scalar_binary(scalar, run.r[in.b].plain(), run.r[in.c].plain()); v.ok()) {
        const Result<bool> holds = truth(OmbraObj::from_plain(v));
        if (!holds.ok()) return failed(run, holds.error());
        jump = *holds == ((in.x & CompiledFn::kWhenTrue) != 0) ? 1 : 0;
        return true;
      }
    Result<OmbraObj> v = binary_general(run.frame(), op, run.r[in.b], run.r[in.c], run.source);
    if (!v.ok()) return failed(run, std::move(v).error());
    Result<bool> holds = truth(*v);
    if (!holds.ok()) return failed(run, std::move(holds).error());
    jump = *holds == ((in.x & CompiledFn::kWhenTrue) != 0) ? 1 : 0;
    return true;
  }

  [[gnu::noinline]] bool index_slow(Run& run, const Ins& in) {
    const auto& n = *static_cast<const node::FnCall*>(in.p);
    if (item_collection(run.r[in.b]))
      if (const OmbraObj* item = item_in_place(run.r[in.b], run.r[in.c])) return store(run, in, OmbraObj(*item));
    return store(run, in, index_general(run.frame(), run.r[in.b], run.r[in.c], n, run.source));
  }

  [[gnu::noinline]] bool item_at_slow(Run& run, const Ins& in) {
    const auto& n = *static_cast<const node::BinaryExp*>(in.p);
    const auto& lhs = *n.lhs->get_if<node::FnCall>();
    OmbraObj item;
    if (const OmbraObj* in_place = item_collection(run.r[in.b]) ? item_in_place(run.r[in.b], run.r[in.c]) : nullptr) {
      item = *in_place;
    } else {
      Result<OmbraObj> got = index_general(run.frame(), run.r[in.b], run.r[in.c], lhs, run.source);
      if (!got.ok()) return failed(run, std::move(got).error());
      item = std::move(*got);
    }
    const auto& op = *n.op->get_if<node::Id>();
    if (op_holds(op, static_cast<uint8_t>(ScalarOp::At)))
      if (const Plain at = run.r[in.d].plain(); at.kind == Kind::I64)
        if (const auto* s = item.get_if<Kind::Series>())
          return store(run, in, series_atom(*s, static_cast<int64_t>(at.word)));
    return store(run, in, binary_general(run.frame(), op, item, run.r[in.d], run.source));
  }

  // The steps off the hot path.
  [[gnu::noinline]] bool other(Run& run, const Ins& in) {
    OmbraObj* r = run.r;
    switch (in.op) {
      case Op::ReadLocal:
        if (run.f.set[in.b]) return store(run, in, OmbraObj(r[in.b]));
        [[fallthrough]];
      case Op::LoadGlobal: {
        OmbraObj value;
        if (Status read = read_name(run.frame(), *static_cast<const node::Id*>(in.p), value); !read.ok())
          return failed(run, std::move(read).error());
        return store(run, in, std::move(value));
      }
      case Op::StoreGlobal: store_global(*static_cast<const node::AssignmentExp*>(in.p), r[in.b]); return true;
      case Op::BinaryCall: {
        const auto& n = *static_cast<const node::BinaryExp*>(in.p);
        OmbraObj operands[2] = {r[in.b], r[in.c]};
        return store(run, in, apply(core_, run.frame(), r[in.d], Args(operands, 2), source_pos(*n.op), run.source));
      }
      case Op::Callee: {
        Result<const OmbraObj*> f = callee_of(run.frame(), *static_cast<const node::Id*>(in.p), r[in.d]);
        if (!f.ok()) return failed(run, std::move(f).error());
        run.callees[in.x] = *f;
        return true;
      }
      case Op::CalleeReg: run.callees[in.x] = &r[in.b]; return true;
      case Op::Call:
      case Op::Not:
        return store(run, in, call_value(run.frame(), *run.callees[in.x], r + in.b, in.c,
                                         *static_cast<const EvalNode*>(in.p), run.source));
      case Op::Append: {
        if (Status done = append(run.frame(), *static_cast<const node::Id*>(in.p), r[in.a], r[in.b], run.source);
            !done.ok())
          return failed(run, std::move(done).error());
        if (ends(in, r[in.a])) {
          run.exit = returned(r[in.a]);
          return false;
        }
        return true;
      }
      case Op::MakeList: {
        return store(run, in, list_literal_value(MixedList(r + in.b, r + in.b + in.c)));
      }
      case Op::Eval:
        return store(run, in, eval_node(core_, run.frame(), *static_cast<const EvalNode*>(in.p), run.source));
      default: return failed(run, BrumoErr::EvalErr("compiled form: unknown step"));
    }
  }

  // Reads the function version again after a step that may have changed
  // the functions; true when the form's operator names may not hold their
  // built-ins at it (checked once per version).
  [[gnu::always_inline]] bool refresh(const CompiledFn& form) {
    version_ = host_.fn_version();
    return form.operators_hold.load(std::memory_order_relaxed) != version_ && !operators_hold(form);
  }

  [[gnu::noinline]] bool operators_hold(const CompiledFn& form) {
    for (const auto& name : form.operators)
      if (!op_holds(*name.id, name.op)) return false;
    form.operators_hold.store(version_, std::memory_order_relaxed);
    return true;
  }

  // A loop's pass: false when the evaluation is cancelled; a change of the
  // functions made meanwhile (by another thread) is taken in.
  [[gnu::always_inline]] bool loop_pass(const CompiledFn& form, bool& careful) {
    if (cancel_requested(cancel_)) return false;
    if (host_.fn_version() != version_) [[unlikely]] careful = refresh(form);
    return true;
  }


  // Whether the name of an operator still holds the built-in `op`: looked
  // up once per function version, and remembered on the name's node.
  [[gnu::always_inline]] bool op_holds(const node::Id& id, uint8_t op) {
    const uint64_t version = host_.fn_version();
    int code = id.resolved_op.code_at(version);
    if (code < 0) [[unlikely]] {
      code = static_cast<int>(cache_->scalar_op(host_, id));
      id.resolved_op.remember(version, static_cast<uint8_t>(code));
    }
    return code == op;
  }

  // A name's value as the tree walker reads it: a local bound by name, a
  // global, a partitioned table, else the name error.
  Status read_name(Stack& frame, const node::Id& id, OmbraObj& out) {
    if (const OmbraObj* local = frame.vars.find(id.local, id.name)) {
      out = *local;
      return {};
    }
    HostCore::VarSlot& slot = cache_->var_slot(&id, id.name);
    if (const Plain plain = host_.read_plain_var(slot); plain.ok()) {
      out.assign(plain);
      return {};
    }
    if (host_.read_var(id.name, out, slot)) return {};
    auto table = host_.get_par_df(id.name);
    if (table.ok()) {
      out = OmbraObj::par_df(std::make_shared<const PartitionedDataFrame>(std::move(*table)));
      return {};
    }
    return BrumoErr::NameErr(id.name);
  }

  void store_global(const node::AssignmentExp& n, const OmbraObj& value) {
    HostCore::VarSlot& slot = cache_->var_slot(&n.id, n.id);
    if (const Plain plain = value.plain(); plain.ok() && host_.write_plain_var(slot, plain)) return;
    host_.set_var(n.id, value, slot);
  }

  // The value a call applies, found as the tree walker finds it: a global
  // function from the evaluation's cache, any other value in holder.
  Result<const OmbraObj*> callee_of(Stack& frame, const node::Id& id, OmbraObj& holder) {
    if (stack_low(floor_)) return stack_overflow_err();
    if (const OmbraObj* local = frame.vars.find(id.local, id.name)) {
      holder = *local;
      return &holder;
    }
    ScalarOp op = ScalarOp::None;
    if (const OmbraObj* value = cache_->find(host_, id, holder, op)) return value;
    BRUMO_TRY(read_name(frame, id, holder));
    return &holder;
  }

  // An operator applied to its operands when the in-place work did not
  // apply: the built-in found by name, then the general application with
  // the operator's position.
  Result<OmbraObj> binary_general(Stack& frame, const node::Id& id, const OmbraObj& lhs, const OmbraObj& rhs,
                                  std::string_view source) {
    OmbraObj holder;
    BRUMO_ASSIGN_OR_RETURN(const OmbraObj* op, callee_of(frame, id, holder));
    ScalarOp scalar = ScalarOp::None;
    if (const FuncRef* fn = op->get_if<Kind::Fn>()) scalar = scalar_op_of(**fn);
    if (const Plain v = scalar_binary(scalar, lhs.plain(), rhs.plain()); v.ok()) return OmbraObj::from_plain(v);
    OmbraObj operands[2] = {lhs, rhs};
    return apply(core_, frame, *op, Args(operands, 2), id.pos, source);
  }

  // A list or dictionary (or any value) applied to one index, as a call.
  Result<OmbraObj> index_general(Stack& frame, const OmbraObj& target, const OmbraObj& index, const node::FnCall& n,
                                 std::string_view source) {
    OmbraObj arg = index;
    return call_value(frame, target, &arg, 1, *n.f, source);
  }

  // `x: x ++ y` where x lies: y's atom or items taken into x's own value
  // when no one else shares it, else x takes the joined value.
  Status append(Stack& frame, const node::Id& n, OmbraObj& x, const OmbraObj& y, std::string_view source) {
    if (op_holds(n, static_cast<uint8_t>(ScalarOp::Concat))) {
      if (const Plain atom = y.plain(); atom.ok() && atom.kind != Kind::DelayedArg && ops::concat_atom_in_place(x, atom))
        return {};
      // A series of the same type: its values written after x's own.
      if (frame::Series* series = x.get_if<Kind::Series>())
        if (const frame::Series* more = y.get_if<Kind::Series>(); more != nullptr && frame::append_series_in_place(*series, *more))
          return {};
      if (!y.is_delayed_arg() && ops::concat_in_place(x, y).ok()) return {};
    }
    BRUMO_ASSIGN_OR_RETURN(OmbraObj joined, binary_general(frame, n, x, y, source));
    x = std::move(joined);
    return {};
  }

  // A value applied to arguments in registers (which the call may take):
  // a user function's body straight in a new frame, a projection of one
  // likewise, a pure built-in's callback, anything else the general
  // application. A failure is reported at the callee's position.
  Result<OmbraObj> call_value(Stack& frame, const OmbraObj& f, OmbraObj* args, size_t count,
                              const EvalNode& callee_node, std::string_view source) {
    const FuncRef* ref = f.get_if<Kind::Fn>();
    if (ref != nullptr) {
      const Func& fn = **ref;
      bool placeholders = false;
      for (size_t i = 0; i < count; ++i) placeholders = placeholders || args[i].is_delayed_arg();
      if (!placeholders && !fn.is_built_in_fn && fn.f_with_side_effect == nullptr && !fn.is_raw &&
          fn.arg_num == count && fn.locals != nullptr && fn.locals->param_slots.size() == fn.params.size()) {
        if (!fn.part_args) return located(frame, call_user_fn(frame, fn, args, count, nullptr), callee_node, source);
        if (fn.part_args->size() <= kMaxBound) {
          // The projection's fixed arguments with the given ones in its
          // open places, as the general call binds them.
          OmbraObj bound[kMaxBound];
          const size_t size = fn.part_args->size();
          for (size_t i = 0; i < size; ++i) bound[i] = (*fn.part_args)[i];
          for (size_t k = 0; k < fn.missing_index.size() && k < count; ++k)
            if (fn.missing_index[k] < size) bound[fn.missing_index[k]] = std::move(args[k]);
          return located(frame, call_user_fn(frame, fn, bound, size, &fn), callee_node, source);
        }
      }
      // A text joined to a text held by the argument's register alone (a
      // local taken as it is about to be overwritten, or a value just made).
      if (!placeholders && count == 3 && is_concat_texts_builtin(fn) && concat_texts_in_place(args))
        return std::move(args[1]);
      if (!placeholders && fn.arg_num == count)
        if (const BuiltInFn callback = pure_atom_callback(fn)) {
          auto value = callback(Args(args, count));
          return located(frame, std::move(value), callee_node, source);
        }
    }
    return apply(core_, frame, f, Args(args, count), source_pos(callee_node), source);
  }

  Result<OmbraObj> located(Stack& frame, Result<OmbraObj> result, const EvalNode& callee_node,
                           std::string_view source) {
    if (result.ok()) return result;
    const std::optional<SourcePos> pos = source_pos(callee_node);
    if (!pos) return result;
    return located_err(core_, frame, result.error(), *pos, source);
  }

  // A user function's body in a new frame one deeper: bound (count values,
  // moved in; the parameters past them Null) and run compiled, or on the
  // tree walker when it has no compiled form.
  Result<OmbraObj> call_user_fn(Stack& caller, const Func& fn, OmbraObj* bound, size_t count, const Func*) {
    if (caller.depth + 1 > kMaxCallDepth || stack_low(floor_)) return stack_overflow_err();
    Stack frame = Stack::for_call(caller);
    const LocalLayout& layout = *fn.locals;
    const CompiledFn* form = compiled_bodies() ? compiled_form_now(fn) : nullptr;
    const bool compiled = form != nullptr && !form->code.empty();
    frame.vars.use_layout(&layout, compiled ? form->registers - form->locals : 0, arena_);
    frame.current_fn = &fn;
    for (size_t i = 0; i < fn.params.size(); ++i)
      frame.vars.assign_slot(layout.param_slots[i], i < count ? std::move(bound[i]) : OmbraObj::null());
    if (compiled) return run(*form, fn, frame);
    return eval_body(core_, frame, fn.body(), fn.fn_body);
  }

  static constexpr size_t kMaxBound = 16;

  const std::shared_ptr<HostCore>& core_;
  HostCore& host_;
  FnCache* cache_;
  uintptr_t floor_;
  const CancelFlag* cancel_;
  // The calling thread's, for the frames of the calls this run makes.
  RegisterArena& arena_;
  uint64_t version_ = 0;
  CalleeEntry callee_cache_[kCalleeEntries];
};

}  // namespace

size_t compiled_registers(const Func& fn) {
  if (!compiled_bodies()) return 0;
  const CompiledFn* form = compiled_form(fn);
  return form != nullptr && !form->code.empty() ? form->registers - form->locals : 0;
}

Result<OmbraObj> run_compiled_body(const std::shared_ptr<HostCore>& core, const CompiledFn& form, const Func& fn,
                                   Stack& frame) {
  FnCacheScope scope;
  return Runner(core, FnCache::current()).run(form, fn, frame);
}

}  // namespace brumo
