// The q vector decoder: measures q vectors from their heads and turns their
// bytes into series named after their q type.
#pragma once

#include <cstdint>
#include <span>

#include "frame/series.h"
#include "value/ombra_obj.h"
#include "value/result.h"
#include "wire/q_decoder.h"

namespace brumo::wire {

// One past the last byte of the vector of `type` whose attribute byte is at
// `pos`. Reads heads only (and NULs of symbol vectors). The caller checks
// the end against the body.
Result<uint64_t> q_vector_extent(std::span<const uint8_t> body, uint64_t pos, uint8_t type);

// The vector's bytes from its attribute byte to its end as a series (or a
// String value for a char vector read as text, `as_column` false). Long
// fixed-width vectors are converted on the runner's threads when one is
// given.
Result<OmbraObj> decode_q_vector(std::span<const uint8_t> bytes, uint8_t type, bool as_column,
                                 const ParallelRunner* runner = nullptr);

// One table column: always a series on success. A large symbol column is
// read on the runner's threads when one is given.
Result<frame::Series> decode_q_nested(std::span<const uint8_t> bytes, uint8_t type,
                                      const ParallelRunner* runner = nullptr);

// "truncated q object" refusal for bytes [start, end) of a body of `size`.
BrumoErr q_truncated(uint64_t start, uint64_t end, uint64_t size);

}  // namespace brumo::wire
