#include "wire/arrow_stream_reuse.h"

#include <arrow/api.h>
#include <arrow/ipc/reader.h>

#include <cstring>
#include <list>

#include "wire/le_bytes.h"

namespace brumo::wire {
namespace {

// Larger streams spend their time in their columns, not in their schema;
// a kept decoder also keeps the last stream's dictionaries alive.
constexpr int64_t kLargestKept = 64 * 1024;
// Schemas kept per thread: a subscriber of a few tables of different
// shapes finds each of them.
constexpr size_t kKeptSchemas = 4;

constexpr uint8_t kEndMarker[8] = {0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0};

class BatchCollector final : public arrow::ipc::Listener {
 public:
  arrow::Status OnEOS() override {
    ended = true;
    return arrow::Status::OK();
  }
  arrow::Status OnRecordBatchDecoded(std::shared_ptr<arrow::RecordBatch> batch) override {
    batches.push_back(std::move(batch));
    return arrow::Status::OK();
  }

  std::vector<std::shared_ptr<arrow::RecordBatch>> batches;
  bool ended = false;
};

bool holds_dictionary(const arrow::DataType& type) {
  if (type.id() == arrow::Type::DICTIONARY) return true;
  for (const auto& child : type.fields())
    if (holds_dictionary(*child->type())) return true;
  return false;
}

// Dictionaries only as the columns' own type: the ones a batch uses can
// then be told from those of an earlier stream.
bool top_level_dictionaries_only(const arrow::Schema& schema) {
  for (const auto& field : schema.fields()) {
    const auto& type = *field->type();
    if (type.id() == arrow::Type::DICTIONARY) {
      if (holds_dictionary(*static_cast<const arrow::DictionaryType&>(type).value_type())) return false;
    } else if (holds_dictionary(type)) {
      return false;
    }
  }
  return true;
}

struct KeptDecoder {
  std::vector<uint8_t> schema_message;
  std::shared_ptr<BatchCollector> collector = std::make_shared<BatchCollector>();
  std::unique_ptr<arrow::ipc::StreamDecoder> decoder;
  // What the decoder asks for between messages.
  int64_t between_messages = 0;
  // The dictionary each column used in the last stream, which a later
  // stream must replace before its batches.
  std::vector<std::shared_ptr<arrow::ArrayData>> last_dictionaries;
  std::shared_ptr<arrow::Schema> table_schema;
};

// A decoder that has read the schema message and nothing more; null when
// the schema does not suit one.
std::unique_ptr<KeptDecoder> decoder_for(std::span<const uint8_t> schema_message,
                                         const arrow::ipc::IpcReadOptions& options) {
  auto kept = std::make_unique<KeptDecoder>();
  kept->schema_message.assign(schema_message.begin(), schema_message.end());
  kept->decoder = std::make_unique<arrow::ipc::StreamDecoder>(kept->collector, options);
  if (!kept->decoder->Consume(schema_message.data(), static_cast<int64_t>(schema_message.size())).ok())
    return nullptr;
  const auto schema = kept->decoder->schema();
  if (!schema || kept->collector->ended || !top_level_dictionaries_only(*schema)) return nullptr;
  kept->between_messages = kept->decoder->next_required_size();
  kept->last_dictionaries.resize(static_cast<size_t>(schema->num_fields()));
  return kept;
}

// Whether every batch's dictionaries came with this stream.
bool dictionaries_replaced(const KeptDecoder& kept, const std::vector<std::shared_ptr<arrow::RecordBatch>>& batches) {
  for (const auto& batch : batches)
    for (int i = 0; i < batch->num_columns(); ++i) {
      const auto& dictionary = batch->column_data(i)->dictionary;
      if (dictionary && dictionary == kept.last_dictionaries[static_cast<size_t>(i)]) return false;
    }
  return true;
}

std::list<std::unique_ptr<KeptDecoder>>& kept_decoders() {
  thread_local std::list<std::unique_ptr<KeptDecoder>> kept;
  return kept;
}

}  // namespace

std::optional<StreamBatches> batches_after_known_schema(const std::shared_ptr<arrow::Buffer>& stream,
                                                        const arrow::ipc::IpcReadOptions& options) {
  const uint8_t* bytes = stream->data();
  const int64_t size = stream->size();
  if (size > kLargestKept || size < 16 || load_le<uint32_t>(bytes) != 0xFFFFFFFFu) return std::nullopt;
  const int64_t schema_end = 8 + static_cast<int64_t>(load_le<int32_t>(bytes + 4));
  if (schema_end <= 8 || schema_end > size - 8 || std::memcmp(bytes + size - 8, kEndMarker, 8) != 0)
    return std::nullopt;
  const std::span<const uint8_t> schema_message(bytes, static_cast<size_t>(schema_end));

  auto& kept = kept_decoders();
  auto found = kept.begin();
  while (found != kept.end() && !std::equal(schema_message.begin(), schema_message.end(),
                                            (*found)->schema_message.begin(), (*found)->schema_message.end()))
    ++found;
  if (found == kept.end()) {
    auto made = decoder_for(schema_message, options);
    if (!made) return std::nullopt;
    if (kept.size() >= kKeptSchemas) kept.pop_back();
    found = kept.insert(kept.begin(), std::move(made));
  } else if (found != kept.begin()) {
    kept.splice(kept.begin(), kept, found);
    found = kept.begin();
  }
  KeptDecoder& entry = **found;

  const auto before = entry.decoder->stats();
  entry.collector->batches.clear();
  const bool decoded = entry.decoder->Consume(arrow::SliceBuffer(stream, schema_end, size - 8 - schema_end)).ok();
  const auto after = entry.decoder->stats();
  auto batches = std::move(entry.collector->batches);
  entry.collector->batches.clear();
  const bool regular = decoded && !entry.collector->ended &&
                       entry.decoder->next_required_size() == entry.between_messages &&
                       after.num_dictionary_deltas == before.num_dictionary_deltas &&
                       dictionaries_replaced(entry, batches);
  // Dictionaries sent without a batch to show them could not be told from
  // earlier ones later: the decoder is not kept past them.
  const bool unseen_dictionaries = batches.empty() && after.num_dictionary_batches != before.num_dictionary_batches;
  StreamBatches out;
  out.schema = entry.decoder->schema();
  out.batches = std::move(batches);
  if (!regular || unseen_dictionaries) {
    kept.erase(found);
    if (!regular) return std::nullopt;
    return out;
  }
  if (!out.batches.empty()) {
    const auto& last = *out.batches.back();
    for (int i = 0; i < last.num_columns(); ++i)
      entry.last_dictionaries[static_cast<size_t>(i)] = last.column_data(i)->dictionary;
  }
  out.table_schema = &entry.table_schema;
  return out;
}

}  // namespace brumo::wire
