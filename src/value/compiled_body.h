// The place a user function keeps the evaluator's compiled form of its
// body. The form is made on the function's first call and never changed
// afterwards; threads calling the same function share it. The value layer
// knows it only as an object it owns and frees.
#pragma once

#include <atomic>
#include <memory>

namespace brumo {

class CompiledBody {
 public:
  virtual ~CompiledBody() = default;
};

class CompiledBodySlot {
 public:
  CompiledBodySlot() = default;
  // A copy of a function starts without: the form is made again if the
  // copy is called.
  CompiledBodySlot(const CompiledBodySlot&) {}
  CompiledBodySlot& operator=(const CompiledBodySlot&) { return *this; }
  ~CompiledBodySlot() { delete body_.load(std::memory_order_acquire); }

  const CompiledBody* get() const { return body_.load(std::memory_order_acquire); }

  // Keeps body unless another thread kept one first; the one kept.
  const CompiledBody* install(std::unique_ptr<const CompiledBody> body) const {
    const CompiledBody* expected = nullptr;
    if (body_.compare_exchange_strong(expected, body.get(), std::memory_order_acq_rel)) return body.release();
    return expected;
  }

 private:
  mutable std::atomic<const CompiledBody*> body_{nullptr};
};

}  // namespace brumo
