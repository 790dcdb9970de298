// The registration rows of the basic built-ins, whose callbacks live with
// the families they belong to: set filters, statistics, regular
// expressions, strings, expression builders, reshaping and checks.
#include "builtins/collections/set_filters.h"
#include "builtins/expressions/expr_builders.h"
#include "builtins/family_rows.h"
#include "builtins/math/math_builtins.h"
#include "builtins/system/checks.h"
#include "builtins/tables/reshaping.h"
#include "builtins/text/regex_match.h"
#include "builtins/text/string_builtins.h"
#include "builtins/time/xbar.h"

namespace brumo {
namespace {

using enum BuiltinModule;

// The order inside a row's braces carries meaning: row_fn takes the arity from the number of
// parameter names, so "when" with condition, then, else becomes a function of arity 3, and adding
// or dropping a name changes how many arguments the function declares. The array is constexpr, so
// a row with more than ParamNames::kMax (8) names fails to compile instead of writing past the
// array. No row sets fn_name, so each function carries the name it is registered under. The names,
// their order and the parameter lists match the Basic rows of builtin_catalog.cpp, and an edit
// here needs the same edit there.
constexpr BuiltInRow kRows[] = {
    {"within", {"collection", "range"}, &within_builtin, Basic},
    {"bottom", {"k", "series"}, &math::bottom_builtin, Basic},
    {"corr", {"p1", "p2"}, &math::corr_builtin, Basic},
    {"cov0", {"p1", "p2"}, &math::cov0_builtin, Basic},
    {"cov1", {"p1", "p2"}, &math::cov1_builtin, Basic},
    {"cross", {"p1", "p2"}, &cross_builtin, Basic},
    {"intersect", {"p1", "p2"}, &intersect_builtin, Basic},
    {"like", {"strings", "pattern"}, &like_builtin, Basic},
    {"match", {"strings", "pattern"}, &match_builtin, Basic},
    {"join", {"separator", "strings"}, &join_builtin, Basic},
    {"fby", {"collection", "group_by"}, &fby_builtin, Basic},
    {"when", {"condition", "then", "else"}, &when_builtin, Basic},
    {"reshape", {"shape", "collection"}, &reshape_builtin, Basic},
    {"rotate", {"n", "collection"}, &rotate_builtin, Basic},
    {"split", {"separator", "string"}, &split_builtin, Basic},
    {"ss", {"collection", "search_values"}, &math::ss_builtin, Basic},
    {"ssr", {"collection", "search_values"}, &math::ssr_builtin, Basic},
    {"top", {"k", "series"}, &math::top_builtin, Basic},
    {"wmean", {"weights", "series"}, &math::wmean_builtin, Basic},
    {"wsum", {"weights", "series"}, &math::wsum_builtin, Basic},
    {"differ", {"p1", "p2"}, &differ_builtin, Basic},
    {"union", {"p1", "p2"}, &union_builtin, Basic},
    {"xbar", {"bar_size", "series"}, &xbar, Basic},
    {"mode", {"series"}, &math::mode_builtin, Basic},
    {"null", {"series"}, &math::null_builtin, Basic},
    {"rank", {"series"}, &math::rank_builtin, Basic},
    {"enlist", {"n"}, &enlist_builtin, Basic},
    {"filter", {"series"}, &filter_builtin, Basic},
    {"show", {"series"}, &show_builtin, Basic},
    {"type", {"args"}, &type_builtin, Basic},
    {"assert", {"condition"}, &assert_builtin, Basic},
    {"equal", {"left", "right"}, &equal_builtin, Basic},
    {"lit", {"args"}, &lit_builtin, Basic},
    {"col", {"string"}, &col_builtin, Basic},
    {"as", {"expr", "column_name"}, &as_builtin, Basic},
};

}  // namespace

// The span points at the constexpr array above, which lasts as long as the program, so the caller
// may keep it and copies no rows.
std::span<const BuiltInRow> basic_rows() { return kRows; }

}  // namespace brumo
