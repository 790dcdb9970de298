// Evaluation of one received request through the engine's hooks, bounded
// by the engine's evaluation timeout.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "base/result.h"
#include "value/ombra_obj.h"

namespace brumo {

class HostCore;

struct EvalOutcome {
  bool timed_out = false;
  int64_t timeout_ms = 0;  // the timeout in force for the request
  Result<OmbraObj> result = OmbraObj::null();  // meaningful unless timed out
};

// Below 1 ms of timeout the request runs in the calling thread. Otherwise a
// worker thread runs it and the caller waits at most the timeout; a timed
// out worker is told to stop (it does so at its next loop pass or call) and
// its result is dropped.
EvalOutcome eval_with_timeout(const std::shared_ptr<HostCore>& core, const std::string& user, int64_t handle,
                              const OmbraObj& message, const std::string& source);

}  // namespace brumo
