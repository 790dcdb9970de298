// The boundary where Arrow's Status and Result become our BrumoErr: no
// Arrow error type travels above the frame layer.
#pragma once

#include <arrow/result.h>
#include <arrow/status.h>

#include <utility>

#include "base/brumo_err.h"
#include "base/result.h"

namespace brumo::frame {

// Arrow's message as a plain Err.
BrumoErr from_arrow(const arrow::Status& status);

inline Status to_status(const arrow::Status& status) {
  if (status.ok()) return Status();
  return from_arrow(status);
}

template <typename T>
Result<T> to_result(arrow::Result<T>&& result) {
  if (!result.ok()) return from_arrow(result.status());
  return std::move(result).ValueUnsafe();
}

}  // namespace brumo::frame

// Inside a function returning a brumo Result: returns an Arrow status as
// BrumoErr when it failed.
#define FRAME_RETURN_NOT_OK(expr)                                   \
  do {                                                              \
    ::arrow::Status frame_status_ = (expr);                         \
    if (!frame_status_.ok()) return ::brumo::frame::from_arrow(frame_status_); \
  } while (0)

#define FRAME_ASSIGN_OR_RETURN_IMPL(tmp, lhs, expr)                          \
  auto tmp = (expr);                                                         \
  if (!tmp.ok()) return ::brumo::frame::from_arrow(tmp.status());            \
  lhs = std::move(tmp).ValueUnsafe()

// `FRAME_ASSIGN_OR_RETURN(auto x, arrow_call());` binds x or returns the
// Arrow error as BrumoErr.
#define FRAME_ASSIGN_OR_RETURN(lhs, expr) \
  FRAME_ASSIGN_OR_RETURN_IMPL(BRUMO_CONCAT(frame_result_, __LINE__), lhs, expr)
