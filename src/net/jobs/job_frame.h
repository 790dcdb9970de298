// The job listing: one row per job, in table order.
#pragma once

#include <cstdint>
#include <utility>
#include <vector>

#include "base/result.h"
#include "net/jobs/job.h"
#include "value/ombra_obj.h"

namespace brumo {

// Columns "id", "fn_name", "start_time", "end_time", "interval",
// "last_run" (null until the first run), "next_run", "is_active",
// "description"; times as ns timestamps without a zone, the interval as a
// ns duration.
Result<OmbraObj> job_frame(const std::vector<std::pair<int64_t, Job>>& jobs);

}  // namespace brumo
