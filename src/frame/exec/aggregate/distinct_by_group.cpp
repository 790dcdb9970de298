#include "frame/exec/aggregate/distinct_by_group.h"

#include <arrow/api.h>

#include <algorithm>

#include "frame/column/arrow_status.h"
#include "frame/column/parallel.h"
#include "frame/exec/aggregate/fold_by_group.h"
#include "frame/exec/gather/take_rows.h"

namespace brumo::frame {
namespace {

// The (group, value) pair of every row, numbered by first appearance, and
// the group of every pair.
struct ValuePairs {
  GroupIds pairs;
  std::vector<uint32_t> group;
};

Result<ValuePairs> value_pairs(const Series& values, const GroupIds& groups) {
  const auto rows = static_cast<int64_t>(groups.ids.size());
  // The group ids as a column of their own, read where they lie.
  auto ids = std::make_shared<arrow::UInt32Array>(
      rows, arrow::Buffer::Wrap(groups.ids.data(), groups.ids.size()));
  const Series group_column("", std::make_shared<arrow::ChunkedArray>(arrow::ArrayVector{ids}));
  ValuePairs out;
  BRUMO_ASSIGN_OR_RETURN(out.pairs, dense_group_ids({group_column, values.rename("")}, rows));
  out.group.resize(out.pairs.count);
  const uint32_t* of_row = groups.ids.data();
  const int64_t* first = out.pairs.first_rows.data();
  uint32_t* group = out.group.data();
  parallel_ranges(out.group.size(), 1 << 16, [&](size_t begin, size_t end) {
    for (size_t p = begin; p < end; ++p) group[p] = of_row[first[p]];
  });
  return out;
}

Result<Series> u32_series(const std::string& name, const std::vector<uint32_t>& values) {
  arrow::UInt32Builder out;
  FRAME_RETURN_NOT_OK(out.AppendValues(values));
  FRAME_ASSIGN_OR_RETURN(auto a, out.Finish());
  return Series(name, a);
}

struct CountCell {
  int64_t n = 0;
  void add(uint8_t) { ++n; }
  void merge(const CountCell& o) { n += o.n; }
};

}  // namespace

Result<Series> n_unique_by_ids(const Series& values, const GroupIds& groups) {
  BRUMO_ASSIGN_OR_RETURN(auto pairs, value_pairs(values, groups));
  std::vector<uint32_t> counts(groups.count, 0);
  for (uint32_t g : pairs.group) ++counts[g];
  return u32_series(values.name(), counts);
}

Result<Series> mode_by_ids(const Series& values, const GroupIds& groups) {
  BRUMO_ASSIGN_OR_RETURN(auto pairs, value_pairs(values, groups));
  const auto rows = static_cast<int64_t>(pairs.pairs.ids.size());
  auto every = [](int64_t, uint8_t&) { return true; };
  const auto cells = fold_any_order<CountCell, uint8_t>(pairs.pairs.ids.data(), rows, pairs.pairs.count, every);
  // Pairs are numbered by their first row, so the first of equally frequent
  // values is the one met first.
  std::vector<int64_t> best(groups.count, -1), most(groups.count, 0);
  for (uint32_t p = 0; p < pairs.pairs.count; ++p) {
    const uint32_t g = pairs.group[p];
    if (cells[p].n > most[g]) {
      most[g] = cells[p].n;
      best[g] = pairs.pairs.first_rows[p];
    }
  }
  return take_rows(values, best);
}

Result<GroupDistinct> unique_by_ids(const Series& values, const GroupIds& groups) {
  BRUMO_ASSIGN_OR_RETURN(auto pairs, value_pairs(values, groups));
  GroupDistinct out;
  out.offsets.assign(static_cast<size_t>(groups.count) + 1, 0);
  for (uint32_t g : pairs.group) ++out.offsets[g + 1];
  for (size_t g = 1; g < out.offsets.size(); ++g) out.offsets[g] += out.offsets[g - 1];
  // Pairs in id order are in first-appearance order within every group.
  std::vector<int64_t> next(out.offsets.begin(), out.offsets.end() - 1);
  out.source.resize(pairs.pairs.count);
  for (uint32_t p = 0; p < pairs.pairs.count; ++p) out.source[next[pairs.group[p]]++] = pairs.pairs.first_rows[p];
  BRUMO_ASSIGN_OR_RETURN(out.values, take_rows(values, out.source));
  return out;
}

}  // namespace brumo::frame
