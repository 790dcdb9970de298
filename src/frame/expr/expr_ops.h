// The operator and function names that the language's operators put into
// expression trees, shared with whatever evaluates those trees.
#pragma once

namespace brumo::frame::expr_ops {

// Binary operators (ExprKind::Binary names).
inline constexpr const char* kEq = "==";
inline constexpr const char* kEqMissing = "==v";  // null-aware: two nulls equal
inline constexpr const char* kNotEq = "!=";
inline constexpr const char* kLt = "<";
inline constexpr const char* kGt = ">";
inline constexpr const char* kLtEq = "<=";
inline constexpr const char* kGtEq = ">=";
inline constexpr const char* kAdd = "+";
inline constexpr const char* kSub = "-";
inline constexpr const char* kMul = "*";
inline constexpr const char* kTrueDiv = "/";
inline constexpr const char* kFloorDiv = "floor_div";
inline constexpr const char* kRemainder = "%";  // floored, as `mod` gives it

// Unary operators (ExprKind::Unary names).
inline constexpr const char* kNot = "not";

// Functions (ExprKind::Function names).
inline constexpr const char* kMaxHorizontal = "max_horizontal";
inline constexpr const char* kMinHorizontal = "min_horizontal";
inline constexpr const char* kFillNull = "fill_null";      // (input, fill value)
inline constexpr const char* kConcatList = "concat_list";  // (left, right)
inline constexpr const char* kSlice = "slice";             // (input, offset literal, length literal)

}  // namespace brumo::frame::expr_ops

namespace brumo::frame::expr_ops {

// Boolean connectives of predicates (three-valued: null and false is false).
inline constexpr const char* kAnd = "and";
inline constexpr const char* kOr = "or";

}  // namespace brumo::frame::expr_ops
