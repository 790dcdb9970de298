// The .job.* built-ins: add, list, select, switch on and off, and clear the
// engine's scheduled jobs.
#pragma once

#include <memory>

#include "base/result.h"
#include "value/ombra_obj.h"
#include "value/stack.h"

namespace brumo {

class HostCore;

#define BRUMO_JOB_BUILTIN(name) \
  Result<OmbraObj> name(const std::shared_ptr<HostCore>& core, Stack& stack, Args args)

BRUMO_JOB_BUILTIN(job_list_builtin);
BRUMO_JOB_BUILTIN(job_add_builtin);
BRUMO_JOB_BUILTIN(job_add_after_builtin);
BRUMO_JOB_BUILTIN(job_add_at_time_builtin);
BRUMO_JOB_BUILTIN(job_get_builtin);
BRUMO_JOB_BUILTIN(job_activate_builtin);
BRUMO_JOB_BUILTIN(job_deactivate_builtin);
BRUMO_JOB_BUILTIN(job_clear_builtin);

#undef BRUMO_JOB_BUILTIN

}  // namespace brumo
