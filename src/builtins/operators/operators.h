// The operators of the language as functions of their operands. The
// built-in table wraps each as a native callback; operators built on
// others (the derived comparisons, find, the element-wise routines) call
// these directly.
#pragma once

#include "base/result.h"
#include "value/ombra_obj.h"

namespace brumo::ops {

// Comparisons.
Result<OmbraObj> eq(const OmbraObj& p1, const OmbraObj& p2);
Result<OmbraObj> lt(const OmbraObj& p1, const OmbraObj& p2);
Result<OmbraObj> gt(const OmbraObj& p1, const OmbraObj& p2);
Result<OmbraObj> not_eq_(const OmbraObj& p1, const OmbraObj& p2);
Result<OmbraObj> lt_eq(const OmbraObj& p1, const OmbraObj& p2);
Result<OmbraObj> gt_eq(const OmbraObj& p1, const OmbraObj& p2);
// Deep equality of whole values; an Expr operand builds an expression.
Result<OmbraObj> match(const OmbraObj& p1, const OmbraObj& p2);
// The plain value of match for two non-expression values.
bool matches(const OmbraObj& p1, const OmbraObj& p2);
Result<OmbraObj> logical_not(const OmbraObj& value);

// Arithmetic.
Result<OmbraObj> add(const OmbraObj& p1, const OmbraObj& p2);
Result<OmbraObj> sub(const OmbraObj& p1, const OmbraObj& p2);
Result<OmbraObj> mul(const OmbraObj& p1, const OmbraObj& p2);
Result<OmbraObj> true_div(const OmbraObj& p1, const OmbraObj& p2);
Result<OmbraObj> int_div(const OmbraObj& p1, const OmbraObj& p2);
Result<OmbraObj> max_of(const OmbraObj& p1, const OmbraObj& p2);
Result<OmbraObj> min_of(const OmbraObj& p1, const OmbraObj& p2);

// Cast and the collection operators.
Result<OmbraObj> cast(const OmbraObj& type_name, const OmbraObj& value);
Result<OmbraObj> make_dict(const OmbraObj& keys, const OmbraObj& values);
Result<OmbraObj> rand_find(const OmbraObj& left, const OmbraObj& right);
Result<OmbraObj> deep_index(const OmbraObj& collection, const OmbraObj& indices);
Result<OmbraObj> take(const OmbraObj& left, const OmbraObj& right);
Result<OmbraObj> fill(const OmbraObj& value, const OmbraObj& collection);
Result<OmbraObj> drop(const OmbraObj& left, const OmbraObj& right);
Result<OmbraObj> concat(const OmbraObj& left, const OmbraObj& right);

}  // namespace brumo::ops
