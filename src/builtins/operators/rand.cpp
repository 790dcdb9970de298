// `?`: find an item in a list or dictionary, permute a collection (Null on
// the left), or draw n values (with repeats) or |n| values (without) from a
// range or a collection. Each drawing call takes one output of the global
// generator as the seed of its own generator.
#include <arrow/api.h>
#include <arrow/compute/api.h>

#include <cmath>

#include "base/float_text.h"
#include "builtins/math/global_rng.h"
#include "builtins/math/rand_draws.h"
#include "builtins/operators/operators.h"
#include "builtins/operators/take_support.h"
#include "frame/column/arrow_status.h"
#include "frame/column/compute.h"
#include "frame/column/view_columns.h"

namespace brumo::ops {
namespace {

// T is the C++ value type that the builder for ArrowType appends, and type is the Arrow type the
// result carries. The series has an empty name. An empty vector still gives a series of the
// requested type, with length zero, which the draws with a count of zero rely on.
template <typename ArrowType, typename T>
Result<OmbraObj> typed_series(const std::vector<T>& values, std::shared_ptr<arrow::DataType> type) {
  using Builder = typename arrow::TypeTraits<ArrowType>::BuilderType;
  Builder builder(type, arrow::default_memory_pool());
  FRAME_RETURN_NOT_OK(builder.AppendValues(values));
  std::shared_ptr<arrow::Array> out;
  FRAME_RETURN_NOT_OK(builder.Finish(&out));
  return OmbraObj::series(frame::Series(std::string(), std::move(out)));
}

// Each byte stands for one boolean, zero for false and nonzero for true; the builder packs them
// into bits.
Result<OmbraObj> bool_series(const std::vector<uint8_t>& values) {
  arrow::BooleanBuilder builder;
  FRAME_RETURN_NOT_OK(builder.AppendValues(values));
  std::shared_ptr<arrow::Array> out;
  FRAME_RETURN_NOT_OK(builder.Finish(&out));
  return OmbraObj::series(frame::Series(std::string(), std::move(out)));
}

// Positions as an Arrow index array.
Result<std::shared_ptr<arrow::Array>> index_array(const std::vector<uint64_t>& positions) {
  arrow::UInt64Builder builder;
  FRAME_RETURN_NOT_OK(builder.AppendValues(positions));
  std::shared_ptr<arrow::Array> out;
  FRAME_RETURN_NOT_OK(builder.Finish(&out));
  return out;
}

// The rows of a series, table, matrix or list at the given positions.
Result<OmbraObj> pick(const OmbraObj& from, const std::vector<uint64_t>& positions) {
  // Positions may repeat and come in any order, and the result has one row per position in the
  // order given. The matrix and list branches index directly without a bounds check, so callers
  // must pass positions below the row count.
  switch (from.kind()) {
    case Kind::Series:
    case Kind::DataFrame: {
      BRUMO_TRY(frame::ensure_compute());
      BRUMO_ASSIGN_OR_RETURN(auto index, index_array(positions));
      // The selection kernel takes no views (as polars hands texts over).
      if (auto* s = from.get_if<Kind::Series>()) {
        BRUMO_ASSIGN_OR_RETURN(auto plain, frame::without_views(s->data()));
        FRAME_ASSIGN_OR_RETURN(auto out, arrow::compute::Take(arrow::Datum(plain), arrow::Datum(index)));
        // Rows picked from a series keep its name, whereas series drawn from a range are unnamed.
        return OmbraObj::series(frame::Series(s->name(), out.chunked_array()));
      }
      BRUMO_ASSIGN_OR_RETURN(auto table, frame::without_views(from.get<Kind::DataFrame>()));
      FRAME_ASSIGN_OR_RETURN(auto out, arrow::compute::Take(arrow::Datum(table.table()), arrow::Datum(index)));
      return OmbraObj::data_frame(frame::DataFrame(out.table()));
    }
    case Kind::Matrix: {
      const auto& m = from.get<Kind::Matrix>();
      Matrix out;
      out.rows = positions.size();
      out.cols = m.cols;
      out.data.reserve(out.rows * m.cols);
      // Cells lie row after row in data, so row r is the stretch from r * cols up to (r + 1) *
      // cols. With 3 columns, position 2 copies cells 6, 7 and 8.
      for (uint64_t r : positions)
        out.data.insert(out.data.end(), m.data.begin() + static_cast<std::ptrdiff_t>(r * m.cols),
                        m.data.begin() + static_cast<std::ptrdiff_t>((r + 1) * m.cols));
      return OmbraObj::matrix(std::move(out));
    }
    case Kind::MixedList: {
      const auto& items = from.get<Kind::MixedList>();
      MixedList out;
      out.reserve(positions.size());
      for (uint64_t p : positions) out.push_back(items[p]);
      return OmbraObj::list(std::move(out));
    }
    default: return BrumoErr::Err("Unsupported permute rand(?) for '" + type_name(from) + "'");
  }
}

// Scans in order and stops at the first match, giving an index for a list and a key for a
// dictionary. When nothing matches, a list gives its own length (3 for a list of three items) and
// a dictionary gives an empty symbol. The left operand must be one of these two kinds, which
// rand_find checks before calling.
Result<OmbraObj> find(const OmbraObj& left, const OmbraObj& right) {
  auto is_match = [&](const OmbraObj& item) -> Result<bool> {
    BRUMO_ASSIGN_OR_RETURN(auto m, match(item, right));
    // With an Expr operand match builds an expression instead of a boolean. That has no truth
    // value here, so the search ends with a type error rather than counting the item as a miss.
    if (!m.is(Kind::Boolean)) return BrumoErr::MismatchedTypeErr("bool", type_name(m));
    return m.get<Kind::Boolean>();
  };
  if (auto* list = left.get_if<Kind::MixedList>()) {
    for (size_t i = 0; i < list->size(); ++i) {
      BRUMO_ASSIGN_OR_RETURN(bool hit, is_match((*list)[i]));
      if (hit) return OmbraObj::i64(static_cast<int64_t>(i));
    }
    return OmbraObj::i64(static_cast<int64_t>(list->size()));
  }
  for (const auto& [key, value] : left.get<Kind::Dict>()) {
    BRUMO_ASSIGN_OR_RETURN(bool hit, is_match(value));
    if (hit) return OmbraObj::symbol(key);
  }
  return OmbraObj::symbol(std::string());
}

// These are the kinds that pick can select rows from. The two have to stay in step, because
// callers use this test before they hand a value to pick.
bool is_row_collection(const OmbraObj& v) {
  return v.is(Kind::Series) || v.is(Kind::DataFrame) || v.is(Kind::Matrix) || v.is(Kind::MixedList);
}

BrumoErr empty_range(const OmbraObj& bound) {
  return BrumoErr::Err("Requires the upper of the range > 0 for repeat rand(?), got '" + bound.fmt() + "'");
}

// Draws n values that may repeat. An atom on the right is an upper bound whose type becomes the
// type of the result, so an I16 bound gives an Int16 series; a collection is sampled by row
// position instead. Negative I16, I32 and I64 bounds have been refused by rand_find.
Result<OmbraObj> draw_with_repeats(Xoshiro256& g, uint64_t n, const OmbraObj& right) {
  // No value drawn from a range is wider than eight bytes. The check comes before the vectors
  // reserve room, so that a huge count ends as an error.
  BRUMO_TRY(check_count(n, 8));
  switch (right.kind()) {
    case Kind::Boolean: return bool_series(rand_bools(g, n));
    case Kind::U8:
    case Kind::I16:
    case Kind::I32:
    case Kind::Date: {
      int64_t upper = *expect_i64(right);
      // With a count of zero nothing is drawn, so a bound of zero or less is accepted and gives an
      // empty series. With a higher count there is no value to choose from, which is an error.
      if (upper <= 0) {
        if (n == 0) return right.is(Kind::Date) ? typed_series<arrow::Date32Type>(std::vector<int32_t>{}, arrow::date32())
                                                : typed_series<arrow::Int64Type>(std::vector<int64_t>{}, arrow::int64());
        return empty_range(right);
      }
      std::vector<uint32_t> raw;
      raw.reserve(n);
      // The bound comes from a type of at most 32 bits and is above zero here, so the cast to
      // uint32_t loses nothing.
      for (uint64_t i = 0; i < n; ++i) raw.push_back(draw_u32(g, static_cast<uint32_t>(upper)));
      switch (right.kind()) {
        case Kind::U8: return typed_series<arrow::UInt8Type>(std::vector<uint8_t>(raw.begin(), raw.end()), arrow::uint8());
        case Kind::I16: return typed_series<arrow::Int16Type>(std::vector<int16_t>(raw.begin(), raw.end()), arrow::int16());
        case Kind::I32: return typed_series<arrow::Int32Type>(std::vector<int32_t>(raw.begin(), raw.end()), arrow::int32());
        default: return typed_series<arrow::Date32Type>(std::vector<int32_t>(raw.begin(), raw.end()), arrow::date32());
      }
    }
    case Kind::I64:
    case Kind::Time:
    case Kind::Datetime:
    case Kind::Timestamp:
    case Kind::Duration: {
      int64_t upper = *expect_i64(right);
      // A bad bound passes when n is zero, because the loop below then never uses it.
      if (upper <= 0 && n > 0) return empty_range(right);
      std::vector<int64_t> values;
      values.reserve(n);
      for (uint64_t i = 0; i < n; ++i) values.push_back(static_cast<int64_t>(draw_u64(g, static_cast<uint64_t>(upper))));
      BRUMO_ASSIGN_OR_RETURN(auto s, typed_series<arrow::Int64Type>(values, arrow::int64()));
      // The temporal kinds hold 64-bit counts, so View relabels the same buffer with the type of
      // the bound and converts no numbers.
      auto data = s.get<Kind::Series>().data()->chunk(0)->View(right.atom_dtype());
      if (!data.ok()) return frame::from_arrow(data.status());
      return OmbraObj::series(frame::Series(std::string(), *data));
    }
    case Kind::F32:
    case Kind::F64: {
      double upper = *right.to_f64();
      // The test is written as a negation so that NaN is caught as well: NaN > 0 is false.
      // Infinity passes that half and is caught by isfinite.
      if (!(upper > 0) || !std::isfinite(upper)) {
        if (n > 0)
          return BrumoErr::Err("Requires a finite upper of the range > 0 for repeat rand(?), got '" + right.fmt() + "'");
      }
      if (right.is(Kind::F32)) {
        // The scale is computed only when something will be drawn, since with n at zero the bound
        // may still be zero, negative, NaN or infinite.
        float scale = n ? f32_scale(right.get<Kind::F32>()) : 0.0f;
        std::vector<float> values;
        values.reserve(n);
        for (uint64_t i = 0; i < n; ++i) values.push_back(draw_f32(g, scale));
        return typed_series<arrow::FloatType>(values, arrow::float32());
      }
      double scale = n ? f64_scale(upper) : 0.0;
      std::vector<double> values;
      values.reserve(n);
      for (uint64_t i = 0; i < n; ++i) values.push_back(draw_f64(g, scale));
      return typed_series<arrow::DoubleType>(values, arrow::float64());
    }
    default: break;
  }
  if (!is_row_collection(right))
    return BrumoErr::Err("Unsupported '" + type_name(right) + "' for repeat rand(?)");
  const uint64_t len = right.len();
  if (len == 0 && n > 0) return BrumoErr::Err("Requires a non-empty collection for repeat rand(?), got '" + type_name(right) + "'");
  // Series and tables are sampled from a second seed of the global generator.
  Xoshiro256 sampler = right.is(Kind::Series) || right.is(Kind::DataFrame) ? Xoshiro256::from_seed(rng_next_u64()) : g;
  // An empty collection gets this far only with n at zero, and then rand_positions is not called,
  // so it never has to choose from zero rows.
  return pick(right, n ? rand_positions(sampler, n, len) : std::vector<uint64_t>{});
}

// Draws t different values, where t is at least 1 because rand_find comes here only for a negative
// count. The population size m is the bound for an integer atom and the length otherwise: a count
// of -3 with a bound of 10 picks 3 of 10 positions.
Result<OmbraObj> draw_without_repeats(Xoshiro256& g, uint64_t t, const OmbraObj& right) {
  if (right.is(Kind::F32) || right.is(Kind::F64))
    return BrumoErr::Err("Unsupported float type for no-repeat rand(?), got '" + format_f64(*right.to_f64()) + "'");
  uint64_t m = right.len();
  if (is_integer_atom(right) && !right.is(Kind::Boolean)) {
    int64_t upper = *expect_i64(right);
    if (upper == 0)
      return BrumoErr::Err("Requires the upper of the range > 0 for no-repeat rand(?), got '" + std::to_string(upper) + "'");
    // Negative I16, I32 and I64 bounds were refused in rand_find; without that, this cast would
    // turn them into enormous populations.
    m = static_cast<uint64_t>(upper);
  }
  // A population of m holds at most m different values, so a count of -5 with a bound of 3 fails
  // here, before anything is allocated.
  if (m < t)
    return BrumoErr::Err("Requires num less than and equals to collection length '" + std::to_string(m) +
                         "' for no repeats rand(?), got '" + std::to_string(t) + "'");
  BRUMO_TRY(check_count(t, 8));
  switch (right.kind()) {
    case Kind::Boolean: return bool_series({0});
    case Kind::U8:
    case Kind::I16:
    case Kind::I32:
    case Kind::I64: {
      auto positions = distinct_positions(g, t, m);
      // The positions themselves are the drawn values. They are built as Int64 and then cast to
      // the type of the bound; Arrow's default cast reports a value that does not fit instead of
      // wrapping it.
      std::vector<int64_t> values(positions.begin(), positions.end());
      BRUMO_ASSIGN_OR_RETURN(auto s, typed_series<arrow::Int64Type>(values, arrow::int64()));
      auto cast = arrow::compute::Cast(arrow::Datum(s.get<Kind::Series>().data()), right.atom_dtype());
      if (!cast.ok()) return frame::from_arrow(cast.status());
      return OmbraObj::series(frame::Series(std::string(), cast->chunked_array()));
    }
    case Kind::Date:
    case Kind::Time:
    case Kind::Datetime:
    case Kind::Timestamp:
    case Kind::Duration: {
      // The population is the one zero count.
      BRUMO_ASSIGN_OR_RETURN(auto s, typed_series<arrow::Int64Type>(std::vector<int64_t>{0}, arrow::int64()));
      // View only reinterprets data of the same width, so the zero is first brought to the storage
      // width of the target: 32 bits for Date, 64 for the others.
      auto cast = arrow::compute::Cast(arrow::Datum(s.get<Kind::Series>().data()),
                                       right.is(Kind::Date) ? arrow::int32() : arrow::int64());
      if (!cast.ok()) return frame::from_arrow(cast.status());
      auto view = cast->chunked_array()->chunk(0)->View(right.atom_dtype());
      if (!view.ok()) return frame::from_arrow(view.status());
      return OmbraObj::series(frame::Series(std::string(), *view));
    }
    default: break;
  }
  if (!is_row_collection(right))
    return BrumoErr::Err("Unsupported '" + type_name(right) + "' for no-repeat rand(?)");
  // For series and tables g stays unused and a second output of the global generator is taken.
  // Both steps belong to the sequence: dropping either would change what later calls draw from the
  // same starting state.
  Xoshiro256 sampler = right.is(Kind::Series) || right.is(Kind::DataFrame) ? Xoshiro256::from_seed(rng_next_u64()) : g;
  return pick(right, distinct_positions(sampler, t, m));
}

}  // namespace

// The left operand picks the operation: a list or dictionary is searched, Null permutes, and a
// count draws, with its sign choosing between repeats and none. Other kinds, Boolean among them,
// get the operator's type error.
Result<OmbraObj> rand_find(const OmbraObj& left, const OmbraObj& right) {
  BinaryOpRecord rec{"?", left, right};
  const bool count = left.is(Kind::U8) || left.is(Kind::I16) || left.is(Kind::I32) || left.is(Kind::I64);
  if (!count && !left.is_null() && !left.is(Kind::MixedList) && !left.is(Kind::Dict)) return binary_op_err(rec);
  // The search returns before the global generator is touched, so finding an item does not shift
  // later draws.
  if (left.is(Kind::MixedList) || left.is(Kind::Dict)) return find(left, right);
  Xoshiro256 g = Xoshiro256::from_seed(rng_next_u64());
  if (left.is_null()) {
    if (!is_row_collection(right)) return BrumoErr::Err("Unsupported permute rand(?) for '" + type_name(right) + "'");
    const uint64_t len = right.len();
    Xoshiro256 sampler = right.is(Kind::Series) || right.is(Kind::DataFrame) ? Xoshiro256::from_seed(rng_next_u64()) : g;
    // Drawing len different positions out of len uses each row exactly once, which makes the
    // result a permutation.
    return pick(right, distinct_positions(sampler, len, len));
  }
  // U8 is left out because it cannot be negative. Zero passes, and the drawing functions decide on
  // it: a count of zero gives an empty series, other counts an error.
  if ((right.is(Kind::I16) || right.is(Kind::I32) || right.is(Kind::I64)) && *expect_i64(right) < 0)
    return BrumoErr::Err("Requires the upper of the range >= 0 for repeat rand(?), got '" +
                         std::to_string(*expect_i64(right)) + "'");
  const int64_t n = *expect_i64(left);
  if (n >= 0) return draw_with_repeats(g, static_cast<uint64_t>(n), right);
  return draw_without_repeats(g, magnitude(n), right);
}

}  // namespace brumo::ops
