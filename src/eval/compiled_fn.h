// The compiled form of a user function's body: a flat array of steps over
// plain values (numbers, booleans, temporal atoms, Null) whose locals live
// in numbered slots, run (compiled_run.h) without walking the tree or boxing
// a value. A local may also hold a series or list by reference (see
// compiled_vectors.h): appended to, counted and read by position; a
// dictionary so held is read and changed by a key written out.
//
// The form holds nothing with an effect. Whatever it cannot do itself (a
// value that is not plain, an error, a global write, a call of anything
// but a pure built-in or another compiled function, the call depth limit,
// a cancelled evaluation) makes the whole compiled run stop, and the
// caller runs the call again on the tree walker, which gives the exact
// value, error and report. As nothing has happened meanwhile, running it
// again repeats nothing.
#pragma once

#include <atomic>
#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include "value/compiled_body.h"
#include "value/eval_node.h"
#include "value/func.h"
#include "value/ombra_obj.h"

namespace brumo {

class CompiledFn : public CompiledBody {
 public:
  using Plain = OmbraObj::Plain;

  struct Step {
    enum class Code : uint8_t {
      Literal,  // value
      Local,    // slot a
      Global,   // the global named by id
      Binary,   // operator id over steps a and b
      Call,     // the global named by id on the steps listed from a, b of them
      IfElse,   // conditions and values listed from a, b of them
      Assign,   // step b stored into slot a
      If,       // condition a; else step, then statements listed from b, c of them
      While,    // condition a; statements listed from b, c of them
      Return,   // step a, handed up as the function's value
      Empty,    // slot a takes an empty collection, the value of literal
      Append,   // slot a takes itself joined (operator id) with the atom of step b
      List,     // slot a takes the list of the steps listed from b, c of them
      Index,    // slot a applied to step b: a list's item
      At,       // slot a indexed (operator id) by step b: a series' atom
      Key,      // slot a applied to the text literal: a dictionary's item
      SetItem,  // slot a's item at the text literal takes step b's value
      CountItem,  // count (id) of slot a applied to the literal, else to step b
      Stop,     // beyond the compiled form: the call runs on the tree walker
    };
    Code code = Code::Stop;
    uint32_t a = 0, b = 0, c = 0;
    Plain value{Kind::Null, 0};
    const node::Id* id = nullptr;
    const OmbraObj* literal = nullptr;
  };

  // Calls with more arguments than this stop the compiled run.
  static constexpr size_t kMaxArgs = 8;

  std::vector<Step> steps;
  std::vector<uint32_t> lists;
  // The statements of the body, listed from body_first.
  uint32_t body_first = 0, body_count = 0;
  uint32_t slot_count = 0;
  std::vector<uint32_t> param_slots;
  // Whether the body has steps that act on a series or list a local holds
  // (see compiled_vectors.h): only such a body is run on one.
  bool takes_collections = false;
  // False when the body stops on every call, or stops so much more often
  // than it ends that the tree walker is cheaper.
  mutable std::atomic<bool> usable{false};
  mutable std::atomic<uint32_t> stops{0};
  // The same for the body's loops run on their own.
  mutable std::atomic<bool> loops_usable{false};
  mutable std::atomic<uint32_t> loop_stops{0};
  // The step of each loop of the body, by its node: a loop of a call
  // running on the tree walker may still run compiled on its own.
  std::vector<std::pair<const node::While*, uint32_t>> loops;

  // The step of a loop node of the body, or none.
  std::optional<uint32_t> loop_step(const node::While& loop) const {
    for (const auto& [node, step] : loops)
      if (node == &loop) return step;
    return std::nullopt;
  }

  // Whether fn's body may be compiled at all: a user function whose locals
  // are numbered and whose parameters each have their slot.
  static bool compilable(const Func& fn);
};

// Looks up what the compiler may rule out at once: the global function a
// name holds now, if any. A name bound later is looked up again when the
// compiled form runs; this only spares the form steps that would stop.
class CompileLookup {
 public:
  virtual ~CompileLookup() = default;
  // Whether the name holds a function now that cannot be called in the
  // compiled form (a built-in with effects, a projection, a function known
  // by its text).
  virtual bool effectful_fn(const node::Id& id) = 0;
};

// The compiled form of fn, made and kept on first use; null when fn is
// not a user function the form serves.
const CompiledFn* compiled_form(const Func& fn, CompileLookup& lookup);

}  // namespace brumo
