// The registration rows of the table built-ins.
#include "builtins/family_rows.h"
#include "builtins/tables/shape.h"

namespace brumo {
namespace {

using enum BuiltinModule;

// Each row holds a name, its parameter names, the function and a module. The parameter names stand
// in the order in which the function reads args: explode takes the table first, while xasc takes
// the columns first. The seven names of wj line up with the seven types it checks. sort_direction
// compares pointers with &xasc and &xdesc, so a wrapper in those two rows would not be equal to
// them.
constexpr BuiltInRow kRows[] = {
    {"extend", {"df1", "df2"}, &tables::extend, Df},
    {"hstack", {"df1", "df2"}, &tables::hstack, Df},
    {"vstack", {"df1", "df2"}, &tables::vstack, Df},
    {"xasc", {"columns", "df"}, &tables::xasc, Df},
    {"xdesc", {"columns", "df"}, &tables::xdesc, Df},
    {"xreorder", {"columns", "df"}, &tables::xreorder, Df},
    {"xrename", {"columns", "df"}, &tables::xrename, Df},
    {"cols", {"df"}, &tables::cols, Df},
    {"describe", {"df"}, &tables::describe, Df},
    {"schema", {"df"}, &tables::schema, Df},
    {"aj", {"columns", "df0", "df1"}, &tables::aj, Df},
    {"cj", {"columns", "df0", "df1"}, &tables::cj, Df},
    {"ij", {"columns", "df0", "df1"}, &tables::ij, Df},
    {"lj", {"columns", "df0", "df1"}, &tables::lj, Df},
    {"fj", {"columns", "df0", "df1"}, &tables::fj, Df},
    {"wj", {"by_columns", "time", "start", "end", "aggregations", "df0", "df1"}, &tables::wj, Df},
    {"anti", {"columns", "df0", "df1"}, &tables::anti, Df},
    {"semi", {"columns", "df0", "df1"}, &tables::semi, Df},
    {"unpivot", {"df", "indices", "on_cols"}, &tables::unpivot, Df},
    {"pivot", {"df", "indices", "on_cols", "values", "agg_fn_name"}, &tables::pivot, Df},
    {"flip", {"dict"}, &tables::flip, Df},
    {"explode", {"df", "columns"}, &tables::explode, Df},
    {"collect", {"lazy_frame"}, &tables::collect, Df},
};

}  // namespace

// A view of the static array above, valid for the whole run.
std::span<const BuiltInRow> table_rows() { return kRows; }

}  // namespace brumo
