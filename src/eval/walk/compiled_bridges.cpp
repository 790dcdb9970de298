// The tree walker's hand-overs to compiled runs: a function body in its
// compiled form, a loop of globals outside functions in the scalar loop's,
// when they can be; on the walk otherwise.
#include "builtins/operators/concat_in_place.h"
#include "eval/compiled_run.h"
#include "eval/scalar_loop.h"
#include "eval/walk/node_eval.h"

namespace brumo {

// A called function's body in its frame, its parameters bound: run
// compiled when it has a compiled form and the frame its registers,
// else on the tree walker.
Result<OmbraObj> NodeEval::call_body(const NodeList& nodes) {
  const Func* fn = stack_.current_fn;
  if (fn != nullptr && &nodes == &fn->body() && compiled_bodies())
    if (const CompiledFn* form = compiled_form(*fn);
        form != nullptr && !form->code.empty() && stack_.vars.layout() == fn->locals.get() &&
        stack_.vars.total() >= form->registers)
      return run_compiled_body(core_, *form, *fn, stack_);
  return eval_body(nodes);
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
