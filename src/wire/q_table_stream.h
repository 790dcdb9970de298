// A large plain q body read from a stream while it is decoded: when it holds
// a table, each column is decoded on the pool as soon as its bytes are in,
// so that decoding the first columns overlaps receiving the last ones, and
// long fixed-width columns are received straight into their values and
// converted there as they arrive.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "base/result.h"
#include "frame/column/series.h"
#include "value/ombra_obj.h"
#include "wire/byte_stream.h"
#include "wire/q_decoder.h"

namespace brumo::wire {

// A table column decoded before the rest of its table arrived. The decoder
// takes it only for the column whose type and bytes it was decoded from.
struct EarlyColumn {
  uint8_t type = 0;
  std::span<const uint8_t> bytes;
  std::optional<Result<frame::Series>> series;
};
using EarlyColumns = std::vector<EarlyColumn>;

// Whether a plain body of `length` bytes is read by read_q_streamed.
bool q_body_streams(uint64_t length);

// The uncompressed body of `length` bytes read from the stream and decoded:
// the same value or error as reading it whole and decoding it.
Result<OmbraObj> read_q_streamed(WireReader& stream, uint64_t length, const ParallelRunner& runner);

}  // namespace brumo::wire
