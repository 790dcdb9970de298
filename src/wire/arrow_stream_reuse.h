// Small Arrow IPC streams that follow one another with the same schema (a
// publisher's deliveries of one table to a subscriber) are read by one
// decoder kept per thread and schema: the schema message is parsed once,
// and each later stream's dictionaries replace the earlier ones.
#pragma once

#include <arrow/ipc/options.h>
#include <arrow/type_fwd.h>

#include <memory>
#include <optional>
#include <vector>

namespace brumo::wire {

struct StreamBatches {
  std::shared_ptr<arrow::Schema> schema;
  std::vector<std::shared_ptr<arrow::RecordBatch>> batches;
  // The table schema made from `schema` the last time, kept with the
  // decoder so that later streams need not make it again; null at first.
  std::shared_ptr<arrow::Schema>* table_schema = nullptr;
};

// The schema and batches of a small stream, decoded by the kept decoder of
// its schema message (made now if there is none). Nothing, and no state
// kept, when the stream is large, not framed as Arrow writes streams
// (continuation markers, the end marker last), holds dictionaries inside
// nested types or deltas, or does not decode: the caller then reads it
// the ordinary way, which gives the same table or refuses it the same way.
std::optional<StreamBatches> batches_after_known_schema(const std::shared_ptr<arrow::Buffer>& stream,
                                                        const arrow::ipc::IpcReadOptions& options);

}  // namespace brumo::wire
