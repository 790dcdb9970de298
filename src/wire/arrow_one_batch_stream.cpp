#include "wire/arrow_one_batch_stream.h"

#include <arrow/api.h>
#include <arrow/io/memory.h>
#include <arrow/ipc/dictionary.h>
#include <arrow/ipc/writer.h>

#include <list>

#include "frame/column/arrow_status.h"

namespace brumo::wire {
namespace {

// Schemas kept per thread: a publisher of a few tables finds each of them.
constexpr size_t kKeptSchemas = 8;

struct SchemaMessage {
  std::shared_ptr<arrow::Schema> schema;
  std::shared_ptr<arrow::Buffer> bytes;  // framed, as the stream writer writes it
  arrow::ipc::DictionaryFieldMapper mapper;
  int max_recursion_depth = 0;
};

std::list<std::unique_ptr<SchemaMessage>>& kept_messages() {
  thread_local std::list<std::unique_ptr<SchemaMessage>> kept;
  return kept;
}

bool same_metadata(const std::shared_ptr<const arrow::KeyValueMetadata>& a,
                   const std::shared_ptr<const arrow::KeyValueMetadata>& b) {
  const bool a_empty = a == nullptr || a->size() == 0;
  const bool b_empty = b == nullptr || b->size() == 0;
  if (a_empty || b_empty) return a_empty == b_empty;
  return a->Equals(*b);
}

// Whether two schemas write the same schema message: compared field by
// field, since Schema::Equals first builds both schemas' fingerprints as
// text, which for a schema made anew with every update costs more than the
// message it saves.
bool same_schema(const arrow::Schema& a, const arrow::Schema& b) {
  if (&a == &b) return true;
  if (a.num_fields() != b.num_fields() || a.endianness() != b.endianness() ||
      !same_metadata(a.metadata(), b.metadata()))
    return false;
  for (int i = 0; i < a.num_fields(); ++i) {
    const arrow::Field& x = *a.field(i);
    const arrow::Field& y = *b.field(i);
    if (x.name() != y.name() || x.nullable() != y.nullable() || !same_metadata(x.metadata(), y.metadata()))
      return false;
    if (x.type() != y.type() && !x.type()->Equals(*y.type(), /*check_metadata=*/true)) return false;
  }
  return true;
}

// The schema message of the schema, made now if this thread has none for
// it. Schemas are told apart with their metadata, which the message holds.
Result<const SchemaMessage*> schema_message(const std::shared_ptr<arrow::Schema>& schema,
                                            const arrow::ipc::IpcWriteOptions& options) {
  auto& kept = kept_messages();
  for (auto it = kept.begin(); it != kept.end(); ++it) {
    const SchemaMessage& m = **it;
    if (m.max_recursion_depth != options.max_recursion_depth) continue;
    if (!same_schema(*m.schema, *schema)) continue;
    if (it != kept.begin()) kept.splice(kept.begin(), kept, it);
    return kept.front().get();
  }
  auto made = std::make_unique<SchemaMessage>();
  made->schema = schema;
  made->max_recursion_depth = options.max_recursion_depth;
  FRAME_RETURN_NOT_OK(made->mapper.AddSchemaFields(*schema));
  arrow::ipc::IpcPayload payload;
  FRAME_RETURN_NOT_OK(arrow::ipc::GetSchemaPayload(*schema, options, made->mapper, &payload));
  FRAME_ASSIGN_OR_RETURN(auto out, arrow::io::BufferOutputStream::Create(256));
  int32_t metadata_length = 0;
  FRAME_RETURN_NOT_OK(arrow::ipc::WriteIpcPayload(payload, options, out.get(), &metadata_length));
  FRAME_ASSIGN_OR_RETURN(made->bytes, out->Finish());
  if (kept.size() >= kKeptSchemas) kept.pop_back();
  kept.push_front(std::move(made));
  return kept.front().get();
}

arrow::Status write_payload(const arrow::ipc::IpcPayload& payload, const arrow::ipc::IpcWriteOptions& options,
                            arrow::io::OutputStream& sink) {
  int32_t metadata_length = 0;
  return arrow::ipc::WriteIpcPayload(payload, options, &sink, &metadata_length);
}

}  // namespace

Result<bool> write_one_batch_stream(const std::shared_ptr<arrow::Table>& table,
                                    const arrow::ipc::IpcWriteOptions& options, arrow::io::OutputStream& sink) {
  // The stream writer cuts a table into batches where any column's chunk
  // ends, and writes no dictionaries for a table without rows.
  if (options.codec || options.write_legacy_ipc_format || table->num_rows() == 0) return false;
  std::vector<std::shared_ptr<arrow::Array>> columns;
  columns.reserve(static_cast<size_t>(table->num_columns()));
  for (const auto& column : table->columns()) {
    if (column->num_chunks() != 1) return false;
    columns.push_back(column->chunk(0));
  }
  const auto batch = arrow::RecordBatch::Make(table->schema(), table->num_rows(), std::move(columns));
  BRUMO_ASSIGN_OR_RETURN(const SchemaMessage* schema, schema_message(table->schema(), options));
  FRAME_RETURN_NOT_OK(sink.Write(schema->bytes));
  // Every dictionary is the first of its id in this stream: each is sent
  // whole, in the order the stream writer sends them.
  FRAME_ASSIGN_OR_RETURN(const auto dictionaries, arrow::ipc::CollectDictionaries(*batch, schema->mapper));
  for (const auto& [id, dictionary] : dictionaries) {
    arrow::ipc::IpcPayload payload;
    FRAME_RETURN_NOT_OK(arrow::ipc::GetDictionaryPayload(id, dictionary, options, &payload));
    FRAME_RETURN_NOT_OK(write_payload(payload, options, sink));
  }
  arrow::ipc::IpcPayload payload;
  FRAME_RETURN_NOT_OK(arrow::ipc::GetRecordBatchPayload(*batch, options, &payload));
  FRAME_RETURN_NOT_OK(write_payload(payload, options, sink));
  // The end of the stream: a continuation marker and a zero length.
  static const uint8_t kEnd[8] = {0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0};
  FRAME_RETURN_NOT_OK(sink.Write(kEnd, sizeof(kEnd)));
  return true;
}

}  // namespace brumo::wire
