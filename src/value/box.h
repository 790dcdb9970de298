// Box<T>: a single-owner pointer that copies what it points to, for
// recursive trees that copy as a whole (evaluation nodes). Never null once
// constructed from a value.
#pragma once

#include <memory>
#include <utility>

namespace brumo {

template <typename T>
class Box {
 public:
  Box(T value) : p_(std::make_unique<T>(std::move(value))) {}
  Box(const Box& other) : p_(std::make_unique<T>(*other.p_)) {}
  Box(Box&&) noexcept = default;
  Box& operator=(const Box& other) {
    if (this != &other) p_ = std::make_unique<T>(*other.p_);
    return *this;
  }
  Box& operator=(Box&&) noexcept = default;

  T& operator*() { return *p_; }
  const T& operator*() const { return *p_; }
  T* operator->() { return p_.get(); }
  const T* operator->() const { return p_.get(); }
  T* get() { return p_.get(); }
  const T* get() const { return p_.get(); }

  bool operator==(const Box& other) const { return *p_ == *other.p_; }

  // Hands the owned value over, leaving the box empty (as a moved-from
  // box is); for freeing long chains without recursion.
  std::unique_ptr<T> take() { return std::move(p_); }

 private:
  std::unique_ptr<T> p_;
};

}  // namespace brumo
