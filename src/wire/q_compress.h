// q IPC message compression: a one-pass LZ-style coder over a 256-entry
// table of earlier positions, keyed by the XOR of two adjacent bytes.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "base/result.h"

namespace brumo::wire {

inline constexpr uint64_t kQCompressThreshold = 1048576;

// The complete message compressed (header byte 2 set to 1, its own total
// length in bytes 4 to 7, the uncompressed total length in bytes 8 to 11),
// or the input unchanged when it is shorter than `threshold` or when
// compression would not halve it.
std::vector<uint8_t> q_compress(std::vector<uint8_t> message, uint64_t threshold);

// Fills `target` from the compressed stream starting at `start` of the
// source. Refuses a stream that runs out, or whose references would write
// past the target.
Status q_decompress(std::span<const uint8_t> source, std::span<uint8_t> target, uint64_t start);

}  // namespace brumo::wire
