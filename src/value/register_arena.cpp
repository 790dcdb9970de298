#include "value/register_arena.h"

#include <algorithm>

namespace brumo {

RegisterArena& RegisterArena::current() {
  thread_local RegisterArena arena;
  return arena;
}

RegisterArena::~RegisterArena() {
  // A thread ending (or the process exiting) inside a call leaves blocks
  // in use whose frames are never unwound: their values are left as they
  // are rather than freed under them.
  if (current_ == 0 && top_ == base_) return;
  for (Chunk& c : chunks_) {
    c.values.release();
    c.set.release();
  }
}

void RegisterArena::next_chunk(uint32_t count) {
  size_t next = 0;
  if (!chunks_.empty()) {
    chunks_[current_].used = chunks_[current_].size - room_;
    next = current_ + 1;
  }
  // Chunks past the current one hold no value in use: one too small for
  // this block is replaced by a larger one.
  if (next == chunks_.size() || chunks_[next].size < count) {
    const uint32_t last = chunks_.empty() ? 0 : chunks_.back().size;
    const uint32_t size = std::max({kFirstChunk, count, last * 2});
    Chunk chunk;
    chunk.values = std::make_unique<OmbraObj[]>(size);
    chunk.set = std::make_unique<uint8_t[]>(size);  // zeroed: every slot unset
    chunk.size = size;
    if (next == chunks_.size())
      chunks_.push_back(std::move(chunk));
    else
      chunks_[next] = std::move(chunk);
  }
  current_ = next;
  Chunk& c = chunks_[current_];
  c.used = 0;
  base_ = top_ = c.values.get();
  set_top_ = c.set.get();
  room_ = c.size;
}

void RegisterArena::previous_chunk() {
  chunks_[current_].used = 0;
  --current_;
  Chunk& c = chunks_[current_];
  base_ = c.values.get();
  top_ = base_ + c.used;
  set_top_ = c.set.get() + c.used;
  room_ = c.size - c.used;
}

}  // namespace brumo
