/*
 * Rebuilds a timestamp column chunk by chunk under a new type, sharing the value buffers with the
 * original.
 */
#include "value/time_zone_relabel.h"

#include <arrow/array.h>
#include <arrow/chunked_array.h>
#include <arrow/type.h>

namespace brumo {

std::shared_ptr<arrow::ChunkedArray> relabel_column_time_zone(const std::shared_ptr<arrow::ChunkedArray>& column,
                                                              const std::optional<std::string>& zone) {
  if (column->type()->id() != arrow::Type::TIMESTAMP) return column;
  const auto& current = static_cast<const arrow::TimestampType&>(*column->type());
  // An empty zone text is Arrow's form for no zone.
  auto relabelled = arrow::timestamp(current.unit(), zone.value_or(""));
  arrow::ArrayVector chunks;
  chunks.reserve(column->chunks().size());
  for (const auto& chunk : column->chunks()) {
    // Copies the array's description only, so the original keeps its type.
    auto data = chunk->data()->Copy();
    data->type = relabelled;
    chunks.push_back(arrow::MakeArray(data));
  }
  // The explicit type also serves a column with no chunks.
  return std::make_shared<arrow::ChunkedArray>(std::move(chunks), relabelled);
}

}  // namespace brumo
