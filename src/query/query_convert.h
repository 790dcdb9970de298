// Small conversions shared by query planning and its neighbours: limits
// and partition bounds as integers, and the two wrappings of errors that
// the dataframe layer reports.
#pragma once

#include <cstdint>

#include "base/brumo_err.h"
#include "base/result.h"
#include "value/ombra_obj.h"

namespace brumo {

// Integer-like atoms by their stored number (booleans and u8 zero-extended,
// i16, i32 and dates sign-extended, temporal atoms as stored); anything
// else MismatchedTypeErr("i64", type name).
Result<int64_t> query_to_i64(const OmbraObj& value);

// A dataframe-layer failure passed on with its own text, as Err or EvalErr.
BrumoErr df_error_to_err(const BrumoErr& engine_error);
BrumoErr df_error_to_eval_err(const BrumoErr& engine_error);

}  // namespace brumo
