// The string built-ins, set filters and reshaping built-ins by name.
#include "builtins/collections/set_filters.h"
#include "builtins/library_callbacks.h"
#include "builtins/tables/reshaping.h"
#include "builtins/text/string_builtins.h"

namespace brumo {
namespace {

// Pairs each name with the address of its function; the set and reshaping entries come from the
// other two built-in headers. concat is entered by its own address, the same one
// is_concat_texts_builtin compares with.
constexpr NamedCallback kCallbacks[] = {
    {"trim", &trim_builtin},
    {"trims", &trims_builtin},
    {"trime", &trime_builtin},
    {"lowercase", &lowercase_builtin},
    {"uppercase", &uppercase_builtin},
    {"pad", &pad_builtin},
    {"replace", &replace_builtin},
    {"concat", &concat_builtin},
    {"join", &join_builtin},
    {"split", &split_builtin},
    {"differ", &differ_builtin},
    {"intersect", &intersect_builtin},
    {"within", &within_builtin},
    {"reshape", &reshape_builtin},
    {"rotate", &rotate_builtin},
    {"enlist", &enlist_builtin},
    {"filter", &filter_builtin},
    {"cross", &cross_builtin},
};

}  // namespace

// The span only points at the table, which has static storage, so it stays valid after the return.
std::span<const NamedCallback> string_callbacks() { return kCallbacks; }

}  // namespace brumo
