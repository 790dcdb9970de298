/*
 * Expands a 64-bit seed into generator state and turns the generator's outputs into bounded
 * integers, floats, booleans and positions. The draw functions advance the `Xoshiro256` passed by
 * reference, so the order and number of calls decide what later draws return. The integer draws
 * may use up several outputs through rejection, while a float or a boolean takes exactly one.
 * Position sampling is built on the integer draws and picks their width by the length.
 */
#include "builtins/math/rand_draws.h"

#include <cmath>
#include <cstring>
#include <unordered_map>
#include <utility>

namespace brumo {
namespace {

// `k` must lie in 1 .. 63, as a shift by 64 is undefined; the calls here use 23 and 45.
uint64_t rotl(uint64_t x, int k) { return (x << k) | (x >> (64 - k)); }

}  // namespace

Xoshiro256 Xoshiro256::from_seed(uint64_t seed) {
  Xoshiro256 g{};
  // The mixing steps are one-to-one and start from four different values, so at most one word can
  // be zero. The generator thus never begins in the all-zero state, which it could not leave.
  for (uint64_t k = 1; k <= 4; ++k) {
    uint64_t z = seed + k * 0x9e3779b97f4a7c15ULL;
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
    g.s[k - 1] = z ^ (z >> 31);
  }
  return g;
}

uint64_t Xoshiro256::next() {
  // Taken from the state before the update below changes it.
  const uint64_t result = rotl(s[0] + s[3], 23) + s[0];
  const uint64_t t = s[1] << 17;
  s[2] ^= s[0];
  s[3] ^= s[1];
  s[1] ^= s[2];
  s[0] ^= s[3];
  s[2] ^= t;
  s[3] = rotl(s[3], 45);
  return result;
}

uint32_t draw_u32(Xoshiro256& g, uint32_t range) {
  if (range == 0) return static_cast<uint32_t>(g.next() >> 32);
  // This is 2^32 mod `range`: for 6 it is 4, and dropping the products with a low half under 4
  // leaves each result exactly 715827882 samples.
  const uint32_t threshold = static_cast<uint32_t>((0u - range) % range);
  while (true) {
    const uint64_t x = g.next() >> 32;
    const uint64_t m = x * range;
    // The high half is the result: x = 2^31 + 1 with range 6 gives 3 * 2^32 + 6, so the low half 6
    // passes and 3 is returned.
    if (static_cast<uint32_t>(m) >= threshold) return static_cast<uint32_t>(m >> 32);
  }
}

uint64_t draw_u64(Xoshiro256& g, uint64_t range) {
  if (range == 0) return g.next();
  const uint64_t threshold = (0 - range) % range;
  while (true) {
    const unsigned __int128 m = static_cast<unsigned __int128>(g.next()) * range;
    if (static_cast<uint64_t>(m) >= threshold) return static_cast<uint64_t>(m >> 64);
  }
}

double f64_scale(double upper) {
  double scale = upper;
  while (scale * (1.0 - std::ldexp(1.0, -52)) > upper) scale = std::nextafter(scale, 0.0);
  return scale;
}

float f32_scale(float upper) {
  float scale = upper;
  while (scale * (1.0f - std::ldexp(1.0f, -23)) > upper) scale = std::nextafter(scale, 0.0f);
  return scale;
}

double draw_f64(Xoshiro256& g, double scale) {
  // The exponent 1023 with 52 random mantissa bits makes a double in [1, 2); taking off 1.0 leaves
  // a multiple of 2^-52, at most 1 - 2^-52.
  const uint64_t bits = (static_cast<uint64_t>(1023) << 52) | (g.next() >> 12);
  double u;
  std::memcpy(&u, &bits, sizeof u);
  const double unit = u - 1.0;
  // Adding 0.0 turns a negative zero into a plain one and changes no other value.
  return unit * scale + 0.0;
}

float draw_f32(Xoshiro256& g, float scale) {
  // A shift by 41 leaves 23 bits, the mantissa width of a float.
  const uint32_t bits = (static_cast<uint32_t>(127) << 23) | static_cast<uint32_t>(g.next() >> 41);
  float u;
  std::memcpy(&u, &bits, sizeof u);
  const float unit = u - 1.0f;
  return unit * scale + 0.0f;
}

std::vector<uint8_t> rand_bools(Xoshiro256& g, uint64_t n) {
  std::vector<uint8_t> out;
  out.reserve(n);
  for (uint64_t i = 0; i < n; ++i) out.push_back((g.next() >> 63) == 0 ? 1 : 0);
  return out;
}

namespace {

// One position of [0, length): 32-bit samples while the length allows.
uint64_t draw_position(Xoshiro256& g, uint64_t length) {
  // A length of exactly 2^32 is cut to 0, which `draw_u32` reads as the whole 32-bit width.
  if (length <= (static_cast<uint64_t>(1) << 32)) return draw_u32(g, static_cast<uint32_t>(length));
  return draw_u64(g, length);
}

}  // namespace

std::vector<uint64_t> rand_positions(Xoshiro256& g, uint64_t n, uint64_t length) {
  std::vector<uint64_t> out;
  out.reserve(n);
  for (uint64_t i = 0; i < n; ++i) out.push_back(draw_position(g, length));
  return out;
}

std::vector<uint64_t> distinct_positions(Xoshiro256& g, uint64_t k, uint64_t m) {
  std::vector<uint64_t> out;
  out.reserve(k);
  if (k == 0) return out;
  if (k > m / 4) {
    // A dense partial shuffle of all positions.
    std::vector<uint64_t> all(m);
    for (uint64_t i = 0; i < m; ++i) all[i] = i;
    for (uint64_t i = 0; i < k; ++i) {
      // Drawing from the m - i positions not yet fixed keeps j at or above i; k <= m keeps that
      // count above zero.
      uint64_t j = i + draw_position(g, m - i);
      std::swap(all[i], all[j]);
      out.push_back(all[i]);
    }
    return out;
  }
  // The same shuffle over a sparse view: only moved positions are stored.
  std::unordered_map<uint64_t, uint64_t> moved;
  // Each round stores at most one entry, so this reserve covers the whole loop.
  moved.reserve(2 * k);
  auto at = [&](uint64_t i) {
    auto it = moved.find(i);
    return it == moved.end() ? i : it->second;
  };
  for (uint64_t i = 0; i < k; ++i) {
    uint64_t j = i + draw_position(g, m - i);
    uint64_t vi = at(i), vj = at(j);
    // Slot i is never read again, so only slot j is stored. With m = 100, drawing j = 7 first
    // yields 7 and stores 0 there; drawing j = 7 again at i = 1 then yields 0.
    moved[j] = vi;
    out.push_back(vj);
  }
  return out;
}

}  // namespace brumo
