// The registration rows of the math built-ins.
#include "builtins/family_rows.h"
#include "builtins/math/math_builtins.h"

namespace brumo {
namespace math {
namespace {

using enum BuiltinModule;

// The row of a one-argument float built-in: `Fn` names the engine's
// function where it is not the built-in's own name; `LogBase` makes the
// expression form a logarithm by that base.
template <FloatFnName Name, FloatFnName Fn = Name, double LogBase = kNoLogBase>
constexpr BuiltInRow float_row() {
  // `Name.view()` points into a template parameter object, which has static storage, so the row's
  // name stays valid for the whole run. `float_row<"acos", "arccos">()` registers `acos` over the
  // function `arccos`, while `float_row<"cbrt">()` uses `cbrt` for both.
  return {Name.view(), {"n"}, &float_math_builtin<Fn, LogBase>, Math};
}

// Each row ties a script name and its parameter names to one native function, and the functions
// read their arguments by position, not by these names. A row that takes `moving_builtin` or
// `ewm_builtin` with a new template argument also needs an explicit instantiation beside that
// template's definition, or the program does not link. `mskew` has a function of its own because
// it turns down negative windows, which the shared template lets through.
constexpr BuiltInRow kRows[] = {
    {"emean", {"alpha", "series"}, &ewm_builtin<frame::EwmStat::Mean>, Math},
    {"estd", {"alpha", "series"}, &ewm_builtin<frame::EwmStat::Std>, Math},
    {"evar", {"alpha", "series"}, &ewm_builtin<frame::EwmStat::Var>, Math},
    {"log", {"value", "base"}, &log_builtin, Math},
    {"mod", {"p1", "p2"}, &mod_builtin, Math},
    {"mmax", {"window", "series"}, &moving_builtin<Moving::Max>, Math},
    {"mmean", {"window", "series"}, &moving_builtin<Moving::Mean>, Math},
    {"mmedian", {"window", "series"}, &moving_builtin<Moving::Median>, Math},
    {"mskew", {"window", "series"}, &mskew_builtin, Math},
    {"mmin", {"window", "series"}, &moving_builtin<Moving::Min>, Math},
    {"mstd0", {"window", "series"}, &moving_builtin<Moving::Std0>, Math},
    {"mstd1", {"window", "series"}, &moving_builtin<Moving::Std1>, Math},
    {"msum", {"window", "series"}, &moving_builtin<Moving::Sum>, Math},
    {"mvar0", {"window", "series"}, &moving_builtin<Moving::Var0>, Math},
    {"mvar1", {"window", "series"}, &moving_builtin<Moving::Var1>, Math},
    {"pow", {"base", "exponent"}, &pow_builtin, Math},
    {"quantile", {"percentile", "series"}, &quantile_builtin, Math},
    {"round", {"n", "collection"}, &round_builtin, Math},
    {"abs", {"n"}, &abs_builtin, Math},
    {"all", {"collection"}, &all_builtin, Math},
    {"any", {"collection"}, &any_builtin, Math},
    float_row<"acos", "arccos">(),
    float_row<"acosh", "arccosh">(),
    float_row<"asin", "arcsin">(),
    float_row<"asinh", "arcsinh">(),
    float_row<"atan", "arctan">(),
    float_row<"atanh", "arctanh">(),
    float_row<"cbrt">(),
    float_row<"ceil">(),
    float_row<"cos">(),
    float_row<"cosh">(),
    float_row<"cot">(),
    float_row<"exp">(),
    float_row<"floor">(),
    float_row<"ln", "ln", 2.718281828459045>(),
    float_row<"log10", "log10", 10.0>(),
    float_row<"log1p">(),
    {"neg", {"n"}, &neg_builtin, Math},
    float_row<"sin">(),
    float_row<"sinh">(),
    float_row<"sqrt">(),
    float_row<"tan">(),
    float_row<"tanh">(),
};

}  // namespace
}  // namespace math

// The span views a constexpr array with static storage, so callers may keep it, and its length
// follows the table when rows are added.
std::span<const BuiltInRow> math_rows() { return math::kRows; }

}  // namespace brumo
