// Helpers of the arithmetic operators: wrapping 64-bit integer arithmetic
// without undefined behaviour, the result kind of two integer-like atoms,
// and the series step shared by the operators.
#pragma once

#include <cstdint>

#include "builtins/operators/op_support.h"
#include "builtins/operators/wrapping.h"
#include "frame/kernels/series_ops.h"

namespace brumo::ops {

// Low 64 bits of a widened count.
inline int64_t wrap128(__int128 v) { return static_cast<int64_t>(static_cast<unsigned __int128>(v)); }

// Of two integer-like atoms, the one whose kind the result takes (the
// lower type code, i.e. the later kind).
inline const OmbraObj& wider(const OmbraObj& a, const OmbraObj& b) { return a.kind() >= b.kind() ? a : b; }

// A float truncated toward zero into 64 bits, saturating; NaN gives 0.
int64_t saturate_i64(double x);

// The element-wise series operation of `left` and `right` (each a series
// or an atom that becomes a one-element series).
Result<OmbraObj> series_arith_step(const BinaryOpRecord& rec, frame::ArithOp op);
// The same on operands prepared from the record's own (floats for true
// division); a refused pair still names the record's operands.
Result<OmbraObj> series_arith_step(const BinaryOpRecord& rec, frame::ArithOp op, const OmbraObj& left,
                                   const OmbraObj& right);

// The key merge of two dictionaries: shared keys combined by f, keys of
// one side copied.
Result<OmbraObj> merge_copying(const Dict& left, const Dict& right, BinaryFn f);

// Negation, as `-` applies it to values of keys only its right dictionary
// holds.
Result<OmbraObj> negate(const OmbraObj& value);

}  // namespace brumo::ops
