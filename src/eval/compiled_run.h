// Runs compiled function bodies (see compiled_fn.h). Frames are slots of
// plain values taken from a per-thread stack; a call of another compiled
// function pushes its frame there and allocates nothing.
#pragma once

#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

#include "engine/host_core.h"
#include "eval/cancel_flag.h"
#include "eval/compiled_fn.h"
#include "eval/scalar_ops.h"
#include "value/func.h"

namespace brumo {

// What a compiled run reads from the evaluation that started it: the
// functions and plain values of global names, looked up afresh for the
// engine's current function version on every use, so that a redefinition
// takes effect at once.
class CompiledHost : public CompileLookup {
 public:
  struct Callee {
    const Func* fn = nullptr;  // none: the name holds no function
    BuiltInFn atom = nullptr;  // the pure callback on plain atoms, if any
  };
  // The function a global name holds, kept alive by the evaluation until
  // the outermost evaluation ends; none when the name holds no function,
  // or one the evaluation could not keep (the compiled run then stops).
  virtual Callee callee(const node::Id& id) = 0;
  // A global's plain value; no plain value when it has none. found takes
  // the place the name was found at, which HostCore::read_plain_var
  // reads again later (it checks that the place still holds the name).
  virtual OmbraObj::Plain global(const node::Id& id, HostCore::VarSlot& found) = 0;
  // A global's value of any kind; false when there is no such global.
  virtual bool global_value(const node::Id& id, OmbraObj& out) = 0;
  // The scalar operator a name's global function is at version, which is
  // also remembered on the node.
  virtual ScalarOp resolve_op(const node::Id& id, uint64_t version) = 0;
};

struct CompiledCall {
  HostCore& core;
  CompiledHost& host;
  // The depth of the called function's own frame.
  size_t depth;
  uintptr_t stack_floor;
  const CancelFlag* cancel;
};

// Whether a value can be an argument of fn's compiled run, or a local of
// a frame its loop runs in: a plain value, or a series or list, which the
// run holds by reference, when fn's body acts on one.
bool compiled_input(const CompiledFn& fn, const OmbraObj& value);

// Runs fn (usable) on count arguments (each a compiled_input, alive until
// the run ends); false when the run stopped, after which the caller runs
// the call on the tree walker. A function that keeps stopping is not run
// compiled again.
bool run_compiled(const CompiledCall& call, const CompiledFn& fn, const OmbraObj* args, size_t count,
                  OmbraObj& out);

// A frame's locals as a loop run compiled sees them: slots holds each
// local's plain value (no plain value where it is unset or not plain) and
// is changed in place; sources holds the frame's value of each local that
// is not plain (null elsewhere), which the loop may read, and may take a
// dictionary from to change it where it lies (given back as it was when
// the run stops). When the loop ends, made takes the new value of each
// local the loop gave a collection (their slots then hold no plain value).
struct CompiledLoopFrame {
  OmbraObj::Plain* slots;
  OmbraObj* const* sources;
  std::vector<std::pair<uint32_t, OmbraObj>>& made;
};

// Runs the loop at step of fn over a copy of a frame's locals: true when
// the loop ended, returned telling whether it ended with a Return (of
// out). False when the run stopped; the caller then runs the loop on the
// tree walker from its start, the frame being as it was.
bool run_compiled_loop(const CompiledCall& call, const CompiledFn& fn, uint32_t step, const CompiledLoopFrame& frame,
                       OmbraObj& out, bool& returned);

}  // namespace brumo
