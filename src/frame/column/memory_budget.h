// The memory a result may take. Operators that know the size of their
// result before building it (generators, repeats, draws) ask here first, so
// that one expression cannot drive the machine out of memory: a result
// larger than the memory that can be had is refused with an error instead.
#pragma once

#include <cstdint>
#include <new>
#include <optional>

#include "base/result.h"

namespace brumo::frame {

// Results below this size are never refused: the check reads the
// operating system's figures, which costs more than building them.
inline constexpr uint64_t kUncheckedResultBytes = uint64_t{16} << 20;

// Err "Not enough memory for the result" when `bytes` exceed the physical
// memory available now (and the room left under the process's control
// group), or would carry the process past the memory limit of an engine in
// it.
Status check_result_bytes(uint64_t bytes);

// count * item_bytes, checked as above (an overflowing product is refused).
Status check_result_items(uint64_t count, uint64_t item_bytes);

// The tightest memory limit of the engines in this process, in MiB; 0 for
// none. Engines with a memory watchdog register theirs.
void register_memory_limit_mib(double limit_mib);
double memory_limit_mib();

// Err "Not enough memory for the result": the one error of a result too
// large for memory.
BrumoErr not_enough_memory();

// make(), running out of memory (std::bad_alloc) while it builds its result
// becoming not_enough_memory(): an error of the call, never an abort of the
// process.
template <typename Make>
auto out_of_memory_as_error(Make&& make) -> decltype(make()) {
  try {
    return make();
  } catch (const std::bad_alloc&) {
    return not_enough_memory();
  }
}

// The resident memory of a process, from /proc; nothing when it is gone.
std::optional<uint64_t> resident_bytes_of(uint32_t pid);

}  // namespace brumo::frame
