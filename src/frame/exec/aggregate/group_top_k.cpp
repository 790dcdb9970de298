#include "frame/exec/aggregate/group_top_k.h"

#include <arrow/api.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <vector>

#include "frame/arrow_status.h"

namespace brumo::frame {
namespace {

template <typename ArrowType>
Result<std::optional<Series>> top_k_of(const Series& values, int64_t k, bool smallest, const GroupIds& g) {
  using T = typename ArrowType::c_type;
  const auto& data = *values.data();
  if constexpr (std::is_floating_point_v<T>) {
    for (const auto& chunk : data.chunks()) {
      const T* v = chunk->data()->GetValues<T>(1);
      for (int64_t i = 0; i < chunk->length(); ++i)
        if (std::isnan(v[i]) || (v[i] == 0 && std::signbit(v[i]))) return std::optional<Series>();
    }
  }
  const uint32_t* ids = g.ids.data();
  std::vector<int64_t> rows(g.count, 0), starts(static_cast<size_t>(g.count) + 1, 0);
  int64_t base = 0;
  for (const auto& chunk : data.chunks()) {
    const bool nulls = chunk->null_count() > 0;
    for (int64_t i = 0; i < chunk->length(); ++i) {
      ++rows[ids[base + i]];
      if (!nulls || chunk->IsValid(i)) ++starts[ids[base + i] + 1];
    }
    base += chunk->length();
  }
  for (size_t j = 1; j < starts.size(); ++j) starts[j] += starts[j - 1];
  std::vector<T> gathered(static_cast<size_t>(starts.back()));
  std::vector<int64_t> next(starts.begin(), starts.end() - 1);
  base = 0;
  for (const auto& chunk : data.chunks()) {
    const T* v = chunk->data()->GetValues<T>(1);
    const bool nulls = chunk->null_count() > 0;
    for (int64_t i = 0; i < chunk->length(); ++i)
      if (!nulls || chunk->IsValid(i)) gathered[next[ids[base + i]]++] = v[i];
    base += chunk->length();
  }
  arrow::NumericBuilder<ArrowType> items(values.type(), arrow::default_memory_pool());
  arrow::Int32Builder offsets;
  FRAME_RETURN_NOT_OK(offsets.Reserve(static_cast<int64_t>(g.count) + 1));
  FRAME_RETURN_NOT_OK(offsets.Append(0));
  int64_t at = 0;
  for (uint32_t j = 0; j < g.count; ++j) {
    T* begin = gathered.data() + starts[j];
    T* end = gathered.data() + starts[j + 1];
    const int64_t take = std::min(k, rows[j]);
    const int64_t ranked = std::min<int64_t>(take, end - begin);
    if (smallest) std::partial_sort(begin, begin + ranked, end);
    else std::partial_sort(begin, begin + ranked, end, std::greater<T>());
    FRAME_RETURN_NOT_OK(items.AppendValues(begin, ranked));
    FRAME_RETURN_NOT_OK(items.AppendNulls(take - ranked));
    at += take;
    if (at > INT32_MAX) return BrumoErr::Err("Not enough memory for the result");
    offsets.UnsafeAppend(static_cast<int32_t>(at));
  }
  FRAME_ASSIGN_OR_RETURN(auto item_array, items.Finish());
  FRAME_ASSIGN_OR_RETURN(auto offset_array, offsets.Finish());
  auto list = std::make_shared<arrow::ListArray>(arrow::list(item_array->type()), static_cast<int64_t>(g.count),
                                                 offset_array->data()->buffers[1], item_array);
  return std::optional<Series>(Series(values.name(), std::static_pointer_cast<arrow::Array>(list)));
}

}  // namespace

Result<std::optional<Series>> top_k_by_ids(const Series& values, int64_t k, bool smallest, const GroupIds& groups) {
  if (k < 0) return std::optional<Series>();
  switch (values.type()->id()) {
    case arrow::Type::INT8: return top_k_of<arrow::Int8Type>(values, k, smallest, groups);
    case arrow::Type::INT16: return top_k_of<arrow::Int16Type>(values, k, smallest, groups);
    case arrow::Type::INT32: return top_k_of<arrow::Int32Type>(values, k, smallest, groups);
    case arrow::Type::INT64: return top_k_of<arrow::Int64Type>(values, k, smallest, groups);
    case arrow::Type::UINT8: return top_k_of<arrow::UInt8Type>(values, k, smallest, groups);
    case arrow::Type::UINT16: return top_k_of<arrow::UInt16Type>(values, k, smallest, groups);
    case arrow::Type::UINT32: return top_k_of<arrow::UInt32Type>(values, k, smallest, groups);
    case arrow::Type::UINT64: return top_k_of<arrow::UInt64Type>(values, k, smallest, groups);
    case arrow::Type::FLOAT: return top_k_of<arrow::FloatType>(values, k, smallest, groups);
    case arrow::Type::DOUBLE: return top_k_of<arrow::DoubleType>(values, k, smallest, groups);
    default: return std::optional<Series>();
  }
}

}  // namespace brumo::frame
