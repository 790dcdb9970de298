/*
 * Applies comparisons, arithmetic and max/min to two series row by row, and holds the numeric
 * casts and the zero test that go with them. The two-sided operators start in operands, which
 * decodes symbols and matches lengths, and then, except for floor division, go through
 * promote_numbers. Special paths for plain buffers and wide decimals are tried next and answer
 * with an empty optional when they do not apply. What remains goes to call, which runs the Arrow
 * kernel and turns a pair of types without one into the operator's own error.
 */
#include "frame/kernels/series_ops.h"

#include <arrow/api.h>
#include <arrow/compute/api.h>
#include <arrow/util/bitmap_ops.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <optional>
#include <limits>
#include <string>

#include "frame/column/arrow_status.h"
#include "frame/column/compute.h"
#include "frame/display/dtype_display.h"
#include "frame/kernels/compare_kernels.h"
#include "frame/kernels/floor_div_kernels.h"
#include "frame/symbols/symbols.h"

namespace brumo::frame {
namespace cp = arrow::compute;
namespace {

bool is_text(const arrow::DataType& type) {
  auto id = type.id();
  return id == arrow::Type::STRING || id == arrow::Type::LARGE_STRING || id == arrow::Type::STRING_VIEW;
}

// Symbols meet other series as their texts; the kernels do not take
// dictionaries.
Result<std::shared_ptr<arrow::ChunkedArray>> decoded(const std::shared_ptr<arrow::ChunkedArray>& data) {
  std::shared_ptr<arrow::DataType> target;
  auto id = data->type()->id();
  if (id == arrow::Type::DICTIONARY) {
    // Values, not codes, are what the kernels must see. Texts become utf8 whichever layout the
    // dictionary holds, so that both operands meet in one text type.
    target = static_cast<const arrow::DictionaryType&>(*data->type()).value_type();
    if (is_text(*target)) target = arrow::utf8();
  } else if (id == arrow::Type::STRING_VIEW || id == arrow::Type::LARGE_STRING) {
    // Every text layout meets the kernels as plain utf8.
    target = arrow::utf8();
  }
  // Other types are handed back as they are, with no copy.
  if (!target) return data;
  FRAME_ASSIGN_OR_RETURN(auto out, cp::Cast(data, target));
  return out.chunked_array();
}

// The two operands as kernel inputs: a one-element side against a longer
// (or empty) one becomes a scalar.
struct Operands {
  // A column or a scalar, already decoded; promote_numbers may replace it with a cast one.
  // operands does not make both sides scalars.
  arrow::Datum left;
  arrow::Datum right;
  // The name for the result: that of the longer side when the other is spread, and the left one's
  // when the lengths are equal.
  std::string name;
  // The operands' own element types, for the refusal of a pair.
  std::shared_ptr<arrow::DataType> left_type;
  std::shared_ptr<arrow::DataType> right_type;
};

// The column must have a first row; operands calls this only for a length of 1.
Result<arrow::Datum> as_scalar(const std::shared_ptr<arrow::ChunkedArray>& data) {
  FRAME_ASSIGN_OR_RETURN(auto scalar, data->GetScalar(0));
  return arrow::Datum(std::move(scalar));
}

}  // namespace

std::string lengths_error(int64_t left, int64_t right) {
  return "cannot operate on series of different lengths: got " + std::to_string(left) + " and " +
         std::to_string(right);
}

namespace {

// Lines up two series for a kernel call. Lengths 5 and 1 give a column and a scalar that is spread
// over 5 rows, 0 and 1 give an empty result, and 5 and 2 are refused.
Result<Operands> operands(const Series& left, const Series& right) {
  BRUMO_TRY(ensure_compute());
  BRUMO_ASSIGN_OR_RETURN(auto a, decoded(left.data()));
  BRUMO_ASSIGN_OR_RETURN(auto b, decoded(right.data()));
  int64_t la = a->length(), lb = b->length();
  Operands out;
  // Taken from the series and not from a and b, so that a refusal names the types as they were
  // before decoding.
  out.left_type = left.type();
  out.right_type = right.type();
  // Tested before the one-row cases, so two one-row series stay columns. floor_divide thus has a
  // column on at least one side to take its length from.
  if (la == lb) {
    out.left = a;
    out.right = b;
    out.name = left.name();
  } else if (la == 1) {
    BRUMO_ASSIGN_OR_RETURN(out.left, as_scalar(a));
    out.right = b;
    out.name = right.name();
  } else if (lb == 1) {
    out.left = a;
    BRUMO_ASSIGN_OR_RETURN(out.right, as_scalar(b));
    out.name = left.name();
  } else {
    return BrumoErr::Err(lengths_error(la, lb));
  }
  return out;
}

Result<Series> datum_series(std::string name, const arrow::Datum& datum) {
  if (datum.is_chunked_array()) return Series(std::move(name), datum.chunked_array());
  if (datum.is_array()) return Series(std::move(name), datum.make_array());
  // A scalar result becomes a series of one row.
  if (datum.is_scalar()) {
    FRAME_ASSIGN_OR_RETURN(auto array, arrow::MakeArrayFromScalar(*datum.scalar(), 1));
    return Series(std::move(name), std::move(array));
  }
  return BrumoErr::Err("unexpected kernel output");
}

// A pair of element types the operator has no kernel for is refused with
// the operator's own error naming both types; the kernel library's text
// never reaches the user.
BrumoErr refused_pair(const char* symbol, const Operands& ops) {
  return BrumoErr::UnsupportedBinaryOpErr(symbol, dtype_display(*ops.left_type), dtype_display(*ops.right_type));
}

// No kernel for the pair, or (for 128-bit integers, held as decimals) a
// result type the kernels cannot form.
bool is_refused_pair(const arrow::Status& status, const Operands& ops) {
  if (status.IsNotImplemented() || status.IsTypeError()) return true;
  return status.IsInvalid() && (arrow::is_decimal(ops.left_type->id()) || arrow::is_decimal(ops.right_type->id()));
}

// Runs the kernel fn and names its result. symbol serves only the message for a refused pair;
// other failures keep their Arrow status through from_arrow. Null options leave the kernel with
// its defaults.
Result<Series> call(const char* fn, const char* symbol, const Operands& ops,
                    const cp::FunctionOptions* options = nullptr) {
  auto out = cp::CallFunction(fn, {ops.left, ops.right}, options);
  if (!out.ok()) {
    if (is_refused_pair(out.status(), ops)) return refused_pair(symbol, ops);
    return from_arrow(out.status());
  }
  return datum_series(ops.name, *out);
}

bool is_integer_id(arrow::Type::type id) { return arrow::is_integer(id); }
// Half floats are not counted, so floor_divide refuses them and numeric_common_type has no answer
// for them.
bool is_float_id(arrow::Type::type id) { return id == arrow::Type::FLOAT || id == arrow::Type::DOUBLE; }

// Casts without range or precision checks: 9007199254740993 (2^53 + 1) becomes the float64
// 9007199254740992, where a checked cast would fail. A datum that already has the type is returned
// untouched.
Result<arrow::Datum> cast_datum(const arrow::Datum& d, const std::shared_ptr<arrow::DataType>& type) {
  if (d.type()->Equals(*type)) return d;
  FRAME_ASSIGN_OR_RETURN(auto out, cp::Cast(d, type, cp::CastOptions::Unsafe()));
  return out;
}

bool is_number_id(arrow::Type::type id) { return is_integer_id(id) || is_float_id(id); }

// Booleans meet numbers as 0 and 1 in the number's type; in arithmetic two
// booleans meet as 64-bit integers, as boolean atoms do. An integer meeting
// a float becomes that float, rounded to the nearest: the kernels' own
// widening would refuse integers past the float's exact range.
Status promote_numbers(Operands& ops, bool arithmetic) {
  auto li = ops.left.type()->id(), ri = ops.right.type()->id();
  const bool l_bool = li == arrow::Type::BOOL, r_bool = ri == arrow::Type::BOOL;
  if (l_bool && r_bool) {
    // Comparisons and max/min keep two booleans as they are. Arithmetic needs numbers, so that
    // true + true is 2.
    if (!arithmetic) return Status();
    FRAME_ASSIGN_OR_RETURN(ops.left, cp::Cast(ops.left, arrow::int64()));
    FRAME_ASSIGN_OR_RETURN(ops.right, cp::Cast(ops.right, arrow::int64()));
  } else if (l_bool && is_number_id(ri)) {
    FRAME_ASSIGN_OR_RETURN(ops.left, cp::Cast(ops.left, ops.right.type()));
  } else if (r_bool && is_number_id(li)) {
    FRAME_ASSIGN_OR_RETURN(ops.right, cp::Cast(ops.right, ops.left.type()));
  } else if (is_integer_id(li) && is_float_id(ri)) {
    // The float keeps its own width, so an int64 meeting a float32 becomes float32, and 16777217
    // turns into 16777216.
    BRUMO_ASSIGN_OR_RETURN(ops.left, cast_datum(ops.left, ops.right.type()));
  } else if (is_float_id(li) && is_integer_id(ri)) {
    BRUMO_ASSIGN_OR_RETURN(ops.right, cast_datum(ops.right, ops.left.type()));
  }
  // Two integers or two floats of different widths have been left alone; the kernels widen those
  // themselves.
  return Status();
}

// Widths other than 8, 16 and 32 give the 64-bit type.
std::shared_ptr<arrow::DataType> integer_of(bool is_signed, int bits) {
  switch (bits) {
    case 8: return is_signed ? arrow::int8() : arrow::uint8();
    case 16: return is_signed ? arrow::int16() : arrow::uint16();
    case 32: return is_signed ? arrow::int32() : arrow::uint32();
    default: return is_signed ? arrow::int64() : arrow::uint64();
  }
}

// Brings both sides to one type before dividing. Float32 is used only when both are float32, and
// any other pair with a float takes float64. Two equal integer types keep theirs, and the rest,
// such as int32 with int64 or two booleans, goes to int64.
Result<Series> floor_divide(const Operands& ops, const std::shared_ptr<arrow::DataType>& lt,
                            const std::shared_ptr<arrow::DataType>& rt) {
  auto li = lt->id(), ri = rt->id();
  bool l_bool = li == arrow::Type::BOOL, r_bool = ri == arrow::Type::BOOL;
  bool l_num = is_integer_id(li) || is_float_id(li) || l_bool;
  bool r_num = is_integer_id(ri) || is_float_id(ri) || r_bool;
  if (!l_num || !r_num) return refused_pair("div", ops);
  std::shared_ptr<arrow::DataType> common;
  if (is_float_id(li) || is_float_id(ri))
    common = (li == arrow::Type::FLOAT && ri == arrow::Type::FLOAT) ? arrow::float32() : arrow::float64();
  else if (lt->Equals(*rt) && !l_bool)
    common = lt;
  else
    common = arrow::int64();
  BRUMO_ASSIGN_OR_RETURN(auto l, cast_datum(ops.left, common));
  BRUMO_ASSIGN_OR_RETURN(auto r, cast_datum(ops.right, common));
  // A scalar has no row count of its own, so the column side gives it.
  int64_t length = l.is_scalar() ? r.length() : l.length();
  // One valid int64 divisor for a whole column is worked chunk by chunk. A null divisor, or a
  // scalar on the left, goes to floor_div_columns.
  if (common->id() == arrow::Type::INT64 && r.is_scalar() && !l.is_scalar() && r.scalar()->is_valid) {
    int64_t d = static_cast<const arrow::Int64Scalar&>(*r.scalar()).value;
    // 0 has no quotient, and the smallest int64 divided by -1 would be 2^63, one past the largest
    // int64, so both divisors are left to the general path.
    if (d != 0 && d != -1) {
      std::vector<std::shared_ptr<arrow::Array>> chunks;
      for (const auto& chunk : l.chunked_array()->chunks()) {
        BRUMO_ASSIGN_OR_RETURN(auto piece, floor_div_i64_by(static_cast<const arrow::Int64Array&>(*chunk), d));
        chunks.push_back(std::move(piece));
      }
      // The type is spelled out because a column without chunks has none to take it from.
      return Series(ops.name, std::make_shared<arrow::ChunkedArray>(std::move(chunks), arrow::int64()));
    }
  }
  BRUMO_ASSIGN_OR_RETURN(auto out, floor_div_columns(l, r, length));
  return Series(ops.name, std::move(out));
}

// The buffer path: one numeric type on both sides, no nulls on a column
// right side, a valid scalar, and chunks that line up. Nothing otherwise.
Result<std::optional<Series>> compare_fast(const Operands& ops, CompareOp op) {
  const auto& lt = ops.left.type();
  const auto& rt = ops.right.type();
  // Promotion has already joined integers with floats, but int32 with int64 still differs here and
  // goes to the kernels.
  if (!lt || !rt || !lt->Equals(*rt)) return std::optional<Series>();
  const bool l_scalar = ops.left.is_scalar(), r_scalar = ops.right.is_scalar();
  if (l_scalar && r_scalar) return std::optional<Series>();
  // The side that supplies the rows; a scalar, when there is one, is the other side.
  const auto& column = l_scalar ? ops.right.chunked_array() : ops.left.chunked_array();
  const arrow::Scalar* scalar = l_scalar ? ops.left.scalar().get() : r_scalar ? ops.right.scalar().get() : nullptr;
  if (scalar && !scalar->is_valid) return std::optional<Series>();
  std::shared_ptr<arrow::ChunkedArray> other;
  if (!scalar) {
    // Chunks are compared pairwise by index, so columns cut as [3, 2] and [2, 3] do not qualify
    // although both have 5 rows. Only the right column is tested for nulls; the left one may hold
    // them.
    other = ops.right.chunked_array();
    if (other->null_count() != 0 || other->num_chunks() != column->num_chunks()) return std::optional<Series>();
    for (int i = 0; i < column->num_chunks(); ++i)
      if (column->chunk(i)->length() != other->chunk(i)->length()) return std::optional<Series>();
  }
  std::vector<std::shared_ptr<arrow::Array>> chunks;
  for (int i = 0; i < column->num_chunks(); ++i) {
    const auto& chunk = *column->chunk(i);
    const arrow::Array* right = other ? other->chunk(i).get() : nullptr;
    // l_scalar goes along because the column is then the right operand: 5 < x is not the same as x
    // < 5.
    BRUMO_ASSIGN_OR_RETURN(auto out, compare_numeric_chunk(chunk, right, scalar, l_scalar, op));
    // A null result ends the fast path for the whole column: chunks already compared are dropped
    // and the kernels start afresh.
    if (!out) return std::optional<Series>();
    chunks.push_back(std::move(out));
  }
  return std::optional<Series>(Series(ops.name, std::make_shared<arrow::ChunkedArray>(std::move(chunks), arrow::boolean())));
}

// Two decimals whose sum, difference or product would declare more than
// 38 digits: worked out in 256-bit decimals at the exact scale, then held
// in 38 digits again. Only a value that needs more than 38 digits is
// refused; the declared precision alone refuses nothing. Nothing when the
// kernels take the pair as it is.
Result<std::optional<Series>> wide_decimal_arith(const Operands& ops, ArithOp op) {
  constexpr int32_t kDigits = 38;
  const auto& lt = ops.left.type();
  const auto& rt = ops.right.type();
  if (lt->id() != arrow::Type::DECIMAL128 || rt->id() != arrow::Type::DECIMAL128) return std::optional<Series>();
  const auto& l = static_cast<const arrow::Decimal128Type&>(*lt);
  const auto& r = static_cast<const arrow::Decimal128Type&>(*rt);
  int32_t precision = 0, scale = 0;
  const char *fn = nullptr, *symbol = nullptr;
  switch (op) {
    case ArithOp::Add:
    case ArithOp::Sub:
      // A sum needs the larger whole part, the larger scale and one digit for the carry: precision
      // 38 at scale 2 with 38 at scale 4 gives 36 + 4 + 1 = 41 digits.
      scale = std::max(l.scale(), r.scale());
      precision = std::max(l.precision() - l.scale(), r.precision() - r.scale()) + scale + 1;
      fn = op == ArithOp::Add ? "add" : "subtract";
      symbol = op == ArithOp::Add ? "+" : "-";
      break;
    case ArithOp::Mul:
      // Scales add up in a product: (20, 4) times (20, 6) has scale 10 and precision 20 + 20 + 1 =
      // 41.
      scale = l.scale() + r.scale();
      precision = l.precision() + r.precision() + 1;
      fn = "multiply";
      symbol = "*";
      break;
    default: return std::optional<Series>();
  }
  // Three ways back to the plain kernel: the result type fits 38 digits, its scale alone exceeds
  // them, or it is too wide even for 256 bits. Two factors of precision 38 are in the last case,
  // with 38 + 38 + 1 = 77 digits against a limit of 76.
  if (precision <= kDigits || scale > kDigits || precision > arrow::Decimal256Type::kMaxPrecision)
    return std::optional<Series>();
  Operands wide = ops;
  // Each side keeps its precision and scale and changes only its storage width, so the cast loses
  // nothing and the kernel derives its result type from the same digits.
  FRAME_ASSIGN_OR_RETURN(wide.left, cp::Cast(ops.left, arrow::decimal256(l.precision(), l.scale())));
  FRAME_ASSIGN_OR_RETURN(wide.right, cp::Cast(ops.right, arrow::decimal256(r.precision(), r.scale())));
  auto exact = cp::CallFunction(fn, {wide.left, wide.right});
  if (!exact.ok()) {
    if (is_refused_pair(exact.status(), ops)) return refused_pair(symbol, ops);
    return from_arrow(exact.status());
  }
  // The scale is the one the exact result has, so no digits are rounded off; the cast fails when a
  // value does not fit in 38 digits.
  auto held = cp::Cast(*exact, arrow::decimal128(kDigits, scale));
  if (!held.ok())
    return BrumoErr::Err(std::string("a result of '") + symbol + "' does not fit a decimal of 38 digits at scale " +
                         std::to_string(scale));
  BRUMO_ASSIGN_OR_RETURN(auto out, datum_series(ops.name, *held));
  return std::optional<Series>(std::move(out));
}

}  // namespace

Result<Series> series_compare(const Series& left, const Series& right, CompareOp op) {
  BRUMO_ASSIGN_OR_RETURN(auto ops, operands(left, right));
  BRUMO_TRY(promote_numbers(ops, false));
  // Comes after promotion because it takes only equal types. An error is returned at once, while
  // an empty optional moves on to the kernels.
  BRUMO_ASSIGN_OR_RETURN(auto fast, compare_fast(ops, op));
  if (fast) return std::move(*fast);
  if (op == CompareOp::Eq) return call("equal", "=", ops);
  if (op == CompareOp::Lt) return call("less", "<", ops);
  return call("greater", ">", ops);
}

// compare_fast is not tried here; the kernel is called right after promotion.
Result<Series> series_compare_or_equal(const Series& left, const Series& right, bool less) {
  BRUMO_ASSIGN_OR_RETURN(auto ops, operands(left, right));
  BRUMO_TRY(promote_numbers(ops, false));
  return less ? call("less_equal", "<=", ops) : call("greater_equal", ">=", ops);
}

Result<Series> series_arith(const Series& left, const Series& right, ArithOp op) {
  BRUMO_ASSIGN_OR_RETURN(auto ops, operands(left, right));
  // Taken before promotion, which is early enough for both uses: floor_divide runs without
  // promotion, and the text test concerns types that promotion does not touch.
  auto lt = ops.left.type(), rt = ops.right.type();
  // Leaves before promotion because floor_divide picks its own common type: int32 with float32
  // divides as float64, where promotion would have made it float32.
  if (op == ArithOp::FloorDiv) return floor_divide(ops, lt, rt);
  BRUMO_TRY(promote_numbers(ops, true));
  BRUMO_ASSIGN_OR_RETURN(auto wide, wide_decimal_arith(ops, op));
  if (wide) return std::move(*wide);
  switch (op) {
    case ArithOp::Add:
      // Symbols are plain texts by now, so a symbol and a text join as well: "ab" + "c" gives
      // "abc". A null on either side gives null, the join's default.
      if (is_text(*lt) && is_text(*rt)) {
        // Concatenation: the separator is the empty text.
        auto sep = std::make_shared<arrow::StringScalar>(std::string());
        FRAME_ASSIGN_OR_RETURN(auto out, cp::CallFunction("binary_join_element_wise", {ops.left, ops.right, sep}));
        return datum_series(ops.name, out);
      }
      return call("add", "+", ops);
    case ArithOp::Sub: return call("subtract", "-", ops);
    case ArithOp::Mul: return call("multiply", "*", ops);
    case ArithOp::TrueDiv: return call("divide", "/", ops);
    case ArithOp::FloorDiv: break;
  }
  return BrumoErr::Err("unknown arithmetic");
}

// Returns null unless both types are boolean, integer, float32 or float64, so a caller has to test
// the result before using it.
std::shared_ptr<arrow::DataType> numeric_common_type(const std::shared_ptr<arrow::DataType>& left,
                                                     const std::shared_ptr<arrow::DataType>& right) {
  const auto li = left->id(), ri = right->id();
  const auto numeric = [](arrow::Type::type id) { return id == arrow::Type::BOOL || is_number_id(id); };
  if (!numeric(li) || !numeric(ri)) return nullptr;
  // A boolean yields to the other type, and two booleans stay boolean.
  if (li == arrow::Type::BOOL) return right;
  if (ri == arrow::Type::BOOL) return left;
  if (is_float_id(li) || is_float_id(ri)) {
    if (is_float_id(li) && is_float_id(ri))
      return li == arrow::Type::DOUBLE || ri == arrow::Type::DOUBLE ? arrow::float64() : arrow::float32();
    return is_float_id(li) ? left : right;
  }
  const int lw = static_cast<const arrow::FixedWidthType&>(*left).bit_width();
  const int rw = static_cast<const arrow::FixedWidthType&>(*right).bit_width();
  const bool ls = arrow::is_signed_integer(li), rs = arrow::is_signed_integer(ri);
  if (ls == rs) return integer_of(ls, std::max(lw, rw));
  const int signed_width = ls ? lw : rw, unsigned_width = ls ? rw : lw;
  // A wider signed type already holds every value of the unsigned one: int32 with uint16 stays
  // int32.
  if (signed_width > unsigned_width) return integer_of(true, signed_width);
  // Otherwise the unsigned width is doubled to make room for the sign: int8 with uint8 gives
  // int16, int32 with uint32 gives int64. With uint64 the cap leaves int64, which does not hold
  // values from 2^63 up.
  return integer_of(true, std::min(64, 2 * unsigned_width));
}

Result<Series> series_to_numeric(const Series& series, const std::shared_ptr<arrow::DataType>& type) {
  if (series.type()->Equals(*type)) return series;
  BRUMO_TRY(ensure_compute());
  // A cast to a float may round, while a cast to an integer is checked: 300 to int8 is an error
  // and not a wrapped value.
  const bool rounding = is_float_id(type->id());
  FRAME_ASSIGN_OR_RETURN(auto out, cp::Cast(arrow::Datum(series.data()), type,
                                            rounding ? cp::CastOptions::Unsafe() : cp::CastOptions::Safe()));
  return Series(series.name(), out.chunked_array());
}

// Float32 keeps its width and everything else is cast to float64. Decoding first gives the cast a
// symbol column's values instead of its dictionary.
Result<Series> series_to_float(const Series& series) {
  auto id = series.type()->id();
  if (id == arrow::Type::FLOAT || id == arrow::Type::DOUBLE) return series;
  BRUMO_TRY(ensure_compute());
  BRUMO_ASSIGN_OR_RETURN(auto data, decoded(series.data()));
  FRAME_ASSIGN_OR_RETURN(auto out, cp::Cast(data, arrow::float64(), cp::CastOptions::Unsafe()));
  return Series(series.name(), out.chunked_array());
}

Result<Series> series_max_min(const Series& left, const Series& right, bool max) {
  BRUMO_ASSIGN_OR_RETURN(auto ops, operands(left, right));
  BRUMO_TRY(promote_numbers(ops, false));
  const char* fn = max ? "max_element_wise" : "min_element_wise";
  bool l_bool = ops.left.type()->id() == arrow::Type::BOOL;
  bool r_bool = ops.right.type()->id() == arrow::Type::BOOL;
  if (l_bool && r_bool) {
    // Booleans: or / and, a missing side passed over.
    cp::ElementWiseAggregateOptions opts(true);
    // Worked as 0 and 1 and cast back at the end: true with false gives a max of 1, so true, and a
    // min of 0, so false.
    BRUMO_ASSIGN_OR_RETURN(auto l, cast_datum(ops.left, arrow::uint8()));
    BRUMO_ASSIGN_OR_RETURN(auto r, cast_datum(ops.right, arrow::uint8()));
    FRAME_ASSIGN_OR_RETURN(auto out, cp::CallFunction(fn, {l, r}, &opts));
    FRAME_ASSIGN_OR_RETURN(auto back, cp::Cast(out, arrow::boolean()));
    return datum_series(ops.name, back);
  }
  // A boolean still present here faces a type that promotion does not count as a number, a decimal
  // for example. It goes in as 0 or 1, and call refuses the pair if no kernel takes it.
  if (l_bool) { BRUMO_ASSIGN_OR_RETURN(ops.left, cast_datum(ops.left, arrow::uint8())); }
  if (r_bool) { BRUMO_ASSIGN_OR_RETURN(ops.right, cast_datum(ops.right, arrow::uint8())); }
  // The argument is skip_nulls: null with 5 gives 5, and only two nulls give null.
  cp::ElementWiseAggregateOptions opts(true);
  return call(fn, max ? "|" : "&", ops, &opts);
}

// Gives a boolean per row: a boolean is inverted, and any other supported value is true exactly
// when it is zero, so 0 gives true and 7 gives false. A null stays null.
Result<Series> series_not(const Series& series) {
  BRUMO_TRY(ensure_compute());
  auto type = series.type();
  auto id = type->id();
  arrow::Datum input(series.data());
  if (id == arrow::Type::BOOL) {
    FRAME_ASSIGN_OR_RETURN(auto out, cp::CallFunction("invert", {input}));
    return datum_series(series.name(), out);
  }
  std::shared_ptr<arrow::Scalar> zero;
  if (arrow::is_integer(id) || is_float_id(id)) {
    // Made in the column's own type, so that equal compares like with like and the column needs no
    // cast.
    FRAME_ASSIGN_OR_RETURN(zero, arrow::MakeScalar(type, 0));
  } else if (arrow::is_temporal(id) || id == arrow::Type::DURATION) {
    // The stored counts: a zero count is the epoch, midnight or no time.
    auto counts = arrow::Datum(series.data());
    // View needs an integer as wide as the stored count: 32 bits for these two types, 64 for the
    // other temporal ones.
    auto view_type = id == arrow::Type::DATE32 || id == arrow::Type::TIME32 ? arrow::int32() : arrow::int64();
    std::vector<std::shared_ptr<arrow::Array>> chunks;
    for (const auto& chunk : series.data()->chunks()) {
      FRAME_ASSIGN_OR_RETURN(auto view, chunk->View(view_type));
      chunks.push_back(std::move(view));
    }
    input = arrow::Datum(std::make_shared<arrow::ChunkedArray>(std::move(chunks), view_type));
    FRAME_ASSIGN_OR_RETURN(zero, arrow::MakeScalar(view_type, 0));
  } else {
    // Texts, symbols and decimals end here, as they have no zero test in this function.
    return BrumoErr::NotSupportedSeriesTypeErr(type);
  }
  FRAME_ASSIGN_OR_RETURN(auto out, cp::CallFunction("equal", {input, arrow::Datum(zero)}));
  return datum_series(series.name(), out);
}

}  // namespace brumo::frame
