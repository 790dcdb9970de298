#include "frame/exec/aggregate/group_median.h"

#include <arrow/api.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "frame/column/arrow_status.h"
#include "frame/column/parallel.h"
#include "frame/exec/aggregate/group_ranges.h"

namespace brumo::frame {
namespace {

// The value at `at` of the values in order, NaN the largest: the first
// `numbers` of them hold no NaN (and are reordered), the rest are NaN.
double at_in_order(double* v, size_t numbers, size_t at) {
  if (at >= numbers) return std::nan("");
  std::nth_element(v, v + at, v + numbers);
  return v[at];
}

// A group's quantile, from its values (which it reorders). NaN counts as
// the largest value: the NaNs are moved behind the numbers first, so that
// the selection compares numbers only.
double quantile_of(double* begin, double* end, const QuantileRule& rule) {
  const size_t n = static_cast<size_t>(end - begin);
  size_t numbers = 0;
  for (size_t i = 0; i < n; ++i)
    if (!std::isnan(begin[i])) begin[numbers++] = begin[i];
  const double position = rule.q * static_cast<double>(n - 1);
  QuantileMethod method = rule.method;
  if (rule.nearest)
    method = position - std::floor(position) >= 0.5 ? QuantileMethod::Higher : QuantileMethod::Lower;
  const auto lo = static_cast<size_t>(std::floor(position));
  const auto hi = static_cast<size_t>(std::ceil(position));
  const double low = at_in_order(begin, numbers, lo);
  if (method == QuantileMethod::Lower || lo == hi) return low;
  // The next value in order: the least of those after the selected one.
  const double high = lo + 1 < numbers ? *std::min_element(begin + lo + 1, begin + numbers) : std::nan("");
  return quantile_between(low, high, position, method);
}

// The values of the rows that hold one (NaN among them), for dealing: rows
// are read in increasing order, so a copy keeps the chunk it is in and
// steps forward from there.
class NumberReader {
 public:
  explicit NumberReader(const arrow::ChunkedArray& data) {
    int64_t base = 0;
    for (const auto& c : data.chunks()) {
      if (c->length() == 0) continue;
      nulls_ = nulls_ || c->null_count() > 0;
      chunks_.push_back({base, base + c->length(), c->data()->GetValues<double>(1), c.get()});
      base += c->length();
    }
  }
  bool has_nulls() const { return nulls_; }
  bool operator()(int64_t row, double& out) {
    while (row >= chunks_[at_].end) ++at_;
    const Chunk& c = chunks_[at_];
    const int64_t i = row - c.begin;
    if (nulls_ && c.array->IsNull(i)) return false;
    out = c.values[i];
    return true;
  }

 private:
  struct Chunk {
    int64_t begin, end;
    const double* values;
    const arrow::Array* array;
  };
  std::vector<Chunk> chunks_;
  size_t at_ = 0;
  bool nulls_ = false;
};

}  // namespace

Result<std::shared_ptr<arrow::Array>> quantile_by_ids(const arrow::ChunkedArray& values, const GroupIds& g,
                                                      const QuantileRule& rule) {
  const uint32_t groups = g.count;
  const NumberReader read(values);
  const auto ranges = deal_to_group_ranges<double>(g.ids.data(), values.length(), groups, read, !read.has_nulls());
  std::vector<double> quantiles(groups);
  std::vector<uint8_t> seen(groups, 0);
  // Each range's values put in group order in a buffer of its own, then
  // every group's quantile selected there while the values are in cache.
  parallel_for(ranges.count(), [&](size_t r) {
    const uint32_t first = ranges.first_group(r), end = ranges.end_group(r, groups);
    const int64_t from = ranges.offsets[r], to = ranges.offsets[r + 1];
    std::vector<int64_t> starts(static_cast<size_t>(end - first) + 1, 0);
    for (int64_t i = from; i < to; ++i) ++starts[ranges.ids[static_cast<size_t>(i)] - first + 1];
    for (size_t k = 1; k < starts.size(); ++k) starts[k] += starts[k - 1];
    ScratchVector<double> in_order(static_cast<size_t>(to - from));
    std::vector<int64_t> next(starts.begin(), starts.end() - 1);
    for (int64_t i = from; i < to; ++i)
      in_order[static_cast<size_t>(next[ranges.ids[static_cast<size_t>(i)] - first]++)] =
          ranges.items[static_cast<size_t>(i)];
    for (uint32_t k = first; k < end; ++k) {
      const int64_t a = starts[k - first], b = starts[k - first + 1];
      if (a == b) continue;
      quantiles[k] = quantile_of(in_order.data() + a, in_order.data() + b, rule);
      seen[k] = 1;
    }
    return true;
  });
  arrow::DoubleBuilder out;
  FRAME_RETURN_NOT_OK(out.Reserve(static_cast<int64_t>(groups)));
  for (uint32_t k = 0; k < groups; ++k) {
    if (seen[k] == 0) out.UnsafeAppendNull();
    else out.UnsafeAppend(quantiles[k]);
  }
  FRAME_ASSIGN_OR_RETURN(auto a, out.Finish());
  return a;
}

Result<std::shared_ptr<arrow::Array>> median_by_ids(const arrow::ChunkedArray& values, const GroupIds& groups) {
  return quantile_by_ids(values, groups, QuantileRule{});
}

}  // namespace brumo::frame
