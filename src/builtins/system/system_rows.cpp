// The registration rows of the operating-system built-ins.
#include "builtins/family_rows.h"
#include "builtins/system/system_builtins.h"

namespace brumo {
namespace {

using enum BuiltinModule;

// The functions read their arguments by position, so parameter names must stand in that order:
// os_setenv takes the name from args[0] and the value from args[1].
constexpr BuiltInRow kRows[] = {
    {".os.sleep", {"ms"}, &system::os_sleep, Sys},
    {".os.glob", {"path"}, &system::os_glob, Sys},
    {".os.setenv", {"name", "value"}, &system::os_setenv, Sys},
    {".os.seed", {"seed"}, &system::os_seed, Sys},
    {".os.system", {"command"}, &system::os_system, Sys},
    {".os.getenv", {"name"}, &system::os_getenv, Sys},
    {".os.mem", {}, &system::os_mem, Sys},
    {".os.version", {}, &system::os_version, Sys},
    {".os.pid", {}, &system::os_pid, Sys},
    {".os.syntax", {}, &system::os_syntax, Sys},
    {"console", {"row_num", "column_num"}, &system::console, Sys},
};

}  // namespace

// A view of the static array; callers neither own nor free it.
std::span<const BuiltInRow> system_rows() { return kRows; }

}  // namespace brumo
