// BRUMO_DCHECK(condition): an invariant the code relies on and does not
// test on its own, stated where it is relied on. The checked build (the
// sanitizer build, which defines BRUMO_DCHECKS) stops the process with the
// condition and its place when it does not hold; release builds compile
// it out, condition and all, so it costs nothing on a hot path.
#pragma once

namespace brumo {

// Reports the failed condition on standard error and aborts.
[[noreturn]] void dcheck_failed(const char* condition, const char* file, int line);

}  // namespace brumo

#if defined(BRUMO_DCHECKS)
#define BRUMO_DCHECK(condition) \
  ((condition) ? static_cast<void>(0) : ::brumo::dcheck_failed(#condition, __FILE__, __LINE__))
#else
// Not evaluated; the names it reads still count as used.
#define BRUMO_DCHECK(condition) static_cast<void>(sizeof(!(condition)))
#endif
