/*
 * Gives the arithmetic operators their shared steps: float to integer saturation, element-wise
 * series arithmetic, dictionary merging and negation. A series step turns both operands into
 * series before the kernel runs, and errors are built from the operator's record. Negation picks
 * its result kind from the operand's kind and calls itself for the items of lists and
 * dictionaries, so nested values follow the same rules.
 */
#include "builtins/operators/arith_support.h"

#include <arrow/api.h>
#include <arrow/compute/api.h>

#include <cmath>
#include <limits>

#include "builtins/collections/item_maps.h"
#include "frame/column/arrow_status.h"
#include "frame/column/compute.h"
#include "frame/expr/expr.h"

namespace brumo::ops {

int64_t saturate_i64(double x) {
  if (std::isnan(x)) return 0;
  // The literal rounds to 2^63 as a double, so this test also catches 2^63 itself, which int64_t
  // cannot hold. The cast below then sees only values in range, since casting one outside is
  // undefined behaviour.
  if (x >= 9223372036854775807.0) return std::numeric_limits<int64_t>::max();
  if (x <= -9223372036854775808.0) return std::numeric_limits<int64_t>::min();
  return static_cast<int64_t>(x);
}

Result<OmbraObj> series_arith_step(const BinaryOpRecord& rec, frame::ArithOp op) {
  return series_arith_step(rec, op, rec.left, rec.right);
}

Result<OmbraObj> series_arith_step(const BinaryOpRecord& rec, frame::ArithOp op, const OmbraObj& left,
                                   const OmbraObj& right) {
  auto l = left.to_series();
  if (!l.ok()) return binary_op_err_over(rec, l.error());
  auto r = right.to_series();
  if (!r.ok()) return binary_op_err_over(rec, r.error());
  auto out = frame::series_arith(*l, *r, op);
  if (!out.ok()) return series_op_err(rec, out.error());
  return OmbraObj::series(std::move(*out));
}

Result<OmbraObj> merge_copying(const Dict& left, const Dict& right, BinaryFn f) {
  return merge_dict_entries(left, right, f, &keep_entry, &keep_entry);
}

Result<OmbraObj> negate(const OmbraObj& value) {
  switch (value.kind()) {
    case Kind::Boolean:
    // These kinds widen to 64 bits because a U8 cannot hold a negative result: 200 gives the i64
    // -200.
    case Kind::U8: return OmbraObj::i64(-*expect_i64(value));
    // Subtracting as unsigned makes the minimum wrap to itself instead of overflowing: -32768
    // gives 32768 as uint16_t, whose low 16 bits read back as -32768.
    case Kind::I16: return OmbraObj::i16(static_cast<int16_t>(0u - static_cast<uint16_t>(value.get<Kind::I16>())));
    case Kind::I32: return OmbraObj::i32(static_cast<int32_t>(0u - static_cast<uint32_t>(value.get<Kind::I32>())));
    case Kind::I64: return OmbraObj::i64(wrap_sub(0, value.get<Kind::I64>()));
    // A negated time of day is a span, so the result kind is a duration.
    case Kind::Time:
    case Kind::Duration: return OmbraObj::duration(wrap_sub(0, *expect_i64(value)));
    case Kind::F32: return OmbraObj::f32(-value.get<Kind::F32>());
    case Kind::F64: return OmbraObj::f64(-value.get<Kind::F64>());
    case Kind::Null: return OmbraObj::null();
    case Kind::Expr: return OmbraObj::expr(frame::unary("neg", value.get<Kind::Expr>()));
    case Kind::Series: {
      const auto& s = value.get<Kind::Series>();
      BRUMO_TRY(frame::ensure_compute());
      auto out = arrow::compute::CallFunction("negate", {arrow::Datum(s.data())});
      if (!out.ok()) return BrumoErr::UnsupportedUnaryOpErr("neg", type_name(value));
      return OmbraObj::series(frame::Series(s.name(), out->chunked_array()));
    }
    case Kind::MixedList: {
      BRUMO_ASSIGN_OR_RETURN(auto out, kernels::map_items(value.get<Kind::MixedList>(), negate));
      return OmbraObj::list(std::move(out));
    }
    case Kind::Dict: {
      BRUMO_ASSIGN_OR_RETURN(auto out, kernels::map_dict_values(value.get<Kind::Dict>(), negate));
      return OmbraObj::dict(std::move(out));
    }
    default: return BrumoErr::UnsupportedUnaryOpErr("neg", type_name(value));
  }
}

}  // namespace brumo::ops
