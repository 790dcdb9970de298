// The draw generator of one random operation and the kernels that turn its
// outputs into booleans, integers, floats and positions.
#pragma once

#include <cstdint>
#include <vector>

namespace brumo {

// xoshiro256++, seeded by the SplitMix64 expansion of a 64-bit seed.
struct Xoshiro256 {
  uint64_t s[4];

  static Xoshiro256 from_seed(uint64_t seed);
  uint64_t next();
};

// Uniform integers in [0, range) from the high 32 bits of an output, with
// rejection of the biased low products; range 1 .. 2^32 - 1, or 0 for the
// whole 32-bit width.
uint32_t draw_u32(Xoshiro256& g, uint32_t range);
// The same from a whole output by a 128-bit product; range 0 is the whole
// 64-bit width.
uint64_t draw_u64(Xoshiro256& g, uint64_t range);
// Uniform floats in [0, upper) for a finite upper above 0.
double draw_f64(Xoshiro256& g, double scale);
float draw_f32(Xoshiro256& g, float scale);
double f64_scale(double upper);
float f32_scale(float upper);

std::vector<uint8_t> rand_bools(Xoshiro256& g, uint64_t n);
// n positions uniform in [0, length), length >= 1.
std::vector<uint64_t> rand_positions(Xoshiro256& g, uint64_t n, uint64_t length);
// k distinct positions of [0, m) in random order (k <= m); memory in
// proportion to k when k is small against m.
std::vector<uint64_t> distinct_positions(Xoshiro256& g, uint64_t k, uint64_t m);

}  // namespace brumo
