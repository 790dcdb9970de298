// The registration rows of the string built-ins.
#include "builtins/family_rows.h"
#include "builtins/text/string_builtins.h"

namespace brumo {
namespace {

using enum BuiltinModule;

// The parameter names stand in the order the functions index args: pad reads the length from
// args[0] and the text from args[1], so reordering names here must go with a change there.
constexpr BuiltInRow kRows[] = {
    {"lowercase", {"string"}, &lowercase_builtin, Str},
    {"trims", {"string"}, &trims_builtin, Str},
    {"pad", {"length", "string"}, &pad_builtin, Str},
    {"trime", {"series"}, &trime_builtin, Str},
    {"trim", {"string"}, &trim_builtin, Str},
    {"uppercase", {"string"}, &uppercase_builtin, Str},
    {"replace", {"strings", "pattern", "replacement"}, &replace_builtin, Str},
};

}  // namespace

std::span<const BuiltInRow> string_rows() { return kRows; }

}  // namespace brumo
