// The place a user function keeps the evaluator's compiled form of its
// body. The form is made on the function's first call and never changed
// afterwards; threads calling the same function share it, and so do
// copies of the function (its projections among them), which share its
// body. The value layer knows it only as an object it owns and frees.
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
  CompiledBodySlot() : shared_(std::make_shared<Shared>()) {}
  CompiledBodySlot(const CompiledBodySlot& other) = default;
  CompiledBodySlot& operator=(const CompiledBodySlot& other) = default;

  const CompiledBody* get() const { return shared_->body.load(std::memory_order_acquire); }

  // Keeps body unless another thread kept one first; the one kept.
  const CompiledBody* install(std::unique_ptr<const CompiledBody> body) const {
    const CompiledBody* expected = nullptr;
    if (shared_->body.compare_exchange_strong(expected, body.get(), std::memory_order_acq_rel)) return body.release();
    return expected;
  }

 private:
  struct Shared {
    std::atomic<const CompiledBody*> body{nullptr};
    ~Shared() { delete body.load(std::memory_order_acquire); }
  };
  std::shared_ptr<Shared> shared_;
};

}  // namespace brumo
