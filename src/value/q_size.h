// Bytes a value takes in the q IPC object encoding. The encoder reserves
// this much before writing, and the kinds refused here are the kinds that
// cannot be sent to a q peer at all.
#pragma once

#include <cstdint>

#include "base/result.h"
#include "frame/column/series.h"
#include "value/ombra_obj.h"

namespace brumo {

// NotAbleToSerializeErr for expressions, matrices, plans, functions and the
// other kinds q has no form for; the first refusal inside a list,
// dictionary or table is the result.
Result<uint64_t> q_size(const OmbraObj& value);

// NotSupportedSeriesTypeErr for element types q has no vector of; Err "Only
// support 16 fixed size binary as guid" for binary series whose non-null
// elements are not all 16 bytes long.
Result<uint64_t> series_q_size(const frame::Series& series);

}  // namespace brumo
