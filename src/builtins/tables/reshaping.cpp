/*
 * Changes the shape of collections: cuts them into rows, rotates them, wraps them one level
 * deeper, lists where they are true, and pairs two of them. Each function picks its path by the
 * kind of its argument. Series, lists and tables are worked on at once, while reshape and rotate
 * on a query column only build an expression, whose row count is not known yet. The helpers at the
 * top read the dimensions and assemble those expressions.
 */
#include "builtins/tables/reshaping.h"

#include <arrow/api.h>

#include <limits>

#include "builtins/time/xbar.h"
#include "frame/column/memory_budget.h"
#include "frame/column/series_reshape.h"
#include "frame/expr/expr_ops.h"
#include "frame/expr/lazy_frame.h"
#include "frame/kernels/series_ops.h"
#include "frame/symbols/symbols.h"
#include "value/arg_type.h"

namespace brumo {
namespace {

// Stops at the first item that is no integer. The number of items is not checked here, and callers
// replace the error with two_integers_error, so its text does not reach the user.
Result<std::vector<int64_t>> collect_dims(const MixedList& items) {
  std::vector<int64_t> dims;
  dims.reserve(items.size());
  for (const auto& item : items) {
    BRUMO_ASSIGN_OR_RETURN(int64_t d, basic_to_i64(item));
    dims.push_back(d);
  }
  return dims;
}

BrumoErr two_integers_error(const OmbraObj& shape) {
  return BrumoErr::Err("Expect 2 integers, got '" + type_name(shape) + "' with size '" + std::to_string(shape.len()) +
                       "'");
}

// The kinds that can carry dimensions. Checked before the length, so that other kinds, such as a
// single number, end in the two integers error.
bool shape_kind(const OmbraObj& v) {
  switch (v.kind()) {
    case Kind::Series:
    case Kind::Matrix:
    case Kind::MixedList:
    case Kind::Dict:
    case Kind::DataFrame: return true;
    default: return false;
  }
}

frame::Expr i64_lit(int64_t n) { return frame::lit(std::make_shared<arrow::Int64Scalar>(n)); }

// The length is an expression because it may depend on the row count, as with height_plus; the
// offset is a plain constant. A negative offset counts from the end.
frame::Expr slice(const frame::Expr& input, int64_t offset, frame::Expr length) {
  return frame::function(frame::expr_ops::kSlice, {input, i64_lit(offset), std::move(length)});
}

// The frame's row count as i64, plus a constant.
frame::Expr height_plus(int64_t n) {
  // Cast to int64 before the addition so that a negative n can subtract: height_plus(-2) over 5
  // rows gives 3.
  auto height = frame::function("len", {}).cast(arrow::int64());
  return frame::binary(frame::expr_ops::kAdd, std::move(height), i64_lit(n));
}

}  // namespace

// reshape(shape, collection); on a query column the column comes first and
// the dimensions second.
Result<OmbraObj> reshape_builtin(Args args) {
  const OmbraObj& shape = args[0];
  const OmbraObj& collection = args[1];
  // A query column arrives in the shape position, so the roles of the two arguments swap here, and
  // the error names the second one.
  if (shape.is(Kind::Expr)) {
    BRUMO_ASSIGN_OR_RETURN(auto input, shape.to_lit_expr());
    BRUMO_ASSIGN_OR_RETURN(auto items, collection.to_items());
    auto dims = collect_dims(items);
    if (!dims.ok()) return two_integers_error(collection);
    BRUMO_ASSIGN_OR_RETURN(auto reshaped, frame::reshape(std::move(input), std::move(*dims)));
    return OmbraObj::expr(std::move(reshaped));
  }
  // The length must be checked before the dimensions are read below by position.
  if (!shape_kind(shape) || shape.len() != 2) return two_integers_error(shape);
  auto items = shape.to_items();
  if (!items.ok()) return two_integers_error(shape);
  auto dims = collect_dims(*items);
  if (!dims.ok()) return two_integers_error(shape);
  const int64_t rows = (*dims)[0], cols = (*dims)[1];
  if (const auto* column = collection.get_if<Kind::Series>()) {
    BRUMO_ASSIGN_OR_RETURN(auto out, frame::series_reshape(*column, rows, cols));
    return OmbraObj::series(std::move(out));
  }
  if (const auto* list = collection.get_if<Kind::MixedList>()) {
    int64_t product = 0;
    // The signs are tested first, since -2 times -3 would otherwise match a list of six. The
    // overflow test then keeps a wrapped product from equalling the list's size by chance.
    const bool fits = rows >= 0 && cols >= 0 && !__builtin_mul_overflow(rows, cols, &product) &&
                      static_cast<uint64_t>(product) == list->size();
    if (!fits) return BrumoErr::Err(frame::reshape_error(list->size(), *dims));
    // With a product of 0 the empty list itself comes back, not a list of empty rows: 3 by 0 gives
    // an empty list.
    if (list->empty()) return collection;
    MixedList out;
    out.reserve(static_cast<size_t>(rows));
    for (int64_t r = 0; r < rows; ++r) {
      // Row r starts after r full rows. For 2 by 3 over six items, row 1 copies items 3 to 5. The
      // check above keeps the range inside the list.
      auto from = list->begin() + r * cols;
      out.push_back(OmbraObj::list(MixedList(from, from + cols)));
    }
    return OmbraObj::list(std::move(out));
  }
  return BrumoErr::UnsupportedBinaryOpErr("reshape", type_name(shape), type_name(collection));
}

// A positive n moves the first n items to the end, a negative one moves the last items to the
// front. For concrete collections n wraps around the length.
Result<OmbraObj> rotate_builtin(Args args) {
  BRUMO_TRY(check_arg_types(args, {ArgType::BoolInt, ArgType::Args}));
  BRUMO_ASSIGN_OR_RETURN(int64_t n, args[0].to_i64());
  const OmbraObj& collection = args[1];
  if (collection.is(Kind::Expr)) {
    BRUMO_ASSIGN_OR_RETURN(auto e, collection.to_lit_expr());
    if (n >= 0)
      return OmbraObj::expr(frame::concat_rows({slice(e, n, height_plus(-n)), slice(e, 0, i64_lit(n))}));
    // The last -n rows, then the rest; -n may not fit, n itself always does.
    const int64_t m = n == std::numeric_limits<int64_t>::min() ? std::numeric_limits<int64_t>::max() : -n;
    // For n = -2 over 5 rows this takes rows 3 and 4, then the first 3 rows.
    return OmbraObj::expr(frame::concat_rows({slice(e, n, i64_lit(m)), slice(e, 0, height_plus(n))}));
  }
  const uint64_t len = collection.len();
  // Also keeps the remainder below from dividing by zero.
  if (len == 0) return collection;
  // n mod len with the sign of n, then made non-negative; in unsigned
  // arithmetic so the most negative n cannot overflow.
  const uint64_t magnitude = n < 0 ? 0 - static_cast<uint64_t>(n) : static_cast<uint64_t>(n);
  uint64_t k = magnitude % len;
  // From here k is the number of leading items that go to the end. With 5 items, n = -7 gives 7 %
  // 5 = 2 and then k = 3, so the order is 3, 4, 0, 1, 2. For n = -5 the remainder is 0 and is left
  // alone, as k would otherwise equal the length.
  if (n < 0 && k != 0) k = len - k;
  if (k == 0) return collection;
  const auto ks = static_cast<int64_t>(k), ls = static_cast<int64_t>(len);
  switch (collection.kind()) {
    case Kind::Series: {
      const auto& s = collection.get<Kind::Series>();
      // Both slices share the original buffers and keep the series' name; tail is appended to
      // first, so it leads the result.
      frame::Series tail(s.name(), s.data()->Slice(ks, ls - ks));
      frame::Series head(s.name(), s.data()->Slice(0, ks));
      BRUMO_ASSIGN_OR_RETURN(auto out, frame::series_append(tail, head));
      return OmbraObj::series(std::move(out));
    }
    case Kind::MixedList: {
      const auto& items = collection.get<Kind::MixedList>();
      MixedList out(items.begin() + ks, items.end());
      out.insert(out.end(), items.begin(), items.begin() + ks);
      return OmbraObj::list(std::move(out));
    }
    case Kind::DataFrame: {
      auto lf = frame::LazyFrame::scan(collection.get<Kind::DataFrame>());
      BRUMO_ASSIGN_OR_RETURN(auto out, frame::LazyFrame::concat({lf.slice(ks, ls - ks), lf.slice(0, ks)}).collect());
      return OmbraObj::data_frame(std::move(out));
    }
    // A kind without a case gets this error only if k is not 0; an empty collection or a full turn
    // has already returned it unchanged.
    default: return BrumoErr::UnsupportedBinaryOpErr("rotate", type_name(args[0]), type_name(collection));
  }
}

// Adds one level: an atom or null becomes a series, a series a table of one column, and the
// remaining accepted kinds a list holding the value itself.
Result<OmbraObj> enlist_builtin(Args args) {
  const OmbraObj& v = args[0];
  if (v.is_atom() || v.is_null()) {
    BRUMO_ASSIGN_OR_RETURN(auto s, v.atom_to_series());
    return OmbraObj::series(std::move(s));
  }
  switch (v.kind()) {
    case Kind::Series: {
      BRUMO_ASSIGN_OR_RETURN(auto df, frame::DataFrame::from_columns({v.get<Kind::Series>()}));
      return OmbraObj::data_frame(std::move(df));
    }
    case Kind::Expr:
    case Kind::Matrix:
    case Kind::MixedList:
    case Kind::Dict:
    case Kind::DataFrame:
    case Kind::Fn: return OmbraObj::list(MixedList{v});
    default: return BrumoErr::UnsupportedUnaryOpErr("enlist", type_name(v));
  }
}

// A series gives the positions of its true values, a dict the keys whose values are true, in the
// dict's own order.
Result<OmbraObj> filter_builtin(Args args) {
  BRUMO_TRY(check_arg_types(args, {ArgType::DictSeries}));
  if (const auto* s = args[0].get_if<Kind::Series>()) {
    frame::Series mask = *s;
    const auto id = s->type()->id();
    // Numbers are first turned into booleans, so that true_positions receives a boolean mask in
    // both accepted cases.
    if (arrow::is_integer(id) || arrow::is_floating(id)) {
      BRUMO_ASSIGN_OR_RETURN(mask, frame::series_cast_lenient(*s, arrow::boolean()));
    } else if (id != arrow::Type::BOOL) {
      return BrumoErr::UnsupportedUnaryOpErr("filter", type_name(args[0]));
    }
    BRUMO_ASSIGN_OR_RETURN(auto positions, frame::true_positions(mask));
    return OmbraObj::series(std::move(positions));
  }
  std::vector<std::string> keys;
  for (const auto& [key, value] : args[0].get<Kind::Dict>()) {
    auto truth = value.to_bool();
    if (truth.ok() && *truth) keys.emplace_back(key);  // values that are no numbers are passed over
  }
  BRUMO_ASSIGN_OR_RETURN(auto out, frame::symbol_series("", keys));
  return OmbraObj::series(std::move(out));
}

Result<OmbraObj> cross_builtin(Args args) {
  const OmbraObj& p1 = args[0];
  const OmbraObj& p2 = args[1];
  // Two values with type codes below 1 make one pair directly, so the result is a flat list of
  // two, not a list of pairs.
  if (type_code(p1) < 1 && type_code(p2) < 1) return OmbraObj::list(MixedList{p1, p2});
  if (p1.is(Kind::Series) && p2.is(Kind::Series)) {
    BRUMO_ASSIGN_OR_RETURN(auto left, frame::DataFrame::from_columns({p1.get<Kind::Series>()}));
    BRUMO_ASSIGN_OR_RETURN(auto right, frame::DataFrame::from_columns({p2.get<Kind::Series>()}));
    // A cross join matches every row with every row, so both key lists are empty.
    auto plan = frame::LazyFrame::scan(left).join(frame::LazyFrame::scan(right), {}, {}, frame::JoinHow::Cross);
    BRUMO_ASSIGN_OR_RETURN(auto out, plan.collect());
    return OmbraObj::data_frame(std::move(out));
  }
  auto left = p1.to_items();
  if (!left.ok()) return BrumoErr::UnsupportedUnaryOpErr("cross", type_name(p1));
  auto right = p2.to_items();
  if (!right.ok()) return BrumoErr::UnsupportedUnaryOpErr("cross", type_name(p2));
  // The product is computed with an overflow check, because 2^32 times 2^32 would wrap to 0 in 64
  // bits and pass the limit.
  size_t count = 0;
  // A pairing too large to hold is refused rather than attempted.
  if (__builtin_mul_overflow(left->size(), right->size(), &count) || count > (size_t{1} << 32))
    return frame::not_enough_memory();
  // Each pair is a list of two items.
  BRUMO_TRY(frame::check_result_items(count, 4 * sizeof(OmbraObj)));
  MixedList pairs;
  // Reserved only after both size checks, so a refused pairing allocates nothing for its pairs.
  pairs.reserve(count);
  // The left item changes slowest: 1, 2 crossed with a, b gives (1,a), (1,b), (2,a), (2,b).
  for (const auto& a : *left)
    for (const auto& b : *right) pairs.push_back(OmbraObj::list(MixedList{a, b}));
  return OmbraObj::list(std::move(pairs));
}

}  // namespace brumo
