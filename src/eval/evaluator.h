// The evaluator: nodes, calls and application. Every call and every
// operator application passes through apply; call_fn calls one function
// value. They run on whichever thread evaluates and keep no state of their
// own; engine state is reached through the engine's own locks.
#pragma once

#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "value/eval_node.h"
#include "value/func.h"
#include "value/ombra_obj.h"
#include "value/stack.h"

namespace brumo {

class HostCore;

// Column names of the frame a query runs over; absent outside queries.
using QueryColumns = const std::vector<std::string>*;

// User-function calls nest at most this deep.
inline constexpr size_t kMaxCallDepth = 36;

Result<OmbraObj> eval_node(const std::shared_ptr<HostCore>& core, Stack& stack, const EvalNode& node,
                           std::string_view source, QueryColumns columns = nullptr);

// Runs a function body's statements in the given frame: the value of a
// Return, else the last statement's value.
Result<OmbraObj> eval_body(const std::shared_ptr<HostCore>& core, Stack& stack, const NodeList& nodes,
                           std::string_view source);

// Applies any value to arguments: handle numbers send, lists, dictionaries
// and tables are indexed, functions are called; a failed call with a
// position gets a located report.
Result<OmbraObj> apply(const std::shared_ptr<HostCore>& core, Stack& stack, const OmbraObj& target, Args args,
                       std::optional<SourcePos> pos, std::string_view source);

// Calls a function value: a projection when the count of given arguments
// differs from arg_num, else the built-in or the user function's body.
Result<OmbraObj> call_fn(const std::shared_ptr<HostCore>& core, Stack& stack, const Func& fn, Args args);

// A new frame made ready for a user function's body: the function's
// numbering of locals, then its parameters bound in order (Null for those
// without an argument).
void bind_params(Stack& frame, const Func& fn, Args bound);

// err of a call at pos, as a report located in the running function's text
// or in the source.
BrumoErr located_err(const std::shared_ptr<HostCore>& core, const Stack& stack, const BrumoErr& err, SourcePos pos,
                     std::string_view source);

// Where a node stands as the callee of a call: an FnCall or Id's position,
// a built-in literal's own; none for other nodes.
std::optional<SourcePos> source_pos(const EvalNode& node);

// Shared error shapes.
// A call nested deeper than kMaxCallDepth, or a walk that came down to
// the stack's reserve.
BrumoErr stack_overflow_err();
BrumoErr column_item_err(size_t index, const BrumoErr& err);
BrumoErr engine_eval_err(const std::string& engine_text);
BrumoErr engine_err(const std::string& engine_text);
BrumoErr unsupported_binary_op_err(const std::string& op, const OmbraObj& lhs, const OmbraObj& rhs);

}  // namespace brumo
