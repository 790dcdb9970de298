/*
 * Pairs the names of the operating-system and clock built-ins with the functions that run them,
 * and hands the pairs out as a read-only span.
 */
#include "builtins/library_callbacks.h"
#include "builtins/system/system_builtins.h"

namespace brumo {
namespace {

constexpr NamedCallback kCallbacks[] = {
    {".os.mem", &system::os_mem},
    {".os.pid", &system::os_pid},
    {".os.glob", &system::os_glob},
    {".os.seed", &system::os_seed},
    {".os.sleep", &system::os_sleep},
    {".os.getenv", &system::os_getenv},
    {".os.setenv", &system::os_setenv},
    {".os.syntax", &system::os_syntax},
    {".os.system", &system::os_system},
    {".os.version", &system::os_version},
    {"console", &system::console},
    {"now", &system::now},
    {"tz", &system::tz},
    {"utc", &system::utc},
    {"local", &system::local},
    {"setz", &system::setz},
    {"today", &system::today},
};

}  // namespace

// The span points into an array with static storage, so it stays valid after the call.
std::span<const NamedCallback> system_callbacks() { return kCallbacks; }

}  // namespace brumo
