// The built-ins that reach the operating system and the process: memory,
// process id, file listing, the random seed, sleeping, the environment,
// the syntax setting, running programs, display limits, the version; and
// the clock built-ins (registered in time/time_rows.cpp). The entries that
// always fail are the table's own.
#pragma once

#include "value/func.h"

namespace brumo::system {

Result<OmbraObj> os_mem(Args args);
Result<OmbraObj> os_pid(Args args);
Result<OmbraObj> os_glob(Args args);
Result<OmbraObj> os_seed(Args args);
Result<OmbraObj> os_sleep(Args args);
Result<OmbraObj> os_getenv(Args args);
Result<OmbraObj> os_setenv(Args args);
Result<OmbraObj> os_syntax(Args args);
Result<OmbraObj> os_system(Args args);
Result<OmbraObj> os_version(Args args);
Result<OmbraObj> console(Args args);

Result<OmbraObj> tz(Args args);
Result<OmbraObj> utc(Args args);
Result<OmbraObj> local(Args args);
Result<OmbraObj> setz(Args args);

Result<OmbraObj> now(Args args);
Result<OmbraObj> today(Args args);

}  // namespace brumo::system
