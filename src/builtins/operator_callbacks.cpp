/*
 * Maps operator symbols to native callbacks by wrapping the typed operator functions in adapters
 * that take an argument list. The adapters are templates over the function itself, so each table
 * entry is a plain function pointer with no state.
 */
#include "builtins/operator_callbacks.h"

#include "builtins/operators.h"

namespace brumo::ops {
namespace {

// Native callbacks receive exactly the entry's arity of arguments.
template <Result<OmbraObj> (*F)(const OmbraObj&, const OmbraObj&)>
Result<OmbraObj> binary(Args args) {
  // Reads two arguments with no count check, so the symbol's arity must be two.
  return F(args[0], args[1]);
}

template <Result<OmbraObj> (*F)(const OmbraObj&)>
Result<OmbraObj> unary(Args args) {
  return F(args[0]);
}

// `not` is the one entry that takes a single argument; the rest go through `binary`.
constexpr OperatorCallback kOperators[] = {
    {"=", &binary<&eq>},
    {"<", &binary<&lt>},
    {">", &binary<&gt>},
    {"!=", &binary<&not_eq_>},
    {"<=", &binary<&lt_eq>},
    {">=", &binary<&gt_eq>},
    {"~", &binary<&match>},
    {"not", &unary<&logical_not>},
    {"+", &binary<&add>},
    {"-", &binary<&sub>},
    {"*", &binary<&mul>},
    {"/", &binary<&true_div>},
    {"div", &binary<&int_div>},
    {"|", &binary<&max_of>},
    {"&", &binary<&min_of>},
    {"$", &binary<&cast>},
    {"!", &binary<&make_dict>},
    {"?", &binary<&rand_find>},
    {".", &binary<&deep_index>},
    {"#", &binary<&take>},
    {"^", &binary<&fill>},
    {"_", &binary<&drop>},
    {"++", &binary<&concat>},
};

}  // namespace

std::span<const OperatorCallback> operator_callbacks() { return kOperators; }

}  // namespace brumo::ops
