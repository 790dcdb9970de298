// Whole-vector passes over received items that the compiler does not
// vectorise on its own at our optimisation level: looking for nulls (and
// infinities) and shifting timestamps to the Unix epoch. Four or eight
// items at a time where the processor has AVX2, one at a time elsewhere;
// both give the same answers.
#pragma once

#include <cstddef>
#include <cstdint>

namespace brumo::wire {

// Whether any of the n 64-bit items at p equals a, b or c.
bool any_i64_among(const uint8_t* p, size_t n, int64_t a, int64_t b, int64_t c);
// Whether any of the n 32-bit items at p equals a, b or c.
bool any_i32_among(const uint8_t* p, size_t n, int32_t a, int32_t b, int32_t c);
// Whether any of the n doubles (floats) at p is a NaN.
bool any_nan_f64(const uint8_t* p, size_t n);
bool any_nan_f32(const uint8_t* p, size_t n);
// Adds k (> 0) to each of the n 64-bit items at p, saturating at INT64_MAX.
void add_sat_i64(uint8_t* p, size_t n, int64_t k);

}  // namespace brumo::wire
