// The bytes of one received message body. Unlike a vector it is never
// zero-filled: every byte is written by the read that fills it, and large
// bodies grow in place (the allocator remaps pages instead of copying).
#pragma once

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <span>

namespace brumo::wire {

class PayloadBuffer {
 public:
  PayloadBuffer() = default;

  // Grows to n bytes, keeping the first size() of them; false when no
  // memory is left (the buffer is then unchanged).
  bool grow_to(uint64_t n) {
    if (n <= size_) return true;
    if (n > SIZE_MAX) return false;
    void* grown = std::realloc(data_.get(), static_cast<size_t>(n));
    if (grown == nullptr) return false;
    (void)data_.release();
    data_.reset(static_cast<uint8_t*>(grown));
    size_ = n;
    return true;
  }

  uint8_t* data() { return data_.get(); }
  const uint8_t* data() const { return data_.get(); }
  uint64_t size() const { return size_; }
  operator std::span<const uint8_t>() const { return {data_.get(), static_cast<size_t>(size_)}; }

 private:
  struct Free {
    void operator()(uint8_t* p) const { std::free(p); }
  };
  std::unique_ptr<uint8_t, Free> data_;
  uint64_t size_ = 0;
};

}  // namespace brumo::wire
