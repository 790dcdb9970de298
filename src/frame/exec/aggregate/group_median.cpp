#include "frame/exec/aggregate/group_median.h"

#include <arrow/api.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "frame/arrow_status.h"

namespace brumo::frame {
namespace {

template <typename Visit>
void for_each_number(const arrow::ChunkedArray& data, Visit&& visit) {
  int64_t base = 0;
  for (const auto& chunk : data.chunks()) {
    const double* v = chunk->data()->GetValues<double>(1);
    const bool nulls = chunk->null_count() > 0;
    for (int64_t i = 0; i < chunk->length(); ++i)
      if ((!nulls || chunk->IsValid(i)) && !std::isnan(v[i])) visit(base + i, v[i]);
    base += chunk->length();
  }
}

}  // namespace

Result<std::shared_ptr<arrow::Array>> median_by_ids(const arrow::ChunkedArray& values, const GroupIds& g) {
  const uint32_t* ids = g.ids.data();
  std::vector<int64_t> starts(static_cast<size_t>(g.count) + 1, 0);
  for_each_number(values, [&](int64_t row, double) { ++starts[ids[row] + 1]; });
  for (size_t k = 1; k < starts.size(); ++k) starts[k] += starts[k - 1];
  std::vector<double> gathered(static_cast<size_t>(starts.back()));
  std::vector<int64_t> next(starts.begin(), starts.end() - 1);
  for_each_number(values, [&](int64_t row, double v) { gathered[next[ids[row]]++] = v; });
  arrow::DoubleBuilder out;
  FRAME_RETURN_NOT_OK(out.Reserve(g.count));
  for (uint32_t k = 0; k < g.count; ++k) {
    double* begin = gathered.data() + starts[k];
    double* end = gathered.data() + starts[k + 1];
    const int64_t n = end - begin;
    if (n == 0) {
      FRAME_RETURN_NOT_OK(out.AppendNull());
      continue;
    }
    const double index = 0.5 * static_cast<double>(n - 1);
    const auto lower = static_cast<int64_t>(index);
    const double fraction = index - static_cast<double>(lower);
    std::nth_element(begin, begin + lower, end);
    const double low = begin[lower];
    if (fraction == 0) {
      out.UnsafeAppend(low);
      continue;
    }
    const double high = *std::min_element(begin + lower + 1, end);
    out.UnsafeAppend((1 - fraction) * low + fraction * high);
  }
  FRAME_ASSIGN_OR_RETURN(auto a, out.Finish());
  return a;
}

}  // namespace brumo::frame
