#include "builtins/operators/operator_callbacks.h"

#include <new>

#include "builtins/operators/operators.h"

namespace brumo::ops {
namespace {

// A result too large for memory is an error of the call, never an abort
// of the host process.
BrumoErr out_of_memory() { return BrumoErr::Err("Not enough memory for the result"); }

// Native callbacks receive exactly the entry's arity of arguments.
template <Result<OmbraObj> (*F)(const OmbraObj&, const OmbraObj&)>
Result<OmbraObj> binary(Args args) {
  try {
    return F(args[0], args[1]);
  } catch (const std::bad_alloc&) {
    return out_of_memory();
  }
}

template <Result<OmbraObj> (*F)(const OmbraObj&)>
Result<OmbraObj> unary(Args args) {
  try {
    return F(args[0]);
  } catch (const std::bad_alloc&) {
    return out_of_memory();
  }
}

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
