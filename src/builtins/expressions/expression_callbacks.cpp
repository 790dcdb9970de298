/*
 * Binds the names of the expression built-ins to their native callbacks in one constant table. The
 * table has static storage, so the returned span stays valid after the call.
 */
#include "builtins/expressions/expr_builders.h"
#include "builtins/library_callbacks.h"
#include "builtins/text/regex_match.h"
#include "builtins/time/xbar.h"

namespace brumo {

namespace {

constexpr NamedCallback kExpressionCallbacks[] = {
    {"col", &col_builtin},   {"lit", &lit_builtin}, {"as", &as_builtin},       {"when", &when_builtin},
    {"fby", &fby_builtin},   {"union", &union_builtin}, {"xbar", &xbar},         {"like", &like_builtin},
    {"match", &match_builtin},
};

}  // namespace

std::span<const NamedCallback> expression_callbacks() { return kExpressionCallbacks; }

}  // namespace brumo
