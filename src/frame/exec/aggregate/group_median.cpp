#include "frame/exec/aggregate/group_median.h"

#include <arrow/api.h>

#include <algorithm>
#include <cmath>
#include <span>
#include <vector>

#include "frame/column/arrow_status.h"
#include "frame/column/parallel.h"

namespace brumo::frame {
namespace {

// Calls visit(row, value) for the rows [begin, end) that hold a value (NaN
// among them).
template <typename Visit>
void for_each_number(const arrow::ChunkedArray& data, int64_t begin, int64_t end, Visit&& visit) {
  int64_t base = 0;
  for (const auto& chunk : data.chunks()) {
    const int64_t lo = std::max<int64_t>(begin - base, 0), hi = std::min<int64_t>(end - base, chunk->length());
    const double* v = chunk->data()->GetValues<double>(1);
    const bool nulls = chunk->null_count() > 0;
    for (int64_t i = lo; i < hi; ++i)
      if (!nulls || chunk->IsValid(i)) visit(base + i, v[i]);
    base += chunk->length();
  }
}

// A group's quantile, from its values (which it reorders); NaN for none.
double quantile_of(double* begin, double* end, const QuantileRule& rule) {
  const int64_t n = end - begin;
  if (n == 0) return std::nan("");
  QuantileMethod method = rule.method;
  if (rule.nearest) {
    const double position = rule.q * static_cast<double>(n - 1);
    method = position - std::floor(position) >= 0.5 ? QuantileMethod::Higher : QuantileMethod::Lower;
  }
  return quantile_nan_last(std::span<double>(begin, end), rule.q, method);
}

}  // namespace

Result<std::shared_ptr<arrow::Array>> quantile_by_ids(const arrow::ChunkedArray& values, const GroupIds& g,
                                                      const QuantileRule& rule) {
  const uint32_t* ids = g.ids.data();
  const int64_t rows = values.length();
  const size_t groups = g.count;
  // The values gathered group by group: counted and placed piece by piece
  // on the pool when a count per piece and group costs no more than the
  // values themselves, else in one pass.
  const size_t wanted = std::max<size_t>(1, std::min<size_t>(parallel_width() * 2, static_cast<size_t>(rows) >> 16));
  const size_t pieces = wanted * (groups + 1) <= static_cast<size_t>(rows) ? wanted : 1;
  const int64_t step = (rows + static_cast<int64_t>(pieces) - 1) / static_cast<int64_t>(pieces);
  // at[p * (groups + 1) + k]: values of group k in pieces before p, then
  // where piece p puts its next one.
  std::vector<int64_t> at(pieces * (groups + 1), 0);
  parallel_for(pieces, [&](size_t p) {
    int64_t* count = at.data() + p * (groups + 1);
    for_each_number(values, static_cast<int64_t>(p) * step, static_cast<int64_t>(p + 1) * step,
                    [&](int64_t row, double) { ++count[ids[row]]; });
    return true;
  });
  std::vector<int64_t> starts(groups + 1, 0);
  int64_t total = 0;
  for (size_t k = 0; k < groups; ++k) {
    starts[k] = total;
    for (size_t p = 0; p < pieces; ++p) {
      const int64_t c = at[p * (groups + 1) + k];
      at[p * (groups + 1) + k] = total;
      total += c;
    }
  }
  starts[groups] = total;
  std::vector<double> gathered(static_cast<size_t>(total));
  parallel_for(pieces, [&](size_t p) {
    int64_t* next = at.data() + p * (groups + 1);
    for_each_number(values, static_cast<int64_t>(p) * step, static_cast<int64_t>(p + 1) * step,
                    [&](int64_t row, double v) { gathered[next[ids[row]]++] = v; });
    return true;
  });
  at = {};
  std::vector<double> medians(groups);
  parallel_ranges(groups, 64, [&](size_t begin, size_t end) {
    for (size_t k = begin; k < end; ++k)
      medians[k] = quantile_of(gathered.data() + starts[k], gathered.data() + starts[k + 1], rule);
  });
  arrow::DoubleBuilder out;
  FRAME_RETURN_NOT_OK(out.Reserve(static_cast<int64_t>(groups)));
  for (size_t k = 0; k < groups; ++k) {
    if (starts[k] == starts[k + 1]) out.UnsafeAppendNull();
    else out.UnsafeAppend(medians[k]);
  }
  FRAME_ASSIGN_OR_RETURN(auto a, out.Finish());
  return a;
}

Result<std::shared_ptr<arrow::Array>> median_by_ids(const arrow::ChunkedArray& values, const GroupIds& groups) {
  return quantile_by_ids(values, groups, QuantileRule{});
}

}  // namespace brumo::frame
