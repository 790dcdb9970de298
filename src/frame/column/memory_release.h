// Memory the allocators keep for reuse, given back to the operating system.
// Freed memory stays in the process (Arrow's pool keeps its pages, the C
// allocator its arenas) so that the next allocation is cheap; after a large
// working set has gone for good, as at the end of a day, that memory is
// only resident for nothing. Costly to do per request: call it where a
// day's data is let go.
#pragma once

namespace brumo::frame {

void release_unused_memory();

}  // namespace brumo::frame
