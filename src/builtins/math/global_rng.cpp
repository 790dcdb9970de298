/*
 * Keeps one generator for the whole process and takes its lock for each draw or reseed, so
 * concurrent callers never advance the same state twice or see half of a new seed.
 */
#include "builtins/math/global_rng.h"

#include <mutex>

#include "builtins/math/rand_draws.h"

namespace brumo {
namespace {

struct GlobalRng {
  std::mutex mu;
  Xoshiro256 state = Xoshiro256::from_seed(0);
};

GlobalRng& global() {
  static GlobalRng& rng = *new GlobalRng();  // never destroyed: engine threads draw to the end
  return rng;
}

}  // namespace

uint64_t rng_next_u64() {
  auto& rng = global();
  std::lock_guard lock(rng.mu);
  return rng.state.next();
}

void rng_seed(uint64_t seed) {
  auto& rng = global();
  std::lock_guard lock(rng.mu);
  rng.state = Xoshiro256::from_seed(seed);
}

}  // namespace brumo
