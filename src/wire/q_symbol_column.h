// A q symbol vector read as a symbol column: the bytes are cut into pieces
// at symbol boundaries and each piece is scanned on its own thread, writing
// its rows' codes in place. Texts already in the shared category set take
// their codes at once; new ones are added to it in the order they first
// appear, and only then do their rows get their codes.
#pragma once

#include <arrow/type_fwd.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <span>

#include "base/result.h"
#include "wire/q_decoder.h"

namespace brumo::wire {

// The symbols of `items`, which must hold exactly n NUL-ended texts, read
// in pieces on the runner's threads (in one piece without a runner); nullopt
// when the vector is too small for this to pay or its bytes are not exactly
// n symbols (the sequential reader then gives the precise error).
std::optional<Result<std::shared_ptr<arrow::Array>>> decode_symbol_column(std::span<const uint8_t> items, uint64_t n,
                                                                         const ParallelRunner* runner);

}  // namespace brumo::wire
