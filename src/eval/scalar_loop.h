// A while loop of scalar arithmetic outside functions, compiled into flat
// programs that run without walking the tree. The loop's condition and
// every body statement must be plain arithmetic and comparisons (the
// unchanged built-ins `+ - < > =`) over literals and variables, the
// statements assignments, appends of such a value to a variable
// (`x: x ++ value`, the built-in join) or assignments of one to a
// dictionary's item by a key written out (`d[`k]: value`), both made
// where the variable lies; such an item may be read too. Every variable is a global, still read and
// written through the engine's variable table on each use, so other
// threads see the loop's writes as they happen. What the compiled form
// saves is the node walk and the name lookups. (Loops inside functions
// run in the function's compiled form, see compiled_fn.h.)
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "engine/host_core.h"
#include "eval/scalar_ops.h"
#include "value/eval_node.h"

namespace brumo {

class ScalarLoop {
 public:
  // Why a loop did not compile: its shape does not fit (it never will), or
  // a variable is missing or holds something other than a plain value now
  // (it may later, once the loop has run an ordinary pass).
  enum class Refusal { Shape, NotYet };

  // The scalar operator the global function of a name is, None otherwise.
  using OpResolver = std::function<ScalarOp(const node::Id&)>;
  // Whether a name's global function is the unchanged built-in `++`.
  using JoinTest = std::function<bool(const node::Id&)>;

  static std::optional<ScalarLoop> compile(const node::While& loop, HostCore& core, const OpResolver& resolve,
                                           const JoinTest& is_join, Refusal& refusal);

  // Runs whole passes until the condition fails (true) or something leaves
  // the compiled form's reach (false): a variable turned into another kind
  // of value or vanished, or a function of the engine changed. Then
  // resume_at tells where the ordinary evaluator carries on: -1 for the
  // condition of a new pass, k for body statement k of a pass whose
  // condition held and whose statements before k have run.
  bool run(HostCore& core, int& resume_at);

 private:
  // One node of a compiled expression; a binary node's operands are
  // earlier steps of the same program, which is evaluated from its last.
  struct Step {
    enum class Code : uint8_t { Literal, Variable, Binary, Item };
    Code code;
    ScalarOp op;
    uint32_t var;  // Variable, Item
    uint32_t lhs, rhs;  // Binary
    OmbraObj::Plain value;  // Literal
    const OmbraObj* key = nullptr;  // Item: the variable's item by this key
  };
  using Program = std::vector<Step>;
  struct Variable {
    const std::string* name;
    HostCore::VarSlot slot;
  };
  struct Assignment {
    uint32_t var;
    Program value;
    bool append = false;  // the value is appended to the variable's own
    // The value goes into the variable's dictionary under this key.
    const OmbraObj* key = nullptr;
  };

  // Deep enough for any expression the loop may hold; deeper ones are
  // left to the ordinary evaluator.
  static constexpr size_t kMaxDepth = 32;

  // The index of the expression's root step in out.
  std::optional<uint32_t> compile_expr(const EvalNode& node, HostCore& core, const OpResolver& resolve,
                                       Program& out, size_t depth, Refusal& refusal);
  // `d[`k]: value` into a variable's dictionary.
  bool item_assignment(const node::IndexAssignmentExp& n, HostCore& core, const OpResolver& resolve,
                       Refusal& refusal);
  // A variable that holds a plain value now; any value when appended to.
  std::optional<uint32_t> variable(const std::string& name, HostCore& core, Refusal& refusal,
                                   bool any_value = false);
  OmbraObj::Plain evaluate(const Program& program, uint32_t step, HostCore& core);
  // A literal's value or a variable's, without the lock when its
  // remembered place still holds a plain value.
  [[gnu::always_inline]] OmbraObj::Plain leaf(const Step& step, HostCore& core) {
    if (step.code == Step::Code::Literal) return step.value;
    if (step.code == Step::Code::Item) return read_item(step, core);
    Variable& v = variables_[step.var];
    if (const OmbraObj::Plain value = core.read_plain_var(v.slot); value.ok()) return value;
    return read_locked(v, core);
  }
  OmbraObj::Plain read_locked(Variable& v, HostCore& core);
  // `d[`k]` of a variable's dictionary, when the item is plain.
  OmbraObj::Plain read_item(const Step& step, HostCore& core);

  uint64_t fn_version_ = 0;
  std::vector<Variable> variables_;
  Program condition_;
  std::vector<Assignment> body_;
};

}  // namespace brumo
