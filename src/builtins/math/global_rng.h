// GLOBAL_RNG: the process-wide xoshiro256++ generator that seeds every
// random operation of the language, behind a lock held for one step.
#pragma once

#include <cstdint>

namespace brumo {

// The next 64-bit output, advancing the shared state.
uint64_t rng_next_u64();
// Replaces the whole state with the SplitMix64 expansion of the seed.
void rng_seed(uint64_t seed);

}  // namespace brumo
