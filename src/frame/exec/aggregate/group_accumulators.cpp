#include "frame/exec/aggregate/group_accumulators.h"

#include <arrow/api.h>
#include <arrow/compute/api.h>

#include <algorithm>
#include <cmath>
#include <type_traits>

#include "frame/arrow_status.h"
#include "frame/exec/aggregate/group_median.h"
#include "frame/expr_eval_internal.h"
#include "frame/parallel.h"

namespace brumo::frame {
namespace cp = arrow::compute;
namespace {

bool is_plain_number(const arrow::DataType& t) { return arrow::is_integer(t.id()) || arrow::is_floating(t.id()); }

// Calls visit(row, value) for every present value of a chunked column of
// C type T, rows numbered across chunks.
template <typename T, typename Visit>
void for_each_value(const arrow::ChunkedArray& data, Visit&& visit) {
  int64_t base = 0;
  for (const auto& chunk : data.chunks()) {
    const T* v = chunk->data()->GetValues<T>(1);
    const int64_t n = chunk->length();
    if (chunk->null_count() == 0) {
      for (int64_t i = 0; i < n; ++i) visit(base + i, v[i]);
    } else {
      for (int64_t i = 0; i < n; ++i)
        if (chunk->IsValid(i)) visit(base + i, v[i]);
    }
    base += n;
  }
}

Result<std::shared_ptr<arrow::Array>> u32_counts(const std::vector<uint32_t>& counts) {
  arrow::UInt32Builder out;
  FRAME_RETURN_NOT_OK(out.AppendValues(counts));
  FRAME_ASSIGN_OR_RETURN(auto a, out.Finish());
  return a;
}

Result<std::shared_ptr<arrow::Array>> counts_of(const Series& values, const GroupIds& g, bool skip_nulls) {
  std::vector<uint32_t> counts(g.count, 0);
  const uint32_t* ids = g.ids.data();
  if (!skip_nulls || values.null_count() == 0) {
    for (size_t i = 0; i < g.ids.size(); ++i) ++counts[ids[i]];
    return u32_counts(counts);
  }
  int64_t base = 0;
  for (const auto& chunk : values.data()->chunks()) {
    for (int64_t i = 0; i < chunk->length(); ++i)
      if (chunk->IsValid(i)) ++counts[ids[base + i]];
    base += chunk->length();
  }
  return u32_counts(counts);
}

Result<std::shared_ptr<arrow::Array>> ends_of(const Series& values, const GroupIds& g, bool last) {
  std::vector<int64_t> rows;
  if (last) {
    rows.assign(g.count, 0);
    for (size_t i = 0; i < g.ids.size(); ++i) rows[g.ids[i]] = static_cast<int64_t>(i);
  } else {
    rows = g.first_rows;
  }
  arrow::Int64Builder idx;
  FRAME_RETURN_NOT_OK(idx.AppendValues(rows));
  FRAME_ASSIGN_OR_RETURN(auto positions, idx.Finish());
  FRAME_ASSIGN_OR_RETURN(auto out, cp::Take(arrow::Datum(values.data()), arrow::Datum(positions)));
  return datum_array(out);
}

// Calls visit(row, value) for every present value among rows [begin, end).
template <typename T, typename Visit>
void for_each_value_in(const arrow::ChunkedArray& data, int64_t begin, int64_t end, Visit&& visit) {
  int64_t base = 0;
  for (const auto& chunk : data.chunks()) {
    const int64_t n = chunk->length();
    const int64_t from = std::max<int64_t>(begin - base, 0), to = std::min<int64_t>(end - base, n);
    if (from < to) {
      const T* v = chunk->data()->GetValues<T>(1);
      if (chunk->null_count() == 0) {
        for (int64_t i = from; i < to; ++i) visit(base + i, v[i]);
      } else {
        for (int64_t i = from; i < to; ++i)
          if (chunk->IsValid(i)) visit(base + i, v[i]);
      }
    }
    base += n;
    if (base >= end) break;
  }
}

// Per-group state of a sum, mean, min or max over some of the rows.
template <typename T>
struct Partial {
  std::vector<T> acc;
  std::vector<double> total;  // means
  std::vector<int64_t> seen;
};

template <typename T>
void fold_rows(const arrow::ChunkedArray& data, const uint32_t* ids, GroupAcc kind, int64_t begin, int64_t end,
               Partial<T>& p) {
  switch (kind) {
    case GroupAcc::Sum:
      for_each_value_in<T>(data, begin, end, [&](int64_t row, T v) {
        const uint32_t id = ids[row];
        if constexpr (std::is_integral_v<T>)
          p.acc[id] = static_cast<T>(static_cast<uint64_t>(p.acc[id]) + static_cast<uint64_t>(v));
        else
          p.acc[id] += v;
        ++p.seen[id];
      });
      break;
    case GroupAcc::Mean:
      for_each_value_in<T>(data, begin, end, [&](int64_t row, T v) {
        const uint32_t id = ids[row];
        p.total[id] += static_cast<double>(v);
        ++p.seen[id];
      });
      break;
    default: {
      const bool min = kind == GroupAcc::Min;
      for_each_value_in<T>(data, begin, end, [&](int64_t row, T v) {
        const uint32_t id = ids[row];
        T& a = p.acc[id];
        // A NaN held so far gives way to the next value, as over the rows.
        if (p.seen[id]++ == 0 || (min ? v < a : v > a)) a = v;
        else if constexpr (std::is_floating_point_v<T>) {
          if (std::isnan(a)) a = v;
        }
      });
    }
  }
}

// A later run of rows' state folded into an earlier one's, as if the rows
// had been visited in order.
template <typename T>
void merge_partial(Partial<T>& into, const Partial<T>& later, GroupAcc kind) {
  const bool min = kind == GroupAcc::Min;
  for (size_t k = 0; k < into.seen.size(); ++k) {
    if (later.seen[k] == 0) continue;
    switch (kind) {
      case GroupAcc::Sum:
        into.acc[k] = static_cast<T>(static_cast<uint64_t>(into.acc[k]) + static_cast<uint64_t>(later.acc[k]));
        break;
      case GroupAcc::Mean: into.total[k] += later.total[k]; break;
      default: {
        T& a = into.acc[k];
        const T v = later.acc[k];
        if (into.seen[k] == 0 || (min ? v < a : v > a)) a = v;
        else if constexpr (std::is_floating_point_v<T>) {
          if (std::isnan(a)) a = v;
        }
      }
    }
    into.seen[k] += later.seen[k];
  }
}

// Sum, mean, min or max per group in T (i64 wrapping for integers, f64
// for floats); null where a group has no value, except sums (0). Long
// columns of few groups fold in pieces on the pool and merge in row order
// where that gives the very same values: integer sums and extremes (sums
// and means through floats keep one order of addition).
template <typename T>
Result<std::shared_ptr<arrow::Array>> numeric_of(const arrow::ChunkedArray& data, const GroupIds& g, GroupAcc kind) {
  const size_t groups = g.count;
  const uint32_t* ids = g.ids.data();
  const int64_t rows = data.length();
  constexpr int64_t kPieceRows = 1 << 18;
  const bool exact = (std::is_integral_v<T> && kind == GroupAcc::Sum) || kind == GroupAcc::Min || kind == GroupAcc::Max;
  size_t pieces = 1;
  if (exact && groups <= (size_t{1} << 16)) {
    pieces = std::min<size_t>(parallel_width(), static_cast<size_t>(rows / kPieceRows));
    pieces = std::max<size_t>(pieces, 1);
  }
  std::vector<Partial<T>> parts(pieces);
  for (auto& p : parts) {
    p.seen.assign(groups, 0);
    if (kind == GroupAcc::Mean) p.total.assign(groups, 0.0);
    else p.acc.assign(groups, T{});
  }
  parallel_for(pieces, [&](size_t k) {
    const int64_t begin = static_cast<int64_t>(static_cast<__int128>(rows) * k / pieces);
    const int64_t end = static_cast<int64_t>(static_cast<__int128>(rows) * (k + 1) / pieces);
    fold_rows<T>(data, ids, kind, begin, end, parts[k]);
    return true;
  });
  for (size_t k = 1; k < pieces; ++k) merge_partial(parts[0], parts[k], kind);
  const Partial<T>& p = parts[0];
  if (kind == GroupAcc::Mean) {
    arrow::DoubleBuilder out;
    FRAME_RETURN_NOT_OK(out.Reserve(static_cast<int64_t>(groups)));
    for (size_t k = 0; k < groups; ++k) {
      if (p.seen[k] == 0) FRAME_RETURN_NOT_OK(out.AppendNull());
      else out.UnsafeAppend(p.total[k] / static_cast<double>(p.seen[k]));
    }
    FRAME_ASSIGN_OR_RETURN(auto a, out.Finish());
    return a;
  }
  arrow::NumericBuilder<typename arrow::CTypeTraits<T>::ArrowType> out;
  FRAME_RETURN_NOT_OK(out.Reserve(static_cast<int64_t>(groups)));
  for (size_t k = 0; k < groups; ++k) {
    if (p.seen[k] == 0 && kind != GroupAcc::Sum) FRAME_RETURN_NOT_OK(out.AppendNull());
    else out.UnsafeAppend(p.acc[k]);
  }
  FRAME_ASSIGN_OR_RETURN(auto a, out.Finish());
  return a;
}

Result<std::shared_ptr<arrow::ChunkedArray>> as_f64(const Series& s) {
  if (s.type()->id() == arrow::Type::DOUBLE) return s.data();
  FRAME_ASSIGN_OR_RETURN(auto wide, cp::Cast(arrow::Datum(s.data()), arrow::float64(), cp::CastOptions::Unsafe()));
  return wide.chunked_array();
}

// Variance per group in two passes (means, then squared deviations): null
// where a group has no more values than ddof.
Result<std::shared_ptr<arrow::Array>> dispersion_of(const arrow::ChunkedArray& data, const GroupIds& g, int64_t ddof,
                                                    bool root) {
  const size_t groups = g.count;
  const uint32_t* ids = g.ids.data();
  std::vector<double> mean(groups, 0.0), m2(groups, 0.0);
  std::vector<int64_t> seen(groups, 0);
  for_each_value<double>(data, [&](int64_t row, double v) {
    mean[ids[row]] += v;
    ++seen[ids[row]];
  });
  for (size_t k = 0; k < groups; ++k)
    if (seen[k] > 0) mean[k] /= static_cast<double>(seen[k]);
  for_each_value<double>(data, [&](int64_t row, double v) {
    const double d = v - mean[ids[row]];
    m2[ids[row]] += d * d;
  });
  return dispersion_from_moments(seen, m2, ddof, root);
}

}  // namespace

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
  return std::nullopt;
}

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
      BRUMO_ASSIGN_OR_RETURN(auto wide, as_f64(values));
      BRUMO_ASSIGN_OR_RETURN(out, dispersion_of(*wide, groups, ddof, kind == GroupAcc::Std));
      if (type->id() == arrow::Type::FLOAT) {
        FRAME_ASSIGN_OR_RETURN(out, cp::Cast(*out, arrow::float32(), cp::CastOptions::Unsafe()));
      }
      break;
    }
    default: {
      if (!is_plain_number(*type)) return std::optional<Series>();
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
      std::shared_ptr<arrow::DataType> result =
          kind == GroupAcc::Mean ? (type->id() == arrow::Type::FLOAT ? arrow::float32() : arrow::float64())
          : kind == GroupAcc::Sum ? sum_type(type)
                                  : type;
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
    double v = std::nan("");
    if (count[k] > 0) {
      if (pearson) v = sxy[k] / std::sqrt(sxx[k] * syy[k]);
      else if (count[k] - ddof > 0) v = sxy[k] / static_cast<double>(count[k] - ddof);
    }
    out.UnsafeAppend(v);
  }
  FRAME_ASSIGN_OR_RETURN(auto a, out.Finish());
  return a;
}

GroupCoMoments group_co_moments(const arrow::DoubleArray& xs, const arrow::DoubleArray& ys, const GroupIds& g) {
  const size_t groups = g.count;
  const uint32_t* ids = g.ids.data();
  const double* xv = xs.raw_values();
  const double* yv = ys.raw_values();
  const bool nulls = xs.null_count() > 0 || ys.null_count() > 0;
  const int64_t n = std::min(xs.length(), ys.length());
  GroupCoMoments m{std::vector<int64_t>(groups, 0), std::vector<double>(groups, 0.0), std::vector<double>(groups, 0.0),
                   std::vector<double>(groups, 0.0), std::vector<double>(groups, 0.0), std::vector<double>(groups, 0.0)};
  for (int64_t i = 0; i < n; ++i) {
    if (nulls && (xs.IsNull(i) || ys.IsNull(i))) continue;
    m.mx[ids[i]] += xv[i];
    m.my[ids[i]] += yv[i];
    ++m.count[ids[i]];
  }
  for (size_t k = 0; k < groups; ++k) {
    if (m.count[k] == 0) continue;
    m.mx[k] /= static_cast<double>(m.count[k]);
    m.my[k] /= static_cast<double>(m.count[k]);
  }
  for (int64_t i = 0; i < n; ++i) {
    if (nulls && (xs.IsNull(i) || ys.IsNull(i))) continue;
    const uint32_t k = ids[i];
    const double dx = xv[i] - m.mx[k], dy = yv[i] - m.my[k];
    m.sxy[k] += dx * dy;
    m.sxx[k] += dx * dx;
    m.syy[k] += dy * dy;
  }
  return m;
}

Result<std::optional<Series>> dependence_by_ids(const Series& x, const Series& y, const GroupIds& g, bool pearson,
                                                int ddof) {
  if (!is_plain_number(*x.type()) || !is_plain_number(*y.type())) return std::optional<Series>();
  BRUMO_ASSIGN_OR_RETURN(auto xd, as_f64(x));
  BRUMO_ASSIGN_OR_RETURN(auto yd, as_f64(y));
  BRUMO_ASSIGN_OR_RETURN(auto xa, Series(x.name(), xd).combined());
  BRUMO_ASSIGN_OR_RETURN(auto ya, Series(y.name(), yd).combined());
  const auto& xs = static_cast<const arrow::DoubleArray&>(*xa);
  const auto& ys = static_cast<const arrow::DoubleArray&>(*ya);
  const GroupCoMoments m = group_co_moments(xs, ys, g);
  BRUMO_ASSIGN_OR_RETURN(auto a, dependence_from_moments(m.count, m.sxy, m.sxx, m.syy, pearson, ddof));
  return std::optional<Series>(Series(x.name(), a));
}

}  // namespace brumo::frame
