// The compiled form of a user function's body: a flat array of register
// instructions (compiled_run.h runs them). The registers are the values of
// the call's own frame: first the numbered locals, which the tree walker
// reads and writes where they lie, then the body's constants, then the
// values in between.
//
// The form covers what function bodies are mostly made of: literals,
// locals and globals, operators (those on numbers worked out in place),
// calls of built-ins, of user functions and of projections, items of
// lists and dictionaries, atoms of series, list literals, appends,
// assignments, conditionals, loops and returns. Every other node (a query,
// a try, an indexed assignment, ...) is one instruction that hands that
// node, and that node alone, to the tree walker, on the same frame: a body
// never leaves its compiled form as a whole. Each instruction does what
// the tree walker does for its node, in the same order, with the same
// values, errors and located reports.
#pragma once

#include <atomic>
#include <cstdint>
#include <vector>

#include "value/compiled_body.h"
#include "value/eval_node.h"
#include "value/func.h"
#include "value/ombra_obj.h"

namespace brumo {

class CompiledFn : public CompiledBody {
 public:
  enum class Op : uint8_t {
    // Instructions writing R[a] whose value may be a returned value carry
    // kEndsOnReturn in d when they end a statement (see CheckReturn).
    Move,         // R[a] = R[b]
    Take,         // R[a] = R[b], R[b]'s value moved (a local about to be overwritten)
    ReadLocal,    // R[a] = the local b, or the global of its name when unset (p: the node::Id)
    LoadConst,    // R[a] = constants[d]
    LoadGlobal,   // R[a] = the global named by p (a node::Id)
    StoreGlobal,  // the global named by p (an AssignmentExp) = R[b]
    SetNull,      // R[a] = Null
    // R[a] = R[b] op R[c] by the built-in operator the name (p, a
    // node::Id) means while it holds it; otherwise as Binary.
    Add, Sub, Mul, Div, IntDiv, Mod, Lt, Gt, Eq, Ne, Le, Ge, Max, Min,
    Binary,       // R[a] = R[b] op R[c]; p: the operator's node::Id; x: the ScalarOp its name means
    BinaryCall,   // R[a] = R[d] applied to R[b], R[c]; p: the BinaryExp (its op not a global name)
    Callee,       // callee x = the global function named by p (a node::Id), else its value in R[d]
    CalleeReg,    // callee x = R[b]
    Call,         // R[a] = callee x applied to R[b .. b + c); p: the node naming the callee
    Not,          // Call of one argument whose callee is named `not`: worked out in place while it is the built-in
    Index,        // R[a] = the list or dictionary R[b] applied to R[c]; p: the FnCall
    ItemAt,       // R[a] = (R[b] applied to R[c]) @ R[d]; p: the `@` BinaryExp
    Append,       // R[a] = R[a] ++ R[b], where it lies; p: the `++` node::Id
    MakeList,     // R[a] = the list literal of R[b .. b + c); p: the List
    Jump,         // go to d
    JumpIfFalse,  // go to d unless R[b] is true (x & kWhenTrue: if it is true); an error when it has no truth
    CompareJump,  // go to d unless R[b] op R[c] holds (or if, with kWhenTrue); x: the ScalarOp, p: its node::Id
    // CompareJump for the comparisons, by name.
    JumpLt, JumpGt, JumpEq, JumpNe, JumpLe, JumpGe,
    CheckReturn,  // end the body with R[b]'s boxed value when R[b] is a returned value
    Return,       // end the body with R[b]
    Eval,         // R[a] = the node p evaluated by the tree walker on this frame
    OddBranches,  // the error of a conditional with an even number of branches
  };

  // Flags of a jump in x: jump when the condition holds; stop first when
  // the evaluation is cancelled (a loop's jump back).
  static constexpr uint8_t kWhenTrue = 0x80;
  static constexpr uint8_t kLoop = 0x40;
  // The flag in d of an instruction whose value ends the body when it is
  // a returned value.
  static constexpr uint32_t kEndsOnReturn = 1;

  struct Ins {
    Op op = Op::Eval;
    uint8_t x = 0;
    uint16_t a = 0, b = 0, c = 0;
    uint32_t d = 0;
    const void* p = nullptr;
  };

  // The Binary instruction of a built-in operator, and the CompareJump of
  // a comparison (Binary and CompareJump for the others).
  static Op binary_op(uint8_t scalar_op);
  static Op jump_op(uint8_t scalar_op);
  // The step's name ("Move", "Eval", ...), for the tests.
  static const char* op_name(Op op);

  std::vector<Ins> code;
  // The values of LoadConst, and the plain constants copied into their
  // registers when a frame starts.
  std::vector<OmbraObj> constants;
  struct PlainConstant {
    uint16_t reg;
    OmbraObj value;
  };
  std::vector<PlainConstant> plain_constants;
  // Registers past the locals: plain constants, then the rest.
  uint32_t locals = 0;
  uint32_t registers = 0;
  // The most callees waiting for their arguments at once.
  uint32_t callees = 0;
  // The body's value register.
  uint16_t result = 0;
  std::vector<uint32_t> param_slots;

  // The names the steps take for built-in operators, each once, with the
  // operator each stands for: while all still hold those built-ins the
  // steps work on numbers in place without looking at their names.
  struct OperatorName {
    const node::Id* id;
    uint8_t op;
  };
  std::vector<OperatorName> operators;
  // The function version at which all of them last held their built-ins
  // (0: not yet); versions are never shared between engines.
  mutable std::atomic<uint64_t> operators_hold{0};

  // The most callees one body may have waiting at once.
  static constexpr uint32_t kMaxCallees = 16;

  // Whether fn's body may be compiled at all: a user function (or a
  // projection of one) whose locals are numbered and whose parameters
  // each have their slot.
  static bool compilable(const Func& fn);
};

// The compiled form of fn, made and kept on first use (copies of a
// function, projections among them, share it); null when fn is not a user
// function the form serves.
const CompiledFn* compiled_form(const Func& fn);

// Whether bodies run in their compiled form (the default) or on the tree
// walker alone, which the tests compare them with. Process-wide.
void set_compiled_bodies(bool on);
namespace compiled_detail {
extern std::atomic<bool> compiled_bodies_on;
}
inline bool compiled_bodies() { return compiled_detail::compiled_bodies_on.load(std::memory_order_relaxed); }

// fn's compiled form when it is made already, else compiled_form(fn).
inline const CompiledFn* compiled_form_now(const Func& fn) {
  if (const CompiledBody* body = fn.compiled.get()) return static_cast<const CompiledFn*>(body);
  return compiled_form(fn);
}

}  // namespace brumo
