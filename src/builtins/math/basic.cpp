// `abs`, `neg`, `all`, `any` and `null`: a rule per kind of value; lists
// and dictionaries apply the built-in itself to every item, so a nested
// failure names the nested value's type.
#include <arrow/api.h>

#include <cmath>
#include <type_traits>

#include "builtins/collections/item_maps.h"
#include "builtins/math/math_builtins.h"
#include "frame/column/dataframe.h"
#include "frame/expr/expr.h"
#include "frame/kernels/series_ops.h"

namespace brumo::math {
namespace {

using Builtin = Result<OmbraObj> (*)(const OmbraObj&);

// A list or dictionary with `self` applied to every item; nothing for any
// other kind.
std::optional<Result<OmbraObj>> each_item(const OmbraObj& v, Builtin self) {
  // The optional keeps two outcomes apart. An empty one means v is no container, so the caller
  // reports v's own type; a filled one may still hold the error of a failed item, which the caller
  // passes on unchanged.
  if (auto* list = v.get_if<Kind::MixedList>()) {
    auto items = kernels::map_items(*list, self);
    if (!items.ok()) return Result<OmbraObj>(std::move(items).error());
    return Result<OmbraObj>(OmbraObj::list(std::move(*items)));
  }
  if (auto* dict = v.get_if<Kind::Dict>()) {
    auto out = kernels::map_dict_values(*dict, self);
    if (!out.ok()) return Result<OmbraObj>(std::move(out).error());
    return Result<OmbraObj>(OmbraObj::dict(std::move(*out)));
  }
  return std::nullopt;
}

// Absolute value and negation in the integer's own width, through its
// unsigned twin: the minimum maps to itself instead of overflowing.
template <typename T>
T wrapping_neg(T x) {
  using U = std::make_unsigned_t<T>;
  // Unsigned arithmetic wraps, where negating a signed 32-bit or 64-bit minimum would be
  // undefined. For int16_t, -5 is read as 65531, the difference is -65531 and the cast back gives
  // 5; -32768 comes back as -32768.
  return static_cast<T>(U{0} - static_cast<U>(x));
}
template <typename T>
T wrapping_abs(T x) {
  return x < 0 ? wrapping_neg(x) : x;
}

// Signed integers, durations and floats keep their kind and width, and the kinds listed first come
// back unchanged, so a Boolean stays a Boolean. The function hands itself to each_item, so items
// at any depth pass through this same switch.
Result<OmbraObj> abs_of(const OmbraObj& v) {
  switch (v.kind()) {
    case Kind::Boolean:
    case Kind::U8:
    case Kind::Date:
    case Kind::Time:
    case Kind::Datetime:
    case Kind::Timestamp: return v;
    case Kind::I16: return OmbraObj::i16(wrapping_abs(v.get<Kind::I16>()));
    case Kind::I32: return OmbraObj::i32(wrapping_abs(v.get<Kind::I32>()));
    case Kind::I64: return OmbraObj::i64(wrapping_abs(v.get<Kind::I64>()));
    case Kind::Duration: return OmbraObj::duration(wrapping_abs(v.get<Kind::Duration>()));
    case Kind::F32: return OmbraObj::f32(std::fabs(v.get<Kind::F32>()));
    case Kind::F64: return OmbraObj::f64(std::fabs(v.get<Kind::F64>()));
    case Kind::Expr: return OmbraObj::expr(frame::function("abs", {v.get<Kind::Expr>()}));
    case Kind::Null: return OmbraObj::null();
    case Kind::Series: {
      auto out = frame::series_abs(v.get<Kind::Series>());
      // The kernel's own message is dropped in favour of an error naming the operation and the
      // type; neg_of passes the kernel's message on instead.
      if (!out.ok()) return BrumoErr::UnsupportedUnaryOpErr("abs", type_name(v));
      return OmbraObj::series(std::move(*out));
    }
    case Kind::Matrix: {
      // The elements are changed in a copy, since v is const. fabs also turns -0.0 into 0.0 and
      // leaves NaN as NaN.
      Matrix out = v.get<Kind::Matrix>();
      for (double& e : out.data) e = std::fabs(e);
      return OmbraObj::matrix(std::move(out));
    }
    default:
      if (auto r = each_item(v, abs_of)) return std::move(*r);
      return BrumoErr::UnsupportedUnaryOpErr("abs", type_name(v));
  }
}

// Boolean and U8 cannot hold a negative value, so both widen to I64: true gives -1 and a U8 of 200
// gives -200. Signed kinds keep their width, and a Time becomes a Duration. Dates, datetimes and
// timestamps have no case: each_item finds no container in them and the call ends in the
// unsupported error.
Result<OmbraObj> neg_of(const OmbraObj& v) {
  switch (v.kind()) {
    case Kind::Boolean: return OmbraObj::i64(v.get<Kind::Boolean>() ? -1 : 0);
    case Kind::U8: return OmbraObj::i64(-static_cast<int64_t>(v.get<Kind::U8>()));
    case Kind::I16: return OmbraObj::i16(wrapping_neg(v.get<Kind::I16>()));
    case Kind::I32: return OmbraObj::i32(wrapping_neg(v.get<Kind::I32>()));
    case Kind::I64: return OmbraObj::i64(wrapping_neg(v.get<Kind::I64>()));
    case Kind::Duration: return OmbraObj::duration(wrapping_neg(v.get<Kind::Duration>()));
    // A time of day is never negative, so its negation cannot overflow.
    case Kind::Time: return OmbraObj::duration(wrapping_neg(v.get<Kind::Time>()));
    case Kind::F32: return OmbraObj::f32(-v.get<Kind::F32>());
    case Kind::F64: return OmbraObj::f64(-v.get<Kind::F64>());
    case Kind::Expr: return OmbraObj::expr(frame::unary("neg", v.get<Kind::Expr>()));
    case Kind::Null: return OmbraObj::null();
    case Kind::Series: {
      auto out = frame::series_neg(v.get<Kind::Series>());
      if (!out.ok()) return BrumoErr::EvalErr(out.error().message());
      return OmbraObj::series(std::move(*out));
    }
    default:
      if (auto r = each_item(v, neg_of)) return std::move(*r);
      return BrumoErr::UnsupportedUnaryOpErr("neg", type_name(v));
  }
}

// `all` (want_all) or `any` of the present elements of a series.
Result<OmbraObj> reduce_series(const OmbraObj& v, bool want_all, const char* name) {
  // Everything after this line works on booleans, so a series that cannot be cast is reported
  // under its original type.
  auto bools = frame::series_cast_lenient(v.get<Kind::Series>(), arrow::boolean());
  if (!bools.ok()) return BrumoErr::UnsupportedUnaryOpErr(name, type_name(v));
  for (const auto& chunk : bools->data()->chunks()) {
    const auto& b = static_cast<const arrow::BooleanArray&>(*chunk);
    // Counting the deciding value settles a whole chunk at once.
    const int64_t deciding = want_all ? b.false_count() : b.true_count();
    // Arrow leaves nulls out of both counts. For the chunk [true, null, false], `all` counts one
    // false and answers false, while `any` counts one true and answers true.
    if (deciding > 0) return OmbraObj::boolean(!want_all);
  }
  // No chunk held a deciding value. An empty or all-null series therefore gives true for `all` and
  // false for `any`.
  return OmbraObj::boolean(want_all);
}

// The shared body of `all` and `any`. The deciding value is !want_all: one false settles `all`,
// one true settles `any`, and without one the answer is want_all. `self` must be the built-in that
// matches want_all, or nested containers would be reduced by the other rule.
Result<OmbraObj> reduce(const OmbraObj& v, bool want_all, Builtin self) {
  const char* name = want_all ? "all" : "any";
  switch (v.kind()) {
    case Kind::Expr:
      return OmbraObj::expr(frame::agg(name, v.get<Kind::Expr>(), {{"ignore_nulls", true}}));
    case Kind::Null: return OmbraObj::null();
    case Kind::Series: return reduce_series(v, want_all, name);
    case Kind::Matrix: {
      // An element counts as true unless it equals zero, so NaN counts as true. For {1, 0}, `all`
      // stops at the 0 with false and `any` stops at the 1 with true.
      for (double e : v.get<Kind::Matrix>().data)
        if ((e == 0.0) == want_all) return OmbraObj::boolean(!want_all);
      return OmbraObj::boolean(want_all);
    }
    case Kind::MixedList:
    case Kind::Dict: {
      // Every item first: an unsupported item fails the call even after a
      // deciding one.
      MixedList results;
      if (auto* list = v.get_if<Kind::MixedList>()) {
        BRUMO_ASSIGN_OR_RETURN(results, kernels::map_items(*list, self));
      } else {
        // The values are reduced into the same list that the other branch fills, so one loop below
        // judges both kinds of container; the keys play no part.
        for (const auto& [key, value] : v.get<Kind::Dict>()) {
          BRUMO_ASSIGN_OR_RETURN(auto r, self(value));
          results.push_back(std::move(r));
        }
      }
      for (const auto& r : results) {
        auto* b = r.get_if<Kind::Boolean>();
        // A nested Null reduces to Null and a nested expression to an expression. Neither is a
        // Boolean, so either one fails the call here unless an earlier item has already decided
        // it.
        if (!b) return BrumoErr::MismatchedTypeErr("bool", type_name(r));
        if (*b != want_all) return OmbraObj::boolean(*b);
      }
      return OmbraObj::boolean(want_all);
    }
    default:
      // A single number is its own answer for both built-ins. The conversion is dereferenced
      // without a check, which relies on is_numeric having accepted the kind.
      if (v.is_numeric()) return OmbraObj::boolean(*v.to_bool());
      return BrumoErr::UnsupportedUnaryOpErr(name, type_name(v));
  }
}

Result<OmbraObj> all_of(const OmbraObj& v) { return reduce(v, true, all_of); }
Result<OmbraObj> any_of(const OmbraObj& v) { return reduce(v, false, any_of); }

// Builds one mask per column, in column order, and makes a new frame from them. The first column
// that fails ends the call, so no partial frame is returned.
Result<OmbraObj> null_of_frame(const frame::DataFrame& df) {
  std::vector<frame::Series> masks;
  masks.reserve(static_cast<size_t>(df.width()));
  for (const auto& column : df.columns()) {
    auto mask = frame::series_is_null(column);
    if (!mask.ok()) return BrumoErr::Err(mask.error().message());
    masks.push_back(std::move(*mask));
  }
  auto out = frame::DataFrame::from_columns(masks);
  if (!out.ok()) return BrumoErr::Err(out.error().message());
  return OmbraObj::data_frame(std::move(*out));
}

// Null here is wider than Kind::Null: NaN and empty strings and symbols count too. Containers
// answer item by item, so a list holding 1 and NaN gives a list of false and true rather than one
// Boolean.
Result<OmbraObj> null_of(const OmbraObj& v) {
  switch (v.kind()) {
    case Kind::F32: return OmbraObj::boolean(std::isnan(v.get<Kind::F32>()));
    case Kind::F64: return OmbraObj::boolean(std::isnan(v.get<Kind::F64>()));
    case Kind::String: return OmbraObj::boolean(v.get<Kind::String>().empty());
    case Kind::Symbol: return OmbraObj::boolean(v.get<Kind::Symbol>().empty());
    case Kind::Fn: return OmbraObj::boolean(false);
    case Kind::Expr: return OmbraObj::expr(frame::function("is_null", {v.get<Kind::Expr>()}));
    case Kind::Null: return OmbraObj::boolean(true);
    case Kind::Series: {
      auto out = frame::series_is_null(v.get<Kind::Series>());
      if (!out.ok()) return BrumoErr::Err(out.error().message());
      return OmbraObj::series(std::move(*out));
    }
    case Kind::DataFrame: return null_of_frame(v.get<Kind::DataFrame>());
    default:
      // Integer-like atoms have no value that stands for null. They are tested before each_item,
      // whose empty answer leads to the error.
      if (v.is_int_like()) return OmbraObj::boolean(false);
      if (auto r = each_item(v, null_of)) return std::move(*r);
      return BrumoErr::UnsupportedUnaryOpErr("null", type_name(v));
  }
}

}  // namespace

// These entry points read args[0] without testing the count, so the caller must pass at least one
// argument.
Result<OmbraObj> abs_builtin(Args args) { return abs_of(args[0]); }
Result<OmbraObj> neg_builtin(Args args) { return neg_of(args[0]); }
Result<OmbraObj> all_builtin(Args args) { return all_of(args[0]); }
Result<OmbraObj> any_builtin(Args args) { return any_of(args[0]); }
Result<OmbraObj> null_builtin(Args args) { return null_of(args[0]); }

}  // namespace brumo::math
