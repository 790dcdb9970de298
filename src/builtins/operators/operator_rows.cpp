// The operators' registration rows: each wraps its operator in the
// built-in calling convention.
#include "base/debug_check.h"
#include "builtins/family_rows.h"
#include "builtins/operators/index_builtin.h"
#include "builtins/operators/operators.h"
#include "frame/column/memory_budget.h"

namespace brumo {
namespace ops {
namespace {

// Native callbacks receive exactly the entry's arity of arguments.
template <Result<OmbraObj> (*F)(const OmbraObj&, const OmbraObj&)>
Result<OmbraObj> binary(Args args) {
  BRUMO_DCHECK(args.size() == 2);
  return frame::out_of_memory_as_error([&] { return F(args[0], args[1]); });
}

template <Result<OmbraObj> (*F)(const OmbraObj&)>
Result<OmbraObj> unary(Args args) {
  BRUMO_DCHECK(args.size() == 1);
  return frame::out_of_memory_as_error([&] { return F(args[0]); });
}

using enum BuiltinModule;

constexpr BuiltInRow kRows[] = {
    {"=", {"p1", "p2"}, &binary<&eq>, Operator},
    {"<", {"p1", "p2"}, &binary<&lt>, Operator},
    {">", {"p1", "p2"}, &binary<&gt>, Operator},
    {"!=", {"p1", "p2"}, &binary<&not_eq_>, Operator},
    {"<=", {"p1", "p2"}, &binary<&lt_eq>, Operator},
    {">=", {"p1", "p2"}, &binary<&gt_eq>, Operator},
    {"~", {"p1", "p2"}, &binary<&match>, Operator},
    {"+", {"p1", "p2"}, &binary<&add>, Operator},
    {"-", {"p1", "p2"}, &binary<&sub>, Operator},
    {"*", {"p1", "p2"}, &binary<&mul>, Operator},
    {"/", {"p1", "p2"}, &binary<&true_div>, Operator},
    {"div", {"p1", "p2"}, &binary<&int_div>, Operator},
    {"|", {"p1", "p2"}, &binary<&max_of>, Operator},
    {"&", {"p1", "p2"}, &binary<&min_of>, Operator},
    {"$", {"type_name", "args"}, &binary<&cast>, Operator},
    {"not", {"series"}, &unary<&logical_not>, Operator},
    {"!", {"keys", "values"}, &binary<&make_dict>, Operator},
    {"?", {"integer", "collection"}, &binary<&rand_find>, Operator},
    {".", {"collection", "indices"}, &binary<&deep_index>, Operator},
    {"#", {"integer", "collection"}, &binary<&take>, Operator},
    {"^", {"value", "collection"}, &binary<&fill>, Operator},
    {"_", {"p1", "p2"}, &binary<&drop>, Operator},
    {"++", {"p1", "p2"}, &binary<&concat>, Operator},
    // Selection by position, key or column name; the evaluator also applies
    // dictionaries and tables to an argument through it.
    {"@", {"collection", "indices"}, &index_builtin, Index},
};

}  // namespace
}  // namespace ops

std::span<const BuiltInRow> operator_rows() { return ops::kRows; }

}  // namespace brumo
