// RegisterArena: the values of the calls running on one thread, one block
// per call, taken and given back in the order calls begin and end. A block
// not in use holds only Nulls, each marked unset, so a call starts with no
// work for its slots, and ends by clearing only the ones it has (a
// function's locals and its compiled form's registers). The chunks are
// kept when the calls return and handed out again to the next ones: a
// call at any depth allocates nothing once the thread has been that deep.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "value/ombra_obj.h"

namespace brumo {

class RegisterArena {
 public:
  RegisterArena() = default;
  RegisterArena(const RegisterArena&) = delete;
  RegisterArena& operator=(const RegisterArena&) = delete;
  ~RegisterArena();

  // The arena of the calling thread.
  static RegisterArena& current();

  // count slots, each Null and unset, at values and set.
  [[gnu::always_inline]] void take(uint32_t count, OmbraObj*& values, uint8_t*& set) {
    if (count > room_) [[unlikely]] next_chunk(count);
    values = top_;
    set = set_top_;
    top_ += count;
    set_top_ += count;
    room_ -= count;
  }

  // Gives back the block take gave: its values back to Null, unset. A
  // block given back out of order (one taken after it still in use) keeps
  // its room until the thread's calls all return; none is ever handed out
  // twice.
  [[gnu::always_inline]] void give_back(OmbraObj* values, uint8_t* set, uint32_t count) {
    // A value freed here may run code that takes a block of its own: this
    // one stays taken until its values are all cleared.
    for (uint32_t i = 0; i < count; ++i) {
      values[i].assign(OmbraObj::Plain{Kind::Null, 0});
      set[i] = 0;
    }
    if (values + count != top_) [[unlikely]] return;
    top_ = values;
    set_top_ = set;
    room_ += count;
    if (top_ == base_ && current_ != 0) [[unlikely]] previous_chunk();
  }

 private:
  struct Chunk {
    std::unique_ptr<OmbraObj[]> values;
    std::unique_ptr<uint8_t[]> set;
    uint32_t size = 0;
    uint32_t used = 0;  // while a later chunk is the current one
  };

  void next_chunk(uint32_t count);
  void previous_chunk();

  static constexpr uint32_t kFirstChunk = 256;

  std::vector<Chunk> chunks_;
  size_t current_ = 0;
  // The current chunk: its start, the first free slot, and how many follow.
  OmbraObj* base_ = nullptr;
  OmbraObj* top_ = nullptr;
  uint8_t* set_top_ = nullptr;
  uint32_t room_ = 0;
};

}  // namespace brumo
