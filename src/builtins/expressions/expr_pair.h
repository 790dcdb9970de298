// Two arguments as column expressions: when either argument of a built-in
// is an expression, both are taken over as expressions (first to last; the
// first conversion error is returned) and the built-in returns an
// expression instead of a value.
#pragma once

#include <optional>
#include <utility>

#include "base/result.h"
#include "frame/expr/expr.h"
#include "value/ombra_obj.h"

namespace brumo {

using ExprPair = std::pair<frame::Expr, frame::Expr>;

// Both values as expressions when either is one; none otherwise.
inline Result<std::optional<ExprPair>> expr_pair(const OmbraObj& first, const OmbraObj& second) {
  if (!first.is(Kind::Expr) && !second.is(Kind::Expr)) return std::optional<ExprPair>();
  BRUMO_ASSIGN_OR_RETURN(auto a, first.to_lit_expr());
  BRUMO_ASSIGN_OR_RETURN(auto b, second.to_lit_expr());
  return std::optional<ExprPair>(ExprPair(std::move(a), std::move(b)));
}

}  // namespace brumo
