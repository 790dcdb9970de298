// The q IPC object decoder: one q object read from a message body at a
// position, turned into an engine value or a clear refusal.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <vector>

#include "base/result.h"
#include "value/ombra_obj.h"

namespace brumo::wire {

// Runs task(0) .. task(n - 1), in any order and on any threads, and returns
// when all have finished. The wire layer has no pool of its own: callers
// pass the engine's, or nothing for sequential work.
using ParallelRunner = std::function<void(size_t n, const std::function<void(size_t)>& task)>;

struct EarlyColumn;

// The object whose type byte is at `pos`; `pos` moves past it. With
// `strict_lists` a general list must form a series (the halves of a keyed
// table). Table columns are decoded through `runner` when one is given; the
// first table met takes its columns from `early` where they were decoded
// already.
Result<OmbraObj> decode_q_object(std::span<const uint8_t> body, uint64_t& pos, bool strict_lists,
                                 const ParallelRunner* runner = nullptr,
                                 std::vector<EarlyColumn>* early = nullptr);

}  // namespace brumo::wire
