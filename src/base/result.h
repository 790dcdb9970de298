// Result<T>: the value of a fallible engine operation, either a T or the
// BrumoErr that stopped it. The engine never throws; errors travel up as
// values until the binding or a connection handler reports them.
#pragma once

#include <new>
#include <type_traits>
#include <utility>
#include <variant>

#include "base/brumo_err.h"

namespace brumo {

template <typename T>
class [[nodiscard]] Result {
 public:
  Result(const T& value) : ok_(true) { ::new (&value_) T(value); }
  Result(T&& value) : ok_(true) { ::new (&value_) T(std::move(value)); }
  Result(const BrumoErr& err) : ok_(false) { ::new (&err_) BrumoErr(err); }
  Result(BrumoErr&& err) : ok_(false) { ::new (&err_) BrumoErr(std::move(err)); }
  // Lets `return some_derived_or_convertible;` work for payloads such as
  // OmbraObj built from an atom helper.
  template <typename U,
            typename = std::enable_if_t<std::is_constructible_v<T, U&&> &&
                                        !std::is_same_v<std::decay_t<U>, T> &&
                                        !std::is_same_v<std::decay_t<U>, BrumoErr> &&
                                        !std::is_same_v<std::decay_t<U>, Result>>>
  Result(U&& value) : ok_(true) {
    ::new (&value_) T(std::forward<U>(value));
  }

  // A hand-rolled tagged union rather than std::variant: the one branch on
  // ok_ inlines, where the variant's copy/move/destroy go through jump
  // tables on every return of a value.
  Result(const Result& other) requires std::is_copy_constructible_v<T> : ok_(other.ok_) {
    if (ok_)
      ::new (&value_) T(other.value_);
    else
      ::new (&err_) BrumoErr(other.err_);
  }
  Result(Result&& other) noexcept(std::is_nothrow_move_constructible_v<T>) : ok_(other.ok_) {
    if (ok_)
      ::new (&value_) T(std::move(other.value_));
    else
      ::new (&err_) BrumoErr(std::move(other.err_));
  }
  // Same side: the member's own assignment. Switching sides: an error
  // holds no Result, so only the value side can contain `other`; the error
  // is taken out before our value goes.
  Result& operator=(const Result& other) requires std::is_copy_assignable_v<T> {
    if (ok_ && other.ok_) {
      value_ = other.value_;
    } else if (!ok_ && !other.ok_) {
      err_ = other.err_;
    } else if (other.ok_) {
      err_.~BrumoErr();
      ::new (&value_) T(other.value_);
      ok_ = true;
    } else {
      BrumoErr err(other.err_);
      value_.~T();
      ::new (&err_) BrumoErr(std::move(err));
      ok_ = false;
    }
    return *this;
  }
  Result& operator=(Result&& other) noexcept(std::is_nothrow_move_assignable_v<T>)
    requires std::is_move_assignable_v<T> {
    if (ok_ && other.ok_) {
      value_ = std::move(other.value_);
    } else if (!ok_ && !other.ok_) {
      err_ = std::move(other.err_);
    } else if (other.ok_) {
      err_.~BrumoErr();
      ::new (&value_) T(std::move(other.value_));
      ok_ = true;
    } else {
      BrumoErr err(std::move(other.err_));
      value_.~T();
      ::new (&err_) BrumoErr(std::move(err));
      ok_ = false;
    }
    return *this;
  }
  ~Result() { reset(); }

  bool ok() const { return ok_; }
  explicit operator bool() const { return ok(); }

  T& value() & { return checked_value(); }
  const T& value() const& { return checked_value(); }
  T&& value() && { return std::move(checked_value()); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }
  T&& operator*() && { return std::move(*this).value(); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }

  const BrumoErr& error() const& { return checked_error(); }
  BrumoErr&& error() && { return std::move(checked_error()); }

  T value_or(T fallback) const& { return ok() ? value() : std::move(fallback); }

 private:
  void reset() {
    if (ok_)
      value_.~T();
    else
      err_.~BrumoErr();
  }
  // Reading the wrong side is a programming error; like std::get it throws
  // rather than reading the other member.
  T& checked_value() const {
    if (!ok_) [[unlikely]] throw std::bad_variant_access();
    return const_cast<T&>(value_);
  }
  BrumoErr& checked_error() const {
    if (ok_) [[unlikely]] throw std::bad_variant_access();
    return const_cast<BrumoErr&>(err_);
  }

  union {
    T value_;
    BrumoErr err_;
  };
  bool ok_;
};

// Success or an error, for operations that produce nothing.
template <>
class [[nodiscard]] Result<void> {
 public:
  Result() = default;
  Result(const BrumoErr& err) : err_(err), failed_(true) {}
  Result(BrumoErr&& err) : err_(std::move(err)), failed_(true) {}

  bool ok() const { return !failed_; }
  explicit operator bool() const { return ok(); }
  const BrumoErr& error() const& { return err_; }
  BrumoErr&& error() && { return std::move(err_); }

 private:
  BrumoErr err_;
  bool failed_ = false;
};

using Status = Result<void>;

}  // namespace brumo

#define BRUMO_CONCAT_INNER(a, b) a##b
#define BRUMO_CONCAT(a, b) BRUMO_CONCAT_INNER(a, b)

// Returns the error of a Result<void>/Result<T> expression from the
// enclosing function, which must itself return a Result.
#define BRUMO_TRY(expr)                                      \
  do {                                                       \
    auto&& brumo_try_result_ = (expr);                       \
    if (!brumo_try_result_.ok())                             \
      return std::move(brumo_try_result_).error();           \
  } while (0)

#define BRUMO_ASSIGN_OR_RETURN_IMPL(tmp, lhs, expr) \
  auto tmp = (expr);                                \
  if (!tmp.ok()) return std::move(tmp).error();     \
  lhs = std::move(tmp).value()

// `BRUMO_ASSIGN_OR_RETURN(auto x, f());` binds x or returns f()'s error.
#define BRUMO_ASSIGN_OR_RETURN(lhs, expr) \
  BRUMO_ASSIGN_OR_RETURN_IMPL(BRUMO_CONCAT(brumo_result_, __LINE__), lhs, expr)
