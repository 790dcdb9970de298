#include "frame/exec/group/distinct_count.h"

#include "frame/exec/group/group_ids.h"
#include "frame/exec/group/parallel_numbering.h"
#include "frame/kernels/float_keys.h"

namespace brumo::frame {

Result<std::optional<int64_t>> distinct_count_by_numbering(const Series& column) {
  const int64_t n = column.length();
  if (!numbering_in_parallel(static_cast<size_t>(n))) return std::optional<int64_t>();
  // Floats are keyed as `=` compares them: one zero, one NaN.
  // A type the numbering does not take is counted the ordinary way.
  auto keys = float_keys(column);
  if (!keys.ok()) return std::optional<int64_t>();
  auto groups = dense_group_ids({*keys}, n);
  if (!groups.ok()) return std::optional<int64_t>();
  return std::optional<int64_t>(static_cast<int64_t>(groups->count));
}

}  // namespace brumo::frame
