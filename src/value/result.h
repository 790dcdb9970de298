// Result<T>: the value of a fallible engine operation, either a T or the
// BrumoErr that stopped it. The engine never throws; errors travel up as
// values until the binding or a connection handler reports them.
#pragma once

#include <type_traits>
#include <utility>
#include <variant>

#include "value/brumo_err.h"

namespace brumo {

template <typename T>
class [[nodiscard]] Result {
 public:
  Result(const T& value) : state_(std::in_place_index<0>, value) {}
  Result(T&& value) : state_(std::in_place_index<0>, std::move(value)) {}
  Result(const BrumoErr& err) : state_(std::in_place_index<1>, err) {}
  Result(BrumoErr&& err) : state_(std::in_place_index<1>, std::move(err)) {}
  // Lets `return some_derived_or_convertible;` work for payloads such as
  // OmbraObj built from an atom helper.
  template <typename U,
            typename = std::enable_if_t<std::is_constructible_v<T, U&&> &&
                                        !std::is_same_v<std::decay_t<U>, T> &&
                                        !std::is_same_v<std::decay_t<U>, BrumoErr> &&
                                        !std::is_same_v<std::decay_t<U>, Result>>>
  Result(U&& value) : state_(std::in_place_index<0>, T(std::forward<U>(value))) {}

  bool ok() const { return state_.index() == 0; }
  explicit operator bool() const { return ok(); }

  T& value() & { return std::get<0>(state_); }
  const T& value() const& { return std::get<0>(state_); }
  T&& value() && { return std::get<0>(std::move(state_)); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }
  T&& operator*() && { return std::move(*this).value(); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }

  const BrumoErr& error() const& { return std::get<1>(state_); }
  BrumoErr&& error() && { return std::get<1>(std::move(state_)); }

  T value_or(T fallback) const& { return ok() ? value() : std::move(fallback); }

 private:
  std::variant<T, BrumoErr> state_;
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
