/*
 * Turns a column and one group id per row into an Arrow array with one value per group.
 * accumulate_by_ids picks the path by aggregation and type: numeric folds widen to i64 or f64,
 * join the chunks into one array, fold rows into cells indexed by group id, and write the cells
 * out. Counts, last rows, extremes and integer sums and products may fold in runs that merge in
 * row order; float sums, products and moments take one pass in row order, as their rounding
 * depends on it. Variance and correlation first gather moments, then apply a formula. A nullopt
 * result is no error: it leaves the column to the caller.
 */
#include "frame/exec/aggregate/group_accumulators.h"

#include <arrow/api.h>
#include <arrow/compute/api.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <type_traits>

#include "frame/column/arrow_status.h"
#include "frame/column/parallel.h"
#include "frame/exec/aggregate/fold_by_group.h"
#include "frame/exec/aggregate/group_extremes.h"
#include "frame/exec/aggregate/group_median.h"
#include "frame/exec/aggregate/integer_moments.h"
#include "frame/exec/aggregate/present_values.h"
#include "frame/expr/expr_eval_internal.h"

namespace brumo::frame {
namespace cp = arrow::compute;
namespace {

// Goes by Arrow's type ids, so booleans, decimals, dates and times are not plain numbers even
// though they are stored as bits or integers.
bool is_plain_number(const arrow::DataType& t) { return arrow::is_integer(t.id()) || arrow::is_floating(t.id()); }


// The result has no validity bitmap to fill: a group without values counts 0, never null.
Result<std::shared_ptr<arrow::Array>> u32_counts(const std::vector<uint32_t>& counts) {
  arrow::UInt32Builder out;
  FRAME_RETURN_NOT_OK(out.AppendValues(counts));
  FRAME_ASSIGN_OR_RETURN(auto a, out.Finish());
  return a;
}

// One contiguous array of a column: its only chunk, or its chunks joined.
Result<std::shared_ptr<arrow::Array>> whole(const arrow::ChunkedArray& data) {
  // A single chunk is shared, not copied. Row numbers index straight into the returned array,
  // which is why several chunks have to be joined before a fold.
  if (data.num_chunks() == 1) return data.chunk(0);
  // Concatenate refuses an empty list of arrays, so a column without chunks gets an empty array of
  // its type here.
  if (data.num_chunks() == 0) return to_result(arrow::MakeEmptyArray(data.type()));
  FRAME_ASSIGN_OR_RETURN(auto joined, arrow::Concatenate(data.chunks()));
  return joined;
}

// Counts rows and ignores the value handed in. Addition gives the same total in any split, and a
// default cell adds 0, so it meets what fold_any_order asks of a cell.
struct CountCell {
  uint32_t n = 0;
  void add(uint8_t) { ++n; }
  void merge(const CountCell& o) { n += o.n; }
};

// Counts present values with skip_nulls, else all rows. A group holding 5, null, 7 gives 2 with it
// and 3 without.
Result<std::shared_ptr<arrow::Array>> counts_of(const Series& values, const GroupIds& g, bool skip_nulls) {
  std::vector<CountCell> cells;
  const int64_t rows = static_cast<int64_t>(g.ids.size());
  // Without nulls both kinds of count agree, so the ids alone decide the result and the column's
  // chunks need not be joined.
  if (!skip_nulls || values.null_count() == 0) {
    auto every = [](int64_t, uint8_t&) { return true; };
    cells = fold_any_order<CountCell, uint8_t>(g.ids.data(), rows, g.count, every);
  } else {
    BRUMO_ASSIGN_OR_RETURN(auto a, whole(*values.data()));
    // Only present() is asked of this reader. The uint8_t fills the template's value type and does
    // not describe the column, whose values are not read.
    const PresentValues<uint8_t> c(*a);
    auto present = [&](int64_t r, uint8_t&) { return c.present(r); };
    cells = fold_any_order<CountCell, uint8_t>(g.ids.data(), rows, g.count, present);
  }
  std::vector<uint32_t> counts(g.count);
  for (uint32_t k = 0; k < g.count; ++k) counts[k] = cells[k].n;
  return u32_counts(counts);
}

// The last row of a group: the latest one folded.
struct LastRowCell {
  // -1 means no row of this group was met, which no real row number can equal.
  int64_t row = -1;
  void add(int64_t r) { row = r; }
  // The other cell comes from a later run, so its row wins whenever it has one: 3 merged with 9
  // gives 9, while 3 merged with -1 stays 3.
  void merge(const LastRowCell& o) {
    if (o.row >= 0) row = o.row;
  }
};

// Finds one row number per group, then takes the column's values at those rows. Nulls are not
// skipped: if a group's first or last row is null, its result is null.
Result<std::shared_ptr<arrow::Array>> ends_of(const Series& values, const GroupIds& g, bool last) {
  std::vector<int64_t> rows;
  if (last) {
      // The value folded is the row number itself, and each row is accepted, so the column is not
      // looked at until Take.
      auto row = [](int64_t r, int64_t& v) {
      v = r;
      return true;
    };
    const auto cells = fold_any_order<LastRowCell, int64_t>(g.ids.data(), static_cast<int64_t>(g.ids.size()),
                                                            g.count, row);
    rows.resize(g.count);
    // Take checks its positions and fails on a negative one, so a cell still at -1 is raised to 0.
    for (uint32_t k = 0; k < g.count; ++k) rows[k] = std::max<int64_t>(cells[k].row, 0);
  } else {
    // The first row of each group already comes with the group ids, so no fold is needed.
    rows = g.first_rows;
  }
  arrow::Int64Builder idx;
  FRAME_RETURN_NOT_OK(idx.AppendValues(rows));
  FRAME_ASSIGN_OR_RETURN(auto positions, idx.Finish());
  FRAME_ASSIGN_OR_RETURN(auto out, cp::Take(arrow::Datum(values.data()), arrow::Datum(positions)));
  return datum_array(out);
}

// A group's running sum (wrapping for integers) and count of values.
template <typename T>
struct TotalCell {
  T acc = 0;
  int64_t seen = 0;
  // Integers are added as unsigned because signed overflow is undefined in C++, while unsigned
  // addition wraps modulo 2^64. The largest i64 plus 1 thus becomes the smallest. The same bits
  // are right for u64 values carried as i64.
  void add(T v) {
    if constexpr (std::is_integral_v<T>)
      acc = static_cast<T>(static_cast<uint64_t>(acc) + static_cast<uint64_t>(v));
    else
      acc += v;
    ++seen;
  }
  void merge(const TotalCell& o) {
    // Adding up partial float sums would round differently from one pass over the rows. The
    // assertion fires only if merge is instantiated, so TotalCell<double> still compiles in
    // fold_in_row_order but not in fold_any_order.
    static_assert(std::is_integral_v<T>, "sums of floats keep row order");
    acc = static_cast<T>(static_cast<uint64_t>(acc) + static_cast<uint64_t>(o.acc));
    seen += o.seen;
  }
};

// A group's least (or greatest) value so far. A NaN held so far gives way
// to the next value, as over the rows; a later run of rows merges as if
// its values came next.
template <typename T, bool kMin>
struct ExtremeCell {
  // Holds no real value while seen is 0; read seen before trusting it.
  T acc{};
  int64_t seen = 0;
  // For a minimum, NaN then 3 gives 3: 3 < NaN is false, so the isnan branch replaces it. 3 then
  // NaN keeps 3, and a group of only NaN stays NaN. Leaves seen alone, so that add can count one
  // value and merge a whole run's.
  void meet(T v) {
    if (seen == 0 || (kMin ? v < acc : v > acc)) acc = v;
    else if constexpr (std::is_floating_point_v<T>) {
      if (std::isnan(acc)) acc = v;
    }
  }
  void add(T v) {
    meet(v);
    ++seen;
  }
  void merge(const ExtremeCell& o) {
    // An empty cell's acc is 0, not a value of the column. Without this return, a minimum of 5
    // merged with a run that lacks the group would become 0.
    if (o.seen == 0) return;
    meet(o.acc);
    seen += o.seen;
  }
};

// Sum, min or max per group in T (i64 wrapping for integers, f64 for
// floats); null where a group has no value, except sums (0). Integer sums
// and extremes fold in any split of the rows; sums of floats keep one pass
// in row order.
template <typename T>
Result<std::shared_ptr<arrow::Array>> numeric_of(const arrow::ChunkedArray& data, const GroupIds& g, GroupAcc kind) {
  const size_t groups = g.count;
  BRUMO_ASSIGN_OR_RETURN(auto a, whole(data));
  const PresentValues<T> c(*a);
  // Bounds the fold by the shorter of column and ids, so neither is read past its end.
  const int64_t rows = std::min<int64_t>(a->length(), static_cast<int64_t>(g.ids.size()));
  const uint32_t* ids = g.ids.data();
  // A row for which read gives false never reaches a cell, so nulls leave both acc and seen as
  // they were.
  auto read = [&](int64_t r, T& v) { return c.read(r, v); };
  // The cells straight into the result's values and validity, on every
  // thread: many groups make this a pass of its own.
  auto finish = [&](const auto& cells) -> Result<std::shared_ptr<arrow::Array>> {
    std::shared_ptr<arrow::Buffer> values, validity;
    // The buffer comes uninitialised, so the loop below has to write each slot, also for groups
    // without a value, whose acc is still 0.
    FRAME_ASSIGN_OR_RETURN(values, arrow::AllocateBuffer(static_cast<int64_t>(groups * sizeof(T))));
    T* out = reinterpret_cast<T*>(values->mutable_data());
    // Each task counts its empty groups in a local and adds the total once, so threads seldom
    // touch the shared counter. Relaxed order is enough for a plain sum read after the loop.
    std::atomic<int64_t> missing{0};
    parallel_ranges(groups, 1 << 16, [&](size_t b, size_t e) {
      int64_t none = 0;
      for (size_t k = b; k < e; ++k) {
        out[k] = cells[k].acc;
        none += cells[k].seen == 0 ? 1 : 0;
      }
      missing.fetch_add(none, std::memory_order_relaxed);
    });
    // An empty group's sum is a valid 0, so sums report no nulls and skip the bitmap.
    const int64_t nulls = kind == GroupAcc::Sum ? 0 : missing.load();
    if (nulls > 0) {
      // Built only when some group is null; Arrow takes an absent bitmap to mean that all values
      // are valid.
      FRAME_ASSIGN_OR_RETURN(validity, arrow::AllocateBitmap(static_cast<int64_t>(groups)));
      uint8_t* bits = validity->mutable_data();
      // Whole bytes of the bitmap per task.
      parallel_ranges((groups + 7) / 8, 1 << 13, [&](size_t b, size_t e) {
        // Threads setting bits in one shared byte would overwrite each other, hence the split by
        // bytes. With 10 groups there are 2 bytes; byte 1 covers groups 8 and 9 in its bits 0 and
        // 1. If only group 9 is empty, byte 1 is 1, and its six spare bits stay 0.
        for (size_t byte = b; byte < e; ++byte) {
          uint8_t v = 0;
          for (size_t k = byte * 8; k < std::min(groups, byte * 8 + 8); ++k)
            v |= static_cast<uint8_t>(cells[k].seen != 0) << (k - byte * 8);
          bits[byte] = v;
        }
      });
    }
    using ArrayT = typename arrow::CTypeTraits<T>::ArrayType;
    return std::static_pointer_cast<arrow::Array>(
        std::make_shared<ArrayT>(static_cast<int64_t>(groups), values, validity, nulls));
  };
  if (kind == GroupAcc::Sum) {
    if constexpr (std::is_integral_v<T>) {
      return finish(fold_any_order<TotalCell<T>, T>(ids, rows, groups, read));
    } else {
      // One set of cells filled by one thread: the sum of each group then rounds the same way
      // however many threads there are.
      std::vector<TotalCell<T>> cells(groups);
      fold_in_row_order<T>(ids, rows, read, [&](uint32_t k, T v) { cells[k].add(v); });
      return finish(cells);
    }
  }
  // Comparing rounds nothing, so even floats may fold in runs here. On ties such as 0.0 and -0.0
  // the earlier value stays, as the runs merge in row order.
  if (kind == GroupAcc::Min) return finish(fold_any_order<ExtremeCell<T, true>, T>(ids, rows, groups, read));
  return finish(fold_any_order<ExtremeCell<T, false>, T>(ids, rows, groups, read));
}

// A group's product, wrapping for integers; 1 for a group without values.
template <typename T>
struct ProductCell {
  // Starts at 1 so that a default cell changes nothing when merged. There is no count beside it,
  // so an empty group cannot be told from a product of 1 and gives 1, not null.
  T acc = 1;
  void add(T v) {
    if constexpr (std::is_integral_v<T>)
      acc = static_cast<T>(static_cast<uint64_t>(acc) * static_cast<uint64_t>(v));
    else
      acc *= v;
  }
  void merge(const ProductCell& o) {
    static_assert(std::is_integral_v<T>, "products of floats keep row order");
    // Multiplication modulo 2^64 does not depend on grouping, so a later run's product folds in
    // like one more value.
    add(o.acc);
  }
};

// Products of i64 (integers, in any split of the rows) or of f64 (in row
// order); nullopt for other types, which the general path multiplies.
Result<std::optional<std::shared_ptr<arrow::Array>>> products_of(const Series& values, const GroupIds& g) {
  using Out = std::optional<std::shared_ptr<arrow::Array>>;
  const auto id = values.type()->id();
  const bool floats = id == arrow::Type::DOUBLE;
  // Lets through f64 and the integers that fit i64. Other types, f32 and u64 among them, return an
  // empty optional.
  if (!floats && (!arrow::is_integer(id) || id == arrow::Type::UINT64)) return Out();
  std::shared_ptr<arrow::ChunkedArray> data = values.data();
  if (!floats && id != arrow::Type::INT64) {
    // Widens before multiplying and keeps i64 as the result type: 100000 times 100000 in an i32
    // column gives 10000000000, which i32 could not hold. No value is lost, as u64 has been turned
    // away above.
    FRAME_ASSIGN_OR_RETURN(auto wide, cp::Cast(arrow::Datum(data), arrow::int64(), cp::CastOptions::Unsafe()));
    data = wide.chunked_array();
  }
  BRUMO_ASSIGN_OR_RETURN(auto a, whole(*data));
  const int64_t rows = std::min<int64_t>(a->length(), static_cast<int64_t>(g.ids.size()));
  auto finish = [&](const auto& cells, auto builder) -> Result<Out> {
    // UnsafeAppend does not check capacity, so room for each group's cell must be reserved first.
    FRAME_RETURN_NOT_OK(builder.Reserve(static_cast<int64_t>(g.count)));
    for (const auto& c : cells) builder.UnsafeAppend(c.acc);
    FRAME_ASSIGN_OR_RETURN(auto result, builder.Finish());
    return Out(std::move(result));
  };
  if (floats) {
    const PresentValues<double> c(*a);
    std::vector<ProductCell<double>> cells(g.count);
    fold_in_row_order<double>(g.ids.data(), rows, [&](int64_t r, double& v) { return c.read(r, v); },
                              [&](uint32_t k, double v) { cells[k].add(v); });
    return finish(cells, arrow::DoubleBuilder());
  }
  const PresentValues<int64_t> c(*a);
  auto read = [&](int64_t r, int64_t& v) { return c.read(r, v); };
  return finish(fold_any_order<ProductCell<int64_t>, int64_t>(g.ids.data(), rows, g.count, read),
                arrow::Int64Builder());
}

// A cast marked unsafe rounds instead of failing: the i64 9007199254740993 (2^53 + 1) becomes
// 9007199254740992. Callers that need exact integers try the i64 path first. An f64 column is
// shared as it is.
Result<std::shared_ptr<arrow::ChunkedArray>> as_f64(const Series& s) {
  if (s.type()->id() == arrow::Type::DOUBLE) return s.data();
  FRAME_ASSIGN_OR_RETURN(auto wide, cp::Cast(arrow::Datum(s.data()), arrow::float64(), cp::CastOptions::Unsafe()));
  return wide.chunked_array();
}

// Integer columns whose values survive a cast to i64 (not u64).
bool exact_integers(const arrow::DataType& t) {
  return arrow::is_integer(t.id()) && t.id() != arrow::Type::UINT64;
}

// Callers check exact_integers first, so the unchecked cast loses nothing, and they may then treat
// the result as an Int64Array.
Result<std::shared_ptr<arrow::Array>> as_whole_i64(const Series& s) {
  std::shared_ptr<arrow::ChunkedArray> data = s.data();
  if (s.type()->id() != arrow::Type::INT64) {
    FRAME_ASSIGN_OR_RETURN(auto wide, cp::Cast(arrow::Datum(s.data()), arrow::int64(), cp::CastOptions::Unsafe()));
    data = wide.chunked_array();
  }
  return whole(*data);
}

// Per group of doubles, in row order: how many, the mean, and the sum of
// squared deviations from it (means first, then deviations).
GroupMoments float_moments(const arrow::Array& a, const GroupIds& g) {
  const size_t groups = g.count;
  const PresentValues<double> c(a);
  const int64_t rows = std::min<int64_t>(a.length(), static_cast<int64_t>(g.ids.size()));
  auto read = [&](int64_t r, double& v) { return c.read(r, v); };
  // During the first pass mean holds the running sum; it becomes the mean only after the division
  // below.
  GroupMoments m{std::vector<int64_t>(groups, 0), std::vector<double>(groups, 0.0), std::vector<double>(groups, 0.0)};
  fold_in_row_order<double>(g.ids.data(), rows, read, [&](uint32_t k, double v) {
    m.mean[k] += v;
    ++m.count[k];
  });
  // Groups without values keep mean 0 rather than the NaN of 0/0. Values 1, 2, 6 sum to 9 and give
  // mean 3.
  for (size_t k = 0; k < groups; ++k)
    if (m.count[k] > 0) m.mean[k] /= static_cast<double>(m.count[k]);
  // Needs the finished means, so it cannot join the first pass. For 1, 2, 6 the deviations are -2,
  // -1 and 3, and m2 becomes 4 + 1 + 9 = 14.
  fold_in_row_order<double>(g.ids.data(), rows, read, [&](uint32_t k, double v) {
    const double d = v - m.mean[k];
    m.m2[k] += d * d;
  });
  return m;
}

// One row's values from two columns, so that a fold that passes a single value per row can carry
// both.
struct XY {
  double x, y;
};

// The co-moments of doubles, in row order.
GroupCoMoments float_co_moments(const arrow::Array& xa, const arrow::Array& ya, const GroupIds& g) {
  const size_t groups = g.count;
  const PresentValues<double> xc(xa), yc(ya);
  const int64_t rows = std::min({xa.length(), ya.length(), static_cast<int64_t>(g.ids.size())});
  auto read = [&](int64_t r, XY& p) {
    // A row missing either value is dropped from both columns, so the count, both means and all
    // three sums cover the same rows.
    if (!xc.present(r) || !yc.present(r)) return false;
    p = XY{xc.values[r], yc.values[r]};
    return true;
  };
  // Filled by position, so the order must follow the struct: count, mx, my, sxy, sxx, syy.
  GroupCoMoments m{std::vector<int64_t>(groups, 0), std::vector<double>(groups, 0.0), std::vector<double>(groups, 0.0),
                   std::vector<double>(groups, 0.0), std::vector<double>(groups, 0.0), std::vector<double>(groups, 0.0)};
  fold_in_row_order<XY>(g.ids.data(), rows, read, [&](uint32_t k, const XY& p) {
    m.mx[k] += p.x;
    m.my[k] += p.y;
    ++m.count[k];
  });
  for (size_t k = 0; k < groups; ++k) {
    if (m.count[k] == 0) continue;
    m.mx[k] /= static_cast<double>(m.count[k]);
    m.my[k] /= static_cast<double>(m.count[k]);
  }
  // For the pairs (1, 2) and (3, 6) the means are 2 and 4, so dx is -1 then 1 and dy is -2 then 2.
  // That gives sxy 4, sxx 2 and syy 8.
  fold_in_row_order<XY>(g.ids.data(), rows, read, [&](uint32_t k, const XY& p) {
    const double dx = p.x - m.mx[k], dy = p.y - m.my[k];
    m.sxy[k] += dx * dy;
    m.sxx[k] += dx * dx;
    m.syy[k] += dy * dy;
  });
  return m;
}

}  // namespace

// Names match exactly, case included. The nullopt for other names also tells is_leaf that an
// aggregation has no accumulator.
std::optional<GroupAcc> group_acc_kind(const std::string& name) {
  if (name == "sum") return GroupAcc::Sum;
  if (name == "mean") return GroupAcc::Mean;
  if (name == "min") return GroupAcc::Min;
  if (name == "max") return GroupAcc::Max;
  if (name == "count") return GroupAcc::Count;
  if (name == "len") return GroupAcc::Len;
  if (name == "first") return GroupAcc::First;
  if (name == "last") return GroupAcc::Last;
  if (name == "var") return GroupAcc::Var;
  if (name == "std") return GroupAcc::Std;
  if (name == "median") return GroupAcc::Median;
  if (name == "product") return GroupAcc::Product;
  return std::nullopt;
}

// Keeps the input's name and gives one row per group. Callers must tell an error from an empty
// optional, which only means that this type or option is not handled here.
Result<std::optional<Series>> accumulate_by_ids(GroupAcc kind, const Series& values, const GroupIds& groups,
                                                const ExprOptions& options) {
  const auto type = values.type();
  std::shared_ptr<arrow::Array> out;
  switch (kind) {
    case GroupAcc::Count: {
      BRUMO_ASSIGN_OR_RETURN(out, counts_of(values, groups, true));
      break;
    }
    case GroupAcc::Len: {
      BRUMO_ASSIGN_OR_RETURN(out, counts_of(values, groups, false));
      break;
    }
    case GroupAcc::First:
    case GroupAcc::Last: {
      BRUMO_ASSIGN_OR_RETURN(out, ends_of(values, groups, kind == GroupAcc::Last));
      break;
    }
    case GroupAcc::Product: {
      BRUMO_ASSIGN_OR_RETURN(auto product, products_of(values, groups));
      if (!product) return std::optional<Series>();
      out = std::move(*product);
      break;
    }
    case GroupAcc::Median: {
      if (!is_plain_number(*type)) return std::optional<Series>();
      BRUMO_ASSIGN_OR_RETURN(auto wide, as_f64(values));
      BRUMO_ASSIGN_OR_RETURN(out, median_by_ids(*wide, groups));
      break;
    }
    case GroupAcc::Var:
    case GroupAcc::Std: {
      if (!is_plain_number(*type)) return std::optional<Series>();
      const int64_t ddof = option_i64(options, "ddof", 1);
      // Out-of-range ddof gets its error from the general path.
      if (ddof < 0 || ddof > INT32_MAX) return std::optional<Series>();
      BRUMO_ASSIGN_OR_RETURN(auto m, group_moments(values, groups));
      BRUMO_ASSIGN_OR_RETURN(out, dispersion_from_moments(m.count, m.m2, ddof, kind == GroupAcc::Std));
      // An f32 column is folded in f64 and narrowed once at the end, so rounding to f32 does not
      // build up over the rows.
      if (type->id() == arrow::Type::FLOAT) {
        FRAME_ASSIGN_OR_RETURN(out, cp::Cast(*out, arrow::float32(), cp::CastOptions::Unsafe()));
      }
      break;
    }
    case GroupAcc::Mean: {
      if (!is_plain_number(*type)) return std::optional<Series>();
      if (type->id() == arrow::Type::UINT64) return std::optional<Series>();
      BRUMO_ASSIGN_OR_RETURN(auto t, group_totals(values, groups));
      arrow::DoubleBuilder means;
      FRAME_RETURN_NOT_OK(means.Reserve(static_cast<int64_t>(groups.count)));
      for (size_t k = 0; k < groups.count; ++k) {
        // A group without values gives null; dividing would give NaN instead.
        if (t.seen[k] == 0) FRAME_RETURN_NOT_OK(means.AppendNull());
        else means.UnsafeAppend(t.total[k] / static_cast<double>(t.seen[k]));
      }
      FRAME_ASSIGN_OR_RETURN(out, means.Finish());
      if (type->id() == arrow::Type::FLOAT) {
        FRAME_ASSIGN_OR_RETURN(out, cp::Cast(*out, arrow::float32(), cp::CastOptions::Unsafe()));
      }
      break;
    }
    // Sum, Min and Max arrive here. Numbers are folded as i64 or f64 only, so numeric_of needs
    // just two instantiations.
    default: {
      if (!is_plain_number(*type)) {
        if (kind == GroupAcc::Min || kind == GroupAcc::Max) return extreme_by_ids(values, groups, kind == GroupAcc::Min);
        return std::optional<Series>();
      }
      // u64 goes through i64 bit for bit: right for wrapping sums only.
      if (type->id() == arrow::Type::UINT64 && kind != GroupAcc::Sum) return std::optional<Series>();
      const bool floats = arrow::is_floating(type->id());
      auto wide_type = floats ? arrow::float64() : arrow::int64();
      std::shared_ptr<arrow::ChunkedArray> wide = values.data();
      if (!type->Equals(*wide_type)) {
        FRAME_ASSIGN_OR_RETURN(auto cast, cp::Cast(arrow::Datum(values.data()), wide_type, cp::CastOptions::Unsafe()));
        wide = cast.chunked_array();
      }
      if (floats) {
        BRUMO_ASSIGN_OR_RETURN(out, numeric_of<double>(*wide, groups, kind));
      } else {
        BRUMO_ASSIGN_OR_RETURN(out, numeric_of<int64_t>(*wide, groups, kind));
      }
      // An extreme is one of the column's own values, so it fits the narrower type again. A sum
      // may not, so its type comes from sum_type.
      std::shared_ptr<arrow::DataType> result = kind == GroupAcc::Sum ? sum_type(type) : type;
      if (!out->type()->Equals(*result)) {
        FRAME_ASSIGN_OR_RETURN(out, cp::Cast(*out, result, cp::CastOptions::Unsafe()));
      }
    }
  }
  return std::optional<Series>(Series(values.name(), out));
}

Result<std::shared_ptr<arrow::Array>> dispersion_from_moments(const std::vector<int64_t>& seen,
                                                              const std::vector<double>& m2, int64_t ddof,
                                                              bool root) {
  const size_t groups = seen.size();
  arrow::DoubleBuilder out;
  FRAME_RETURN_NOT_OK(out.Reserve(static_cast<int64_t>(groups)));
  for (size_t k = 0; k < groups; ++k) {
    // Also keeps the divisor below positive. With m2 14 and 3 values, ddof 1 gives 14 / 2 = 7,
    // while ddof 3 gives null.
    if (seen[k] <= ddof) {
      FRAME_RETURN_NOT_OK(out.AppendNull());
      continue;
    }
    const double var = m2[k] / static_cast<double>(seen[k] - ddof);
    out.UnsafeAppend(root ? std::sqrt(var) : var);
  }
  FRAME_ASSIGN_OR_RETURN(auto a, out.Finish());
  return a;
}

Result<std::shared_ptr<arrow::Array>> dependence_from_moments(const std::vector<int64_t>& count,
                                                              const std::vector<double>& sxy,
                                                              const std::vector<double>& sxx,
                                                              const std::vector<double>& syy, bool pearson, int ddof) {
  const size_t groups = count.size();
  arrow::DoubleBuilder out;
  FRAME_RETURN_NOT_OK(out.Reserve(static_cast<int64_t>(groups)));
  for (size_t k = 0; k < groups; ++k) {
    // An undefined result stays NaN and is not null: a group without rows, or a covariance with no
    // more rows than ddof.
    double v = std::nan("");
    if (count[k] > 0) {
      // The correlation ignores ddof. With sxy 4, sxx 2 and syy 8 it is 4 / sqrt(16) = 1; the
      // covariance of those 2 rows with ddof 1 is 4. A column whose deviations are all 0 gives
      // 0/0, which is NaN.
      if (pearson) v = sxy[k] / std::sqrt(sxx[k] * syy[k]);
      else if (count[k] - ddof > 0) v = sxy[k] / static_cast<double>(count[k] - ddof);
    }
    out.UnsafeAppend(v);
  }
  FRAME_ASSIGN_OR_RETURN(auto a, out.Finish());
  return a;
}

// Tries exact integer sums first. When int_sums returns nothing, or the column is not an exact
// integer one, the values are added as doubles in row order.
Result<GroupTotals> group_totals(const Series& values, const GroupIds& g) {
  if (exact_integers(*values.type())) {
    BRUMO_ASSIGN_OR_RETURN(auto xa, as_whole_i64(values));
    auto exact = int_sums(static_cast<const arrow::Int64Array&>(*xa), g);
    if (exact) return std::move(*exact);
  }
  BRUMO_ASSIGN_OR_RETURN(auto wide, as_f64(values));
  BRUMO_ASSIGN_OR_RETURN(auto a, whole(*wide));
  const PresentValues<double> c(*a);
  const int64_t rows = std::min<int64_t>(a->length(), static_cast<int64_t>(g.ids.size()));
  GroupTotals t{std::vector<double>(g.count, 0.0), std::vector<int64_t>(g.count, 0)};
  fold_in_row_order<double>(g.ids.data(), rows, [&](int64_t r, double& v) { return c.read(r, v); },
                            [&](uint32_t k, double v) {
                              t.total[k] += v;
                              ++t.seen[k];
                            });
  return t;
}

Result<GroupMoments> group_moments(const Series& values, const GroupIds& g) {
  if (exact_integers(*values.type())) {
    BRUMO_ASSIGN_OR_RETURN(auto xa, as_whole_i64(values));
    // With nullptr for the second column only the x side is used: mx becomes the mean and sxx the
    // sum of squared deviations.
    auto m = int_co_moments(static_cast<const arrow::Int64Array&>(*xa), nullptr, g);
    if (m) return GroupMoments{std::move(m->count), std::move(m->mx), std::move(m->sxx)};
  }
  BRUMO_ASSIGN_OR_RETURN(auto wide, as_f64(values));
  BRUMO_ASSIGN_OR_RETURN(auto a, whole(*wide));
  return float_moments(*a, g);
}

Result<GroupCoMoments> group_co_moments(const Series& x, const Series& y, const GroupIds& g) {
  // Both columns must be exact integers. If one is a float, both go through doubles, so the two
  // sides of a pair are treated alike.
  if (exact_integers(*x.type()) && exact_integers(*y.type())) {
    BRUMO_ASSIGN_OR_RETURN(auto xa, as_whole_i64(x));
    BRUMO_ASSIGN_OR_RETURN(auto ya, as_whole_i64(y));
    auto m = int_co_moments(static_cast<const arrow::Int64Array&>(*xa), &static_cast<const arrow::Int64Array&>(*ya), g);
    if (m) return std::move(*m);
  }
  BRUMO_ASSIGN_OR_RETURN(auto xd, as_f64(x));
  BRUMO_ASSIGN_OR_RETURN(auto yd, as_f64(y));
  BRUMO_ASSIGN_OR_RETURN(auto xa, whole(*xd));
  BRUMO_ASSIGN_OR_RETURN(auto ya, whole(*yd));
  return float_co_moments(*xa, *ya, g);
}

// The result takes its name from x. Columns that are not plain numbers give an empty optional
// before any work is done.
Result<std::optional<Series>> dependence_by_ids(const Series& x, const Series& y, const GroupIds& g, bool pearson,
                                                int ddof) {
  if (!is_plain_number(*x.type()) || !is_plain_number(*y.type())) return std::optional<Series>();
  BRUMO_ASSIGN_OR_RETURN(auto m, group_co_moments(x, y, g));
  BRUMO_ASSIGN_OR_RETURN(auto a, dependence_from_moments(m.count, m.sxy, m.sxx, m.syy, pearson, ddof));
  return std::optional<Series>(Series(x.name(), a));
}

}  // namespace brumo::frame
