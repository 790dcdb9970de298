// What take (`#`) and drop (`_`) share: the reading of their left operand
// (a count, a shape pair or key symbols), the size check of counts, and
// slices of series, tables and matrix rows.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "builtins/operators/op_support.h"

namespace brumo::ops {

// Counts that size an allocation are checked first: an impossible size is
// an error, never an abort, and so is one beyond the memory that can be had
// ("Not enough memory for the result").
Status check_count(uint64_t count, uint64_t item_bytes);

// |n| without overflow.
inline uint64_t magnitude(int64_t n) {
  return n < 0 ? static_cast<uint64_t>(0) - static_cast<uint64_t>(n) : static_cast<uint64_t>(n);
}

// The left operand's class check of `#` and `_`: an integer-like atom or
// series (type codes -5 to 5), a symbol or a symbol series.
bool take_left_class_ok(const OmbraObj& left);
// The check's error for the left operand ("bool(s) | int(s)", position 1).
BrumoErr take_left_class_err(const OmbraObj& left);

// A shape pair: an integer-like series of exactly two items; nulls are 0.
bool is_shape_pair(const OmbraObj& left);
Result<std::pair<int64_t, int64_t>> read_shape_pair(const frame::Series& series);

// Key symbols: a Symbol atom or a symbol series.
bool is_key_selection(const OmbraObj& left);
Result<std::vector<std::string>> read_keys(const OmbraObj& left);

// Slices sharing the operand's storage.
frame::Series slice_series(const frame::Series& s, int64_t offset, int64_t length);
frame::DataFrame slice_frame(const frame::DataFrame& df, int64_t offset, int64_t length);
Matrix matrix_block(const Matrix& m, size_t row0, size_t rows, size_t col0, size_t cols);

}  // namespace brumo::ops
