// `#`: take items (cyclically where the collection is shorter than the
// count), reshape into matrices, select dictionary keys, or slice an
// expression.
#include <arrow/api.h>

#include <cmath>
#include <new>

#include "builtins/operators/operators.h"
#include "builtins/operators/take_support.h"
#include "frame/column/arrow_status.h"
#include "frame/column/memory_budget.h"
#include "frame/expr/expr.h"
#include "frame/expr/expr_ops.h"
#include "frame/kernels/cyclic_repeat.h"
#include "frame/kernels/series_ops.h"
#include "value/arg_type.h"

namespace brumo::ops {
namespace {

frame::Expr i64_lit(int64_t n) { return frame::lit(std::make_shared<arrow::Int64Scalar>(n)); }

// Positions of a cyclic take of c items from L: the first item, then on.
int64_t cyclic_start(int64_t n, uint64_t c, uint64_t len) {
  // Taking from the front starts at the first item. A count of zero also lands here, although most
  // callers return before asking.
  if (n >= 0) return 0;
  // The start is chosen so that a take from the end finishes on the last item. With n = -5 and len
  // = 3, c % len is 2 and the start is 1, giving items 1, 2, 0, 1, 2. The outer remainder turns a
  // start of len into 0 when c is a multiple of len. The length must not be zero.
  return static_cast<int64_t>((len - c % len) % len);
}

// Only the size of the count matters for an atom, so 3 and -3 give the same series. The atom goes
// through a series of one item to obtain an Arrow scalar of its type, which is then repeated c
// times.
Result<OmbraObj> repeat_atom(const OmbraObj& atom, uint64_t c) {
  BRUMO_ASSIGN_OR_RETURN(auto one, atom.atom_to_series());
  BRUMO_TRY(check_count(c, 1));
  // The width is measured from the actual item, since a long text needs far more room than a
  // number; eight bytes is the least assumed.
  BRUMO_TRY(frame::check_result_items(c, std::max<uint64_t>(8, frame::bytes_per_item(*one.data()))));
  FRAME_ASSIGN_OR_RETURN(auto scalar, one.data()->GetScalar(0));
  FRAME_ASSIGN_OR_RETURN(auto array, arrow::MakeArrayFromScalar(*scalar, static_cast<int64_t>(c)));
  return OmbraObj::series(frame::Series(std::string(), std::move(array)));
}

Result<OmbraObj> take_series(const frame::Series& s, int64_t n, uint64_t c) {
  // A slice of length zero keeps the name and type of the series, which an untyped empty result
  // would lose.
  if (n == 0) return OmbraObj::series(slice_series(s, 0, 0));
  BRUMO_TRY(check_count(c, 1));
  auto data = s.data();
  if (data->length() == 0) {
    BRUMO_TRY(check_count(c, 8));
    // An empty series gives nulls of its own element type.
    FRAME_ASSIGN_OR_RETURN(auto nulls, arrow::MakeArrayOfNull(data->type(), static_cast<int64_t>(c)));
    return OmbraObj::series(frame::Series(s.name(), std::move(nulls)));
  }
  auto len = static_cast<uint64_t>(data->length());
  BRUMO_ASSIGN_OR_RETURN(auto out, frame::cyclic_repeat(data, cyclic_start(n, c, len), static_cast<int64_t>(c)));
  return OmbraObj::series(frame::Series(s.name(), std::move(out)));
}

Result<OmbraObj> take_list(const MixedList& items, int64_t n, uint64_t c) {
  // An empty list stays empty whatever the count, unlike an empty series, which is filled with
  // nulls of its type.
  if (n == 0 || items.empty()) return OmbraObj::list({});
  BRUMO_TRY(check_count(c, sizeof(OmbraObj)));
  MixedList out;
  try {
    // The count has passed the size check, but the allocation itself can still fail, and that is
    // turned into the same kind of error.
    out.reserve(c);
  } catch (const std::bad_alloc&) {
    return BrumoErr::Err("Requires a count whose result fits in memory, got '" + std::to_string(c) + "'");
  }
  size_t pos = static_cast<size_t>(cyclic_start(n, c, items.size()));
  for (uint64_t i = 0; i < c; ++i) {
    out.push_back(items[pos]);
    // The position wraps to the first item after the last one, so the list is repeated as often as
    // the count needs.
    pos = pos + 1 == items.size() ? 0 : pos + 1;
  }
  return OmbraObj::list(std::move(out));
}

// Every column is repeated from the same start and to the same length, which keeps the rows
// aligned. An empty frame stays empty and keeps its columns.
Result<OmbraObj> take_frame(const frame::DataFrame& df, int64_t n, uint64_t c) {
  const int64_t height = df.height();
  if (n == 0 || height == 0) return OmbraObj::data_frame(slice_frame(df, 0, 0));
  BRUMO_TRY(check_count(c, 1));
  const auto len = static_cast<uint64_t>(height);
  const int64_t start = cyclic_start(n, c, len);
  // The whole result is measured before any column is built.
  const auto& table = df.table();
  uint64_t row_bytes = 0;
  for (const auto& column : table->columns()) row_bytes += frame::bytes_per_item(*column);
  BRUMO_TRY(frame::check_result_items(c, row_bytes));
  std::vector<std::shared_ptr<arrow::ChunkedArray>> columns;
  columns.reserve(static_cast<size_t>(table->num_columns()));
  for (const auto& column : table->columns()) {
    BRUMO_ASSIGN_OR_RETURN(auto repeated, frame::cyclic_repeat(column, start, static_cast<int64_t>(c)));
    columns.push_back(std::make_shared<arrow::ChunkedArray>(std::move(repeated)));
  }
  return OmbraObj::data_frame(
      frame::DataFrame(arrow::Table::Make(table->schema(), std::move(columns), static_cast<int64_t>(c))));
}

// Dictionary keys cannot repeat, so the count is capped at the number of entries and nothing is
// cycled. With 5 entries, n = -2 gives k = 2 and first = 3, so entries 3 and 4 are copied in their
// order.
Result<OmbraObj> take_dict(const Dict& dict, int64_t n, uint64_t c) {
  const uint64_t len = dict.size();
  uint64_t k = std::min(c, len);
  uint64_t first = n > 0 ? 0 : len - k;
  if (n == 0) k = 0;
  Dict out;
  for (uint64_t i = first; i < first + k; ++i) out.insert(dict.key_at(i), dict.value_at(i));
  return OmbraObj::dict(std::move(out));
}

// Matrices are not cycled either: a count at or above the number of rows gives the whole matrix. A
// count of zero gives no rows but keeps the number of columns.
Result<OmbraObj> take_matrix(const Matrix& m, int64_t n, uint64_t c) {
  if (n == 0) return OmbraObj::matrix(matrix_block(m, 0, 0, 0, m.cols));
  if (c >= m.rows) return OmbraObj::matrix(m);
  return OmbraObj::matrix(matrix_block(m, n > 0 ? 0 : m.rows - c, c, 0, m.cols));
}

// Rows and columns selected from the start (>= 0) or the end (< 0).
std::pair<size_t, size_t> kept(int64_t n, size_t total) {
  // The count is capped at total, so the returned start and length stay inside the matrix. For n =
  // -2 and total = 5 the result is start 3, length 2.
  size_t k = static_cast<size_t>(std::min<uint64_t>(magnitude(n), total));
  return n >= 0 ? std::make_pair(size_t{0}, k) : std::make_pair(total - k, k);
}

Result<OmbraObj> shape_pair(const BinaryOpRecord& rec) {
  BRUMO_ASSIGN_OR_RETURN(auto dims, read_shape_pair(rec.left.get<Kind::Series>()));
  auto [r, k] = dims;
  if (auto* m = rec.right.get_if<Kind::Matrix>()) {
    // A matrix is only ever cropped here, never enlarged. If one dimension is smaller, kept caps
    // the other at the matrix's size; if neither is smaller, the matrix is returned unchanged.
    if (magnitude(r) < m->rows || magnitude(k) < m->cols) {
      auto [r0, rn] = kept(r, m->rows);
      auto [c0, cn] = kept(k, m->cols);
      return OmbraObj::matrix(matrix_block(*m, r0, rn, c0, cn));
    }
    return rec.right;
  }
  if (r < 0 || k < 0)
    return BrumoErr::Err("Requires positive dimensions, got '" + std::to_string(r) + ", " + std::to_string(k) + "'");
  auto rows = static_cast<uint64_t>(r), cols = static_cast<uint64_t>(k);
  // The division tests rows * cols against 2^40 without computing the product, which could
  // overflow and look small. Zero columns are excluded to avoid dividing by zero.
  if (cols != 0 && rows > (static_cast<uint64_t>(1) << 40) / cols)
    return BrumoErr::Err("Requires a count whose result fits in memory, got '" + std::to_string(r) + ", " +
                         std::to_string(k) + "'");
  const uint64_t total = rows * cols;
  BRUMO_TRY(check_count(total, sizeof(double)));
  const OmbraObj& right = rec.right;
  // This comparison depends on the order of the Kind enumerators: a kind placed at or before I64
  // is read as a number and fills the whole matrix.
  if (right.kind() <= Kind::I64 || right.is(Kind::F32) || right.is(Kind::F64)) {
    Matrix out;
    out.rows = rows;
    out.cols = cols;
    out.data.assign(total, *right.to_f64());
    return OmbraObj::matrix(std::move(out));
  }
  if (auto* s = right.get_if<Kind::Series>()) {
    auto id = s->type()->id();
    bool numeric = id == arrow::Type::BOOL || arrow::is_integer(id) || arrow::is_floating(id);
    if (s->length() == 0 || !numeric)
      return BrumoErr::Err("Requires non-empty bool or numeric series to generate matrix, got '" + type_name(right) +
                           "' with len '" + std::to_string(s->length()) + "'");
    auto floats = frame::series_to_float(*s);
    if (!floats.ok()) return from_df_err(floats.error());
    // The series may consist of several chunks; joining them lets the loop below index one flat
    // array.
    FRAME_ASSIGN_OR_RETURN(auto flat, arrow::Concatenate(floats->data()->chunks()));
    // The static_cast below is valid only for a double array, so a narrower float result is
    // widened first.
    if (flat->type_id() != arrow::Type::DOUBLE) {
      FRAME_ASSIGN_OR_RETURN(auto wide, arrow::compute::Cast(*flat, arrow::float64()));
      flat = wide;
    }
    const auto& values = static_cast<const arrow::DoubleArray&>(*flat);
    Matrix out;
    out.rows = rows;
    out.cols = cols;
    out.data.resize(total);
    const auto len = static_cast<uint64_t>(values.length());
    for (uint64_t i = 0; i < total; ++i) {
      // Values fill the matrix row by row and start over when they run out: 1, 2 in a shape of 2
      // by 3 gives rows 1, 2, 1 and 2, 1, 2. Nulls become NaN.
      auto j = static_cast<int64_t>(i % len);
      out.data[i] = values.IsNull(j) ? std::nan("") : values.Value(j);
    }
    return OmbraObj::matrix(std::move(out));
  }
  return binary_op_err(rec);
}

}  // namespace

// The order of the tests matters. Expressions are handled first because they only build a slice,
// then the class of the left operand is checked, then shape pairs and key selections, so that what
// remains must be a single integer count.
Result<OmbraObj> take(const OmbraObj& left, const OmbraObj& right) {
  BinaryOpRecord rec{"#", left, right};
  if (auto* e = right.get_if<Kind::Expr>()) {
    if (!left.is_int_like()) return BrumoErr::Err(check_arg_type(left, 0, ArgType::BoolInt));
    int64_t n = *expect_i64(left);
    if (n >= 0) return OmbraObj::expr(frame::function(frame::expr_ops::kSlice, {*e, i64_lit(0), i64_lit(n)}));
    // A negative offset counts from the end, so n = -3 becomes a slice with offset -3 and length
    // 3.
    return OmbraObj::expr(frame::function(frame::expr_ops::kSlice,
                                          {*e, i64_lit(n), i64_lit(static_cast<int64_t>(magnitude(n)))}));
  }
  if (!take_left_class_ok(left)) return take_left_class_err(left);
  if (is_shape_pair(left)) return shape_pair(rec);
  if (is_key_selection(left) && right.is(Kind::Dict)) {
    BRUMO_ASSIGN_OR_RETURN(auto keys, read_keys(left));
    Dict out;
    for (const auto& [key, value] : right.get<Kind::Dict>()) {
      // The result keeps every key of the dictionary in its order, with null as the value of those
      // not named. Requested keys that the dictionary lacks are not added.
      bool selected = std::find(keys.begin(), keys.end(), key) != keys.end();
      out.insert(key, selected ? value : OmbraObj::null());
    }
    return OmbraObj::dict(std::move(out));
  }
  if (!is_integer_atom(left)) return binary_op_err(rec);
  const int64_t n = *expect_i64(left);
  const uint64_t c = magnitude(n);
  if (right.is_atom()) return repeat_atom(right, c);
  switch (right.kind()) {
    case Kind::Null: {
      BRUMO_TRY(check_count(c, sizeof(OmbraObj)));
      // Null is taken as a list of one null. Since that list has one item, the sign of the count
      // makes no difference and only zero is told apart.
      return take_list(MixedList{OmbraObj::null()}, n == 0 ? 0 : 1, c);
    }
    case Kind::Series: return take_series(right.get<Kind::Series>(), n, c);
    case Kind::MixedList: return take_list(right.get<Kind::MixedList>(), n, c);
    case Kind::DataFrame: return take_frame(right.get<Kind::DataFrame>(), n, c);
    case Kind::Dict: return take_dict(right.get<Kind::Dict>(), n, c);
    case Kind::Matrix: return take_matrix(right.get<Kind::Matrix>(), n, c);
    default: return binary_op_err(rec);
  }
}

}  // namespace brumo::ops
