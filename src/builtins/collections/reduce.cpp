// `max`, `min`, `sum` and `mean`: a collection reduced to one value. They
// switch on the argument's kind directly (no parameter classes); values
// that are not collections pass through.
#include <arrow/api.h>

#include <bit>
#include <cmath>
#include <limits>

#include "builtins/collections/collection_builtins.h"
#include "builtins/math/math_builtins.h"
#include "builtins/operators/operators.h"
#include "frame/expr/expr.h"
#include "frame/kernels/collection_kernels.h"
#include "frame/kernels/series_ops.h"

namespace brumo::coll {
namespace {

// Stands for a missing result where the answer is floating: the extreme or mean of an empty
// matrix, or a series that yields no value.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

BrumoErr unsupported(const char* name, const OmbraObj& value) {
  return BrumoErr::UnsupportedUnaryOpErr(name, type_name(value));
}

// IEEE 754 total order as an unsigned key: a positive NaN above +inf, a
// negative NaN below -inf.
uint64_t total_order_key(double x) {
  const auto bits = std::bit_cast<uint64_t>(x);
  // Flipping all bits of a negative number makes a larger magnitude a smaller key, and setting the
  // top bit of a positive one lifts it above all negatives. So -1.0 becomes 0x400FFFFFFFFFFFFF and
  // 1.0 becomes 0xBFF0000000000000; -0.0 sorts just below 0.0.
  return (bits >> 63) ? ~bits : bits | (uint64_t{1} << 63);
}

OmbraObj matrix_extreme(const Matrix& m, bool largest) {
  if (m.data.empty()) return OmbraObj::f64(kNaN);
  double best = m.data[0];
  for (double x : m.data) {
    // Keys are compared because every plain comparison with NaN is false, which would make the
    // result depend on where the NaN stands. With 1, a positive NaN and 2, the maximum is NaN and
    // the minimum is 1.
    const bool better = largest ? total_order_key(x) > total_order_key(best) : total_order_key(x) < total_order_key(best);
    if (better) best = x;
  }
  return OmbraObj::f64(best);
}

// The extreme of a series as the atom of its element type.
Result<OmbraObj> series_extreme_atom(const char* name, const OmbraObj& arg, bool largest) {
  const auto& s = arg.get<Kind::Series>();
  const auto& type = *s.type();
  // This first switch decides which types may reach the kernel. A type let through here also needs
  // a case in the second switch, or its computed extreme ends as an unsupported-type error.
  switch (type.id()) {
    case arrow::Type::BOOL: {
      OmbraObj one[] = {arg};
      // The largest Boolean is true when any item is true, and the smallest is true only when all
      // are.
      return largest ? math::any_builtin(one) : math::all_builtin(one);
    }
    case arrow::Type::NA: return OmbraObj::null();
    case arrow::Type::DECIMAL128:
    case arrow::Type::DECIMAL256: {
      // The second switch has no decimal case, so a decimal series is converted to floats and sent
      // through this function again. The conversion must not give a decimal type, or the call
      // would repeat.
      BRUMO_ASSIGN_OR_RETURN(auto floats, frame::series_to_float(s));
      return series_extreme_atom(name, OmbraObj::series(std::move(floats)), largest);
    }
    case arrow::Type::UINT8: case arrow::Type::UINT16: case arrow::Type::UINT32: case arrow::Type::INT8:
    case arrow::Type::INT16: case arrow::Type::INT32: case arrow::Type::INT64: case arrow::Type::FLOAT:
    case arrow::Type::DOUBLE: case arrow::Type::DATE32: break;
    case arrow::Type::TIMESTAMP: {
      auto unit = static_cast<const arrow::TimestampType&>(type).unit();
      // Only these two units have an atom to go into: nanoseconds become a timestamp and
      // milliseconds a datetime. The raw count is handed over unscaled, so another unit would be
      // misread.
      if (unit != arrow::TimeUnit::NANO && unit != arrow::TimeUnit::MILLI) return unsupported(name, arg);
      break;
    }
    case arrow::Type::DURATION:
      if (static_cast<const arrow::DurationType&>(type).unit() != arrow::TimeUnit::NANO) return unsupported(name, arg);
      break;
    case arrow::Type::TIME64:
      if (static_cast<const arrow::Time64Type&>(type).unit() != arrow::TimeUnit::NANO) return unsupported(name, arg);
      break;
    default: return unsupported(name, arg);
  }
  BRUMO_ASSIGN_OR_RETURN(auto scalar, frame::series_extreme(s, largest));
  // An invalid scalar carries no value to read. Floating series answer NaN in their own width, and
  // the other types answer null.
  if (!scalar->is_valid) {
    if (type.id() == arrow::Type::FLOAT) return OmbraObj::f32(std::numeric_limits<float>::quiet_NaN());
    if (type.id() == arrow::Type::DOUBLE) return OmbraObj::f64(kNaN);
    return OmbraObj::null();
  }
  switch (type.id()) {
    case arrow::Type::UINT8: return OmbraObj::u8(static_cast<const arrow::UInt8Scalar&>(*scalar).value);
    // Unsigned 16-bit and 32-bit and signed 8-bit values widen to i64 without loss; the largest
    // u32, 4294967295, would not fit an i32.
    case arrow::Type::UINT16: return OmbraObj::i64(static_cast<const arrow::UInt16Scalar&>(*scalar).value);
    case arrow::Type::UINT32: return OmbraObj::i64(static_cast<const arrow::UInt32Scalar&>(*scalar).value);
    case arrow::Type::INT8: return OmbraObj::i64(static_cast<const arrow::Int8Scalar&>(*scalar).value);
    case arrow::Type::INT16: return OmbraObj::i16(static_cast<const arrow::Int16Scalar&>(*scalar).value);
    case arrow::Type::INT32: return OmbraObj::i32(static_cast<const arrow::Int32Scalar&>(*scalar).value);
    case arrow::Type::INT64: return OmbraObj::i64(static_cast<const arrow::Int64Scalar&>(*scalar).value);
    case arrow::Type::FLOAT: return OmbraObj::f32(static_cast<const arrow::FloatScalar&>(*scalar).value);
    case arrow::Type::DOUBLE: return OmbraObj::f64(static_cast<const arrow::DoubleScalar&>(*scalar).value);
    case arrow::Type::DATE32: return OmbraObj::date(static_cast<const arrow::Date32Scalar&>(*scalar).value);
    case arrow::Type::TIME64: return OmbraObj::time(static_cast<const arrow::Time64Scalar&>(*scalar).value);
    case arrow::Type::DURATION: return OmbraObj::duration(static_cast<const arrow::DurationScalar&>(*scalar).value);
    // The unit was limited to nanoseconds or milliseconds above, so whatever is not nanoseconds
    // here is milliseconds.
    case arrow::Type::TIMESTAMP: {
      const int64_t v = static_cast<const arrow::TimestampScalar&>(*scalar).value;
      return static_cast<const arrow::TimestampType&>(type).unit() == arrow::TimeUnit::NANO ? OmbraObj::timestamp(v)
                                                                                             : OmbraObj::datetime(v);
    }
    default: return unsupported(name, arg);
  }
}

Result<OmbraObj> extreme(const char* name, const OmbraObj& arg, bool largest) {
  // A single value is its own extreme, so it is returned as it is, before any kind is examined.
  // Lists and dictionaries reach the default case and are refused.
  if (arg.is_atom() || arg.is_null() || arg.is(Kind::Fn)) return arg;
  switch (arg.kind()) {
    case Kind::Expr: {
      BRUMO_ASSIGN_OR_RETURN(auto e, arg.to_lit_expr());
      return OmbraObj::expr(frame::agg(largest ? "max" : "min", std::move(e), {{"propagate_nans", false}}));
    }
    case Kind::Series: return series_extreme_atom(name, arg, largest);
    case Kind::Matrix: return matrix_extreme(arg.get<Kind::Matrix>(), largest);
    default: return unsupported(name, arg);
  }
}

bool summable_list_inner(const arrow::DataType& type) {
  // The id is tested first because field(0) exists only on nested types; reading it on a plain
  // type would go out of bounds.
  if (type.id() != arrow::Type::LIST && type.id() != arrow::Type::LARGE_LIST) return false;
  auto inner = type.field(0)->type()->id();
  return inner == arrow::Type::BOOL || arrow::is_integer(inner) || arrow::is_floating(inner);
}

// An engine failure inside a sum reads "Failed to eval: " and its text.
template <typename T>
Result<T> engine_step(Result<T> r) {
  // Only the error is rewritten and a good result passes unchanged, whatever its value type;
  // series_sum wraps each of its kernel calls in this.
  if (!r.ok()) return BrumoErr::EvalErr(r.error().message());
  return r;
}

Result<OmbraObj> series_sum(const OmbraObj& arg) {
  const auto& s = arg.get<Kind::Series>();
  const auto& type = *s.type();
  auto id = type.id();
  // All integer widths and Booleans are totalled in i64, so the u8 items 200 and 100 give 300
  // instead of wrapping at 256.
  if (id == arrow::Type::BOOL || arrow::is_integer(id)) {
    BRUMO_ASSIGN_OR_RETURN(int64_t total, engine_step(frame::series_sum_i64(s)));
    return OmbraObj::i64(total);
  }
  if (arrow::is_floating(id)) {
    BRUMO_ASSIGN_OR_RETURN(double total, engine_step(frame::series_sum_f64(s)));
    return OmbraObj::f64(total);
  }
  // The i64 total is handed to the duration atom as a nanosecond count, so other units are not
  // accepted.
  if (id == arrow::Type::DURATION && static_cast<const arrow::DurationType&>(type).unit() == arrow::TimeUnit::NANO) {
    BRUMO_ASSIGN_OR_RETURN(int64_t total, engine_step(frame::series_sum_i64(s)));
    return OmbraObj::duration(total);
  }
  if (summable_list_inner(type)) {
    // A series of lists gives one sum per row, so the answer is a series and not an atom.
    BRUMO_ASSIGN_OR_RETURN(auto rows, engine_step(frame::series_list_sum(s)));
    return OmbraObj::series(std::move(rows));
  }
  return unsupported("sum", arg);
}

}  // namespace

Result<OmbraObj> max_builtin(Args args) { return extreme("max", args[0], true); }
Result<OmbraObj> min_builtin(Args args) { return extreme("min", args[0], false); }

Result<OmbraObj> sum_builtin(Args args) {
  const OmbraObj& arg = args[0];
  // The test is narrower than in `max`, `min` and `mean`: an atom that is not numeric goes on to
  // the switch and is refused instead of being returned.
  if (arg.is_numeric() || arg.is_null()) return arg;
  switch (arg.kind()) {
    case Kind::Expr: {
      BRUMO_ASSIGN_OR_RETURN(auto e, arg.to_lit_expr());
      return OmbraObj::expr(frame::agg("sum", std::move(e)));
    }
    case Kind::Series: return series_sum(arg);
    case Kind::Matrix: {
      // An empty matrix sums to 0.0, while its mean and its extremes are NaN.
      double total = 0.0;
      for (double x : arg.get<Kind::Matrix>().data) total += x;
      return OmbraObj::f64(total);
    }
    case Kind::Dict: {
      // The values added together with `+`, in insertion order: atoms give
      // their total, equally long series their element-wise sum.
      const auto& dict = arg.get<Kind::Dict>();
      // front() below needs at least one entry, so an empty dictionary is answered first, with an
      // i64 zero.
      if (dict.empty()) return OmbraObj::i64(0);
      OmbraObj total = dict.front();
      for (size_t i = 1; i < dict.size(); ++i) {
        // The total starts as the first value, so no zero of a fitting type has to be made up. The
        // values 1, 2, 3 run through 1, 3 and 6, and the first pair that cannot be added ends the
        // sum with its error.
        BRUMO_ASSIGN_OR_RETURN(total, ops::add(total, dict.value_at(i)));
      }
      return total;
    }
    default: return unsupported("sum", arg);
  }
}

Result<OmbraObj> mean_builtin(Args args) {
  const OmbraObj& arg = args[0];
  if (arg.is_atom() || arg.is_null() || arg.is(Kind::Fn)) return arg;
  switch (arg.kind()) {
    case Kind::Expr: {
      BRUMO_ASSIGN_OR_RETURN(auto e, arg.to_lit_expr());
      return OmbraObj::expr(frame::agg("mean", std::move(e)));
    }
    case Kind::Series: {
      auto mean = frame::series_mean(arg.get<Kind::Series>());
      // The result is tested before the optional inside it, which may be read only on success. A
      // kernel failure and a missing mean both answer NaN, so this branch returns no error.
      if (!mean.ok() || !*mean) return OmbraObj::f64(kNaN);
      return OmbraObj::f64(**mean);
    }
    case Kind::Matrix: {
      const auto& m = arg.get<Kind::Matrix>();
      if (m.data.empty()) return OmbraObj::f64(kNaN);
      double total = 0.0;
      for (double x : m.data) total += x;
      return OmbraObj::f64(total / static_cast<double>(m.data.size()));
    }
    default: return unsupported("mean", arg);
  }
}

}  // namespace brumo::coll
