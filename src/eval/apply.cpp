// Application of values to arguments and calls of function values.
#include <arrow/api.h>
#include <arrow/compute/api.h>

#include "frame/column/compute.h"

#include "base/error_report.h"
#include "builtins/operators/index_builtin.h"
#include "engine/host_core.h"
#include "engine/parse_entry.h"
#include "eval/compiled_run.h"
#include "eval/evaluator.h"
#include "eval/value_services.h"

namespace brumo {
namespace {

BrumoErr multi_index_err(const char* what, size_t count) {
  return BrumoErr::NotYetImplemented("Unsupported multidimensional indices for " + std::string(what) + ", got '" +
                                     std::to_string(count) + "D' indices");
}

bool int_arrow_type(const arrow::DataType& type) { return arrow::is_integer(type.id()); }

// A list indexed by position: no counting from the end here.
Result<OmbraObj> index_list(const MixedList& items, const OmbraObj& index) {
  // Out-of-range positions give Null, not an error: in a list of 3 items both 3 and -1 do.
  const auto at = [&](int64_t p) {
    return p >= 0 && static_cast<uint64_t>(p) < items.size() ? items[static_cast<size_t>(p)] : OmbraObj::null();
  };
  if (index.is_int_like()) {
    BRUMO_ASSIGN_OR_RETURN(int64_t p, index.to_i64());
    return at(p);
  }
  // An index other than an integer-like atom is read as a series, and the result is a list with
  // one item per position; a null position gives Null.
  BRUMO_TRY(frame::ensure_compute());
  BRUMO_ASSIGN_OR_RETURN(frame::Series positions, value_to_series(index));
  if (!int_arrow_type(*positions.type())) return BrumoErr::EvalErr("indices must be integer");
  // Brings every integer width to int64, so that one array type serves the loop below. A value
  // that does not fit int64 fails the cast.
  auto cast = arrow::compute::Cast(arrow::Datum(positions.data()), arrow::int64());
  if (!cast.ok()) return BrumoErr::Err(cast.status().ToString());
  MixedList out;
  out.reserve(static_cast<size_t>(positions.length()));
  for (const auto& chunk : cast->chunked_array()->chunks()) {
    const auto& ints = static_cast<const arrow::Int64Array&>(*chunk);
    for (int64_t k = 0; k < ints.length(); ++k) out.push_back(ints.IsNull(k) ? OmbraObj::null() : at(ints.Value(k)));
  }
  return OmbraObj::list(std::move(out));
}

Result<OmbraObj> send_to_handle(const std::shared_ptr<HostCore>& core, int64_t h, Args args) {
  if (args.empty()) return BrumoErr::MismatchedArgNumErr(1, 0);
  // The sign chooses the kind of call: 3 calls handle 3 synchronously, -3 calls the same handle
  // asynchronously.
  if (h >= 1) return core->sync_call(h, args[0]);
  // The smallest int64 has no positive counterpart, so negating it below would overflow.
  if (h == INT64_MIN) return BrumoErr::InvalidHandleErr(h);
  return core->async_call(-h, args[0]);
}

// A function known only by its text becomes a callable value: a literal
// is parsed and evaluated, any other text names a global.
Result<std::shared_ptr<const Func>> resolve_raw(const std::shared_ptr<HostCore>& core,
                                                const std::shared_ptr<const Func>& fn) {
  const std::string& text = fn->fn_body;
  OmbraObj candidate;
  if (!text.empty() && text.back() == '}') {
    // The name serves to select the grammar; source id 0 ties the positions to no registered text.
    auto nodes = parse_source(fn->lang == Lang::Brumo ? "repl.bru" : "repl.trv", text, 0);
    if (!nodes.ok()) return BrumoErr::Err("failed to parse raw fn: " + nodes.error().message());
    BRUMO_ASSIGN_OR_RETURN(candidate, core->eval_nodes(**nodes, "", ""));
  } else {
    BRUMO_ASSIGN_OR_RETURN(candidate, core->get_var(text));
  }
  // A Null result leaves the function as it was, still raw, and the caller goes on with it.
  if (candidate.is_null()) return fn;
  if (!candidate.is(Kind::Fn)) return BrumoErr::MismatchedTypeErr("func", type_name(candidate));
  return candidate.get<Kind::Fn>();
}

bool empty_collection(const OmbraObj& v) {
  switch (v.kind()) {
    case Kind::Series:
    case Kind::Matrix:
    case Kind::MixedList:
    case Kind::Dict:
    case Kind::DataFrame: return v.len() == 0;
    default: return false;
  }
}


// Resolves a raw function, checks the argument count, leaves the call to call_fn and, when a
// position is known, wraps an error in a report that shows the source.
Result<OmbraObj> apply_fn(const std::shared_ptr<HostCore>& core, Stack& stack, const FuncRef& target,
                          Args args, std::optional<SourcePos> pos, std::string_view source) {
  const Func* fn = target.get();
  // Owns the resolved function while fn points into it; it must live until the call has returned.
  FuncRef resolved;
  if (fn->is_raw) {
    BRUMO_ASSIGN_OR_RETURN(resolved, resolve_raw(core, target));
    fn = resolved.get();
  }
  const size_t given = args.size();
  const size_t expected = fn->arg_num;
  // A function without parameters may be called with one placeholder or zero-length value.
  const bool empty_slot = given == 1 && expected == 0 && (args[0].is_delayed_arg() || args[0].len() == 0);
  // Under tarvik fewer arguments pass, and call_fn turns them into a projection; otherwise the
  // count must match. One argument for a function of two is thus a projection in the first case
  // and an error in the second. Placeholders count as given here.
  const bool fits = core->tarvik ? given <= expected : given == expected;
  if (!fits && !empty_slot) return BrumoErr::MismatchedArgNumErr(expected, given);

  const OmbraObj placeholder = OmbraObj::delayed_arg();
  // call_fn counts whatever is not a placeholder as supplied, so an empty list passed to a
  // function of arity 0 would count as 1 and yield a projection instead of a call. Args points at
  // placeholder, which therefore has to outlive the call.
  Args call_args = (given == 1 && expected == 0 && empty_collection(args[0])) ? Args(&placeholder, 1) : args;
  auto result = call_fn(core, stack, *fn, call_args);
  if (result.ok() || !pos) return result;
  return located_err(core, stack, result.error(), *pos, source);
}

// A native callback with exactly its arity of arguments.
Result<OmbraObj> call_native(const std::shared_ptr<HostCore>& core, Stack& stack, const Func& fn, Args args) {
  if (fn.f_with_side_effect != nullptr) return fn.f_with_side_effect(core, stack, args);
  if (fn.f == nullptr) return BrumoErr::EvalErr("built-in fn not found");
  return fn.f(args);
}

// A user function's body in a new frame, its parameters bound in order
// (Null for those without an argument).
Result<OmbraObj> call_user(const std::shared_ptr<HostCore>& core, Stack& stack, const Func& fn, Args bound) {
  // Checked before the new frame is built, so runaway recursion ends in an ordinary error rather
  // than exhausting the thread's stack.
  if (stack.depth + 1 > kMaxCallDepth) return stack_overflow_err();
  Stack frame = Stack::for_call(stack);
  bind_params(frame, fn, bound);
  return eval_body(core, frame, fn.body(), fn.fn_body);
}

}  // namespace

// Picks the text to show in this order: the body of the function being run, the registered source,
// then the text passed in.
BrumoErr located_err(const std::shared_ptr<HostCore>& core, const Stack& stack, const BrumoErr& err, SourcePos pos,
                     std::string_view source) {
  const std::string message = err.message();
  if (stack.current_fn != nullptr) {
    const Func& fn = *stack.current_fn;
    // Positions count from the start of the source, the report from the start of the body:
    // position 120 in a function at 100 gives offset 20. A position before the function gives 0.
    const size_t offset = pos.pos >= fn.pos.pos ? pos.pos - fn.pos.pos : 0;
    return BrumoErr::Err(render_error_report(fn.fn_body, "", offset, message));
  }
  if (pos.source_id != 0) {
    auto [path, text] = core->get_source(pos.source_id);
    return BrumoErr::Err(render_error_report(text, path, pos.pos, message));
  }
  return BrumoErr::Err(render_error_report(source, "", pos.pos, message));
}

// Fills a new frame with the parameters, Null where an argument is missing; arguments beyond the
// parameters are ignored. The frame keeps a pointer to fn, so fn must outlive it.
void bind_params(Stack& frame, const Func& fn, Args bound) {
  const LocalLayout* layout = fn.locals.get();
  // Slots are used only when the layout has one for each parameter; otherwise the parameters are
  // set by name.
  const bool numbered = layout != nullptr && layout->param_slots.size() == fn.params.size();
  // Room for the registers of the body's compiled form past the locals.
  frame.vars.use_layout(layout, numbered ? compiled_registers(fn) : 0);
  frame.current_fn = &fn;
  if (numbered) {
    for (size_t i = 0; i < fn.params.size(); ++i)
      frame.vars.assign_slot(layout->param_slots[i], i < bound.size() ? bound[i] : OmbraObj::null());
    return;
  }
  for (size_t i = 0; i < fn.params.size(); ++i)
    frame.set_var(fn.params[i], i < bound.size() ? bound[i] : OmbraObj::null());
}

std::optional<SourcePos> source_pos(const EvalNode& node) {
  if (const auto* call = node.get_if<node::FnCall>()) return call->pos;
  if (const auto* id = node.get_if<node::Id>()) return id->pos;
  // Among literals, only built-in function values yield a position.
  if (const auto* lit = node.get_if<node::Literal>())
    if (const auto* fn = lit->value.get_if<Kind::Fn>(); fn && (*fn)->is_built_in_fn) return (*fn)->pos;
  return std::nullopt;
}

BrumoErr column_item_err(size_t index, const BrumoErr& err) {
  return BrumoErr::EvalErr("column " + std::to_string(index) + " - " + err.message());
}
BrumoErr engine_eval_err(const std::string& engine_text) { return BrumoErr::EvalErr(engine_text); }
BrumoErr stack_overflow_err() { return BrumoErr::EvalErr("Stack overflow reached"); }

BrumoErr engine_err(const std::string& engine_text) { return BrumoErr::Err(engine_text); }
BrumoErr unsupported_binary_op_err(const std::string& op, const OmbraObj& lhs, const OmbraObj& rhs) {
  return BrumoErr::UnsupportedBinaryOpErr(op, type_name(lhs), type_name(rhs));
}

// Calls or projects, depending on how many arguments are not placeholders: for arity 2, (1,
// placeholder) supplies one and returns a new function, while (1, 2) runs. Both native and user
// functions pass through here, and their errors come back without a source report.
Result<OmbraObj> call_fn(const std::shared_ptr<HostCore>& core, Stack& stack, const Func& fn, Args args) {
  size_t supplied = 0;
  for (const auto& a : args)
    if (!a.is_delayed_arg()) ++supplied;
  if (supplied != fn.arg_num) return OmbraObj::fn(partially_apply(fn, args));

  const bool native = fn.f_with_side_effect != nullptr || fn.is_built_in_fn;
  // Without fixed arguments the given ones are bound as they are.
  if (!fn.part_args) {
    if (!native) return call_user(core, stack, fn, args);
    // With the sizes equal the arguments can be passed on without a copy; an excess placeholder
    // takes the longer path below.
    if (args.size() == fn.arg_num) return call_native(core, stack, fn, args);
  }

  std::vector<OmbraObj> bound;
  if (fn.part_args) {
    // Works on a copy, so the projection can be called again. missing_index[k] is the slot that
    // argument k fills: fixed arguments (placeholder, 5) with missing_index {0} and the argument 3
    // give (3, 5).
    bound = *fn.part_args;
    for (size_t k = 0; k < fn.missing_index.size() && k < args.size(); ++k)
      if (fn.missing_index[k] < bound.size()) bound[fn.missing_index[k]] = args[k];
  } else {
    bound.assign(args.begin(), args.end());
  }

  if (native) {
    // A native callback indexes its arguments blindly: it always receives
    // exactly its arity, placeholders in excess dropped.
    const size_t arity = fn.part_args ? fn.part_args->size() : fn.arg_num;
    if (bound.size() != arity) {
      std::vector<OmbraObj> filled;
      for (auto& v : bound)
        if (!v.is_delayed_arg()) filled.push_back(std::move(v));
      // For arity 0 called with a single placeholder, filled is empty and the sizes agree.
      if (filled.size() != arity) return BrumoErr::MismatchedArgNumErr(arity, filled.size());
      bound = std::move(filled);
    }
    return call_native(core, stack, fn, bound);
  }
  return call_user(core, stack, fn, bound);
}

// Dispatches on the kind of the target: an integer is a handle to send to, collections are indexed
// by exactly one argument, and functions are called. Only the function case uses pos and source,
// so errors of the others come back without a position added here.
Result<OmbraObj> apply(const std::shared_ptr<HostCore>& core, Stack& stack, const OmbraObj& target, Args args,
                       std::optional<SourcePos> pos, std::string_view source) {
  switch (target.kind()) {
    case Kind::I64: return send_to_handle(core, target.get<Kind::I64>(), args);
    case Kind::MixedList:
      if (args.size() != 1) return multi_index_err("mixed list", args.size());
      return index_list(target.get<Kind::MixedList>(), args[0]);
    case Kind::Dict:
      if (args.size() != 1) return multi_index_err("dict", args.size());
      return index_value(target, args[0]);
    case Kind::DataFrame:
      if (args.size() != 1) return multi_index_err("dataframe", args.size());
      return index_value(target, args[0]);
    case Kind::Fn: return apply_fn(core, stack, target.get<Kind::Fn>(), args, pos, source);
    default:
      return BrumoErr::NotYetImplemented("fn call for '" + type_name(target) + "': " + display_text(target));
  }
}

}  // namespace brumo
