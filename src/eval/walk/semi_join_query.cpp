// A select from a semi or anti join (`select n: count i by k from
// anti[`k; t; s]`): the join keeps rows of its first table as they are, so
// it joins only the columns the select reads instead of gathering every
// column of every kept row. The call's function and arguments are
// evaluated as the ordinary walk would, in its order; the shortcut is taken
// only where the name turns out to be the built-in and both tables are
// tables.
#include "eval/query_entry.h"
#include "eval/walk/built_in_names.h"
#include "eval/walk/node_eval.h"

namespace brumo {

std::optional<Result<OmbraObj>> NodeEval::query_of_semi_join(const node::Query& n) {
  if (n.op != QueryKind::Select || core_->lazy) return std::nullopt;
  const auto* call = n.from_exp->get_if<node::FnCall>();
  if (call == nullptr || call->args.size() != 3 || !names_one_of(*call->f, {"semi", "anti"})) return std::nullopt;
  const auto result = [&]() -> Result<OmbraObj> {
    // A call finds its function, then its arguments.
    OmbraObj fn;
    BRUMO_ASSIGN_OR_RETURN(const OmbraObj* f, callee(*call->f, fn));
    if (f != &fn) fn = *f;
    OmbraObj args[3];
    for (size_t i = 0; i < 3; ++i) {
      BRUMO_ASSIGN_OR_RETURN(const OmbraObj* v, operand(call->args[i], args[i]));
      if (v != &args[i]) args[i] = *v;
    }
    const auto join = [&](const OmbraObj& left) {
      const OmbraObj handed[] = {args[0], left, args[2]};
      return apply(core_, stack_, fn, Args(handed, 3), source_pos(*call->f), source_);
    };
    const auto* left = args[1].get_if<Kind::DataFrame>();
    auto keys = args[0].to_str_list();
    if (!is_built_in_of(fn, {"semi", "anti"}) || left == nullptr || !args[2].is(Kind::DataFrame) || !keys.ok()) {
      BRUMO_ASSIGN_OR_RETURN(OmbraObj from, join(args[1]));
      return evaluate_query(core_, stack_, n, from, source_);
    }
    const SemiJoinSource from{left, std::vector<std::string>(keys->begin(), keys->end()), join};
    return evaluate_query(core_, stack_, n, from, source_);
  };
  return result();
}

}  // namespace brumo
