// The registration rows of the collection built-ins.
#include "builtins/collections/collection_builtins.h"
#include "builtins/family_rows.h"
#include "builtins/text/string_builtins.h"

namespace brumo {
namespace {

using enum BuiltinModule;
using frame::Cumulative;

// Each row holds a name, its parameter names, the callback and the module. Parameter names stand
// in the order the callback reads its arguments: mquantile_builtin takes args[0] as percentile,
// args[1] as size and args[2] as series, so reordering either side alone would mislabel them.
// Being constexpr, the table needs no start-up code, and each callback must be a constant address.
// The cumulative and dispersion templates are only declared in the header, so a row with a new
// template value also needs an explicit instantiation beside the template's definition.
constexpr BuiltInRow kRows[] = {
    {"in", {"collection", "values"}, &coll::in_builtin, Collection},
    {"shift", {"n", "collection"}, &coll::shift_builtin, Collection},
    {"asc", {"series"}, &coll::asc_builtin, Collection},
    {"bfill", {"series"}, &coll::bfill_builtin, Collection},
    {"count", {"collection"}, &coll::count_builtin, Collection},
    {"ccount", {"series"}, &coll::cumulative_builtin<Cumulative::Count>, Collection},
    {"cmax", {"series"}, &coll::cumulative_builtin<Cumulative::Max>, Collection},
    {"cmin", {"series"}, &coll::cumulative_builtin<Cumulative::Min>, Collection},
    {"cprod", {"series"}, &coll::cumulative_builtin<Cumulative::Prod>, Collection},
    {"csum", {"series"}, &coll::cumulative_builtin<Cumulative::Sum>, Collection},
    {"desc", {"series"}, &coll::desc_builtin, Collection},
    {"diff", {"series"}, &coll::diff_builtin, Collection},
    {"first", {"series"}, &coll::first_builtin, Collection},
    {"flatten", {"series"}, &coll::flatten_builtin, Collection},
    {"fill", {"series"}, &coll::fill_builtin, Collection},
    {"interp", {"series"}, &coll::interp_builtin, Collection},
    {"kurtosis", {"series"}, &coll::kurtosis_builtin, Collection},
    {"last", {"collection"}, &coll::last_builtin, Collection},
    {"max", {"series"}, &coll::max_builtin, Collection},
    {"mean", {"series"}, &coll::mean_builtin, Collection},
    {"median", {"series"}, &coll::median_builtin, Collection},
    {"min", {"series"}, &coll::min_builtin, Collection},
    {"next", {"series"}, &coll::next_builtin, Collection},
    {"pc", {"series"}, &coll::pc_builtin, Collection},
    {"prev", {"series"}, &coll::prev_builtin, Collection},
    {"prod", {"series"}, &coll::prod_builtin, Collection},
    {"reverse", {"series"}, &coll::reverse_builtin, Collection},
    {"shuffle", {"series"}, &coll::shuffle_builtin, Collection},
    {"sign", {"series"}, &coll::sign_builtin, Collection},
    {"skew", {"series"}, &coll::skew_builtin, Collection},
    {"std0", {"series"}, &coll::dispersion_builtin<coll::Dispersion::Std0>, Collection},
    {"std1", {"series"}, &coll::dispersion_builtin<coll::Dispersion::Std1>, Collection},
    {"sum", {"series"}, &coll::sum_builtin, Collection},
    {"unique", {"series"}, &coll::unique_builtin, Collection},
    {"uc", {"series"}, &coll::uc_builtin, Collection},
    {"var0", {"series"}, &coll::dispersion_builtin<coll::Dispersion::Var0>, Collection},
    {"var1", {"series"}, &coll::dispersion_builtin<coll::Dispersion::Var1>, Collection},
    {"flag", {"series"}, &coll::flag_builtin, Collection},
    {"key", {"dict"}, &coll::key_builtin, Collection},
    {"value", {"dict"}, &coll::value_builtin, Collection},
    {"range", {"series"}, &coll::range_builtin, Collection},
    {"transpose", {"df"}, &coll::transpose_builtin, Collection},
    {"clip", {"series", "lower_bound", "upper_bound"}, &coll::clip_builtin, Collection},
    {"concat", {"sep", "left", "right"}, &concat_builtin, Collection},
    {"mquantile", {"percentile", "size", "series"}, &coll::mquantile_builtin, Collection},
};

}  // namespace

// The array converts to a span that takes its length from the array type, so a new row needs no
// count changed here. kRows has static storage, which keeps the view valid for the whole run.
// These rows point at coll functions even for names such as `clip`, which collection2_callbacks()
// binds to coll2, so an edit to one function does not reach the other table.
std::span<const BuiltInRow> collection_rows() { return kRows; }

}  // namespace brumo
