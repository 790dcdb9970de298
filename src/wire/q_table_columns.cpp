#include "wire/q_table_columns.h"

#include <arrow/api.h>

#include <algorithm>
#include <cstring>

#include "value/q_size.h"
#include "wire/q_encoder.h"
#include "wire/q_items.h"
#include "wire/q_types.h"

namespace brumo::wire {
namespace {

using arrow::Type;

// Below this many rows a table's columns are encoded on the calling thread.
constexpr int64_t kParallelTableRows = 16384;
// Rows of one slice: large enough that a slice costs far more than its
// task, small enough that a few columns spread over every thread.
constexpr int64_t kSliceRows = 16384;
constexpr uint64_t kVectorHead = 6;
// Symbol rows below which their sizing stays on the calling thread.
constexpr uint64_t kParallelSizingRows = 262144;

bool is_text(Type::type id) { return id == Type::STRING || id == Type::LARGE_STRING || id == Type::STRING_VIEW; }

// The q type of a column that is written a slice at a time, or 0xFF. A
// text column is a general list of char vectors.
uint8_t sliced_type(const arrow::DataType& type) {
  if (is_text(type.id())) return q::kGeneralList;
  const uint8_t q_type = q_vector_type(type);
  if (q_type == q::kGuid) return 0xFF;  // every guid is checked first: encoded whole
  if (q_type == q::kSymbol && !is_text(static_cast<const arrow::DictionaryType&>(type).value_type()->id())) return 0xFF;
  return q_type;
}

// The items of a column whose memory already holds them as q writes them:
// one chunk, no null, a type stored as is. Empty when the column needs
// encoding.
std::optional<std::span<const uint8_t>> items_in_memory(const frame::Series& series) {
  const auto& data = *series.data();
  if (data.num_chunks() != 1 || data.null_count() != 0 || series.length() > INT32_MAX) return std::nullopt;
  const auto& type = *series.type();
  switch (type.id()) {
    case Type::UINT8:
    case Type::INT16:
    case Type::INT32:
    case Type::INT64:
    case Type::FLOAT:
    case Type::DOUBLE: break;
    case Type::DURATION:
      if (static_cast<const arrow::DurationType&>(type).unit() != arrow::TimeUnit::NANO) return std::nullopt;
      break;
    default: return std::nullopt;
  }
  const auto& chunk = *data.chunk(0)->data();
  const size_t width = static_cast<size_t>(type.byte_width());
  if (chunk.length == 0) return std::span<const uint8_t>();
  if (chunk.buffers.size() < 2 || chunk.buffers[1] == nullptr) return std::nullopt;
  const uint8_t* start = chunk.buffers[1]->data() + static_cast<size_t>(chunk.offset) * width;
  return std::span<const uint8_t>(start, static_cast<size_t>(chunk.length) * width);
}

void run(const ParallelRunner* runner, bool parallel, size_t n, const std::function<void(size_t)>& task) {
  if (parallel && n > 1) {
    (*runner)(n, task);
  } else {
    for (size_t i = 0; i < n; ++i) task(i);
  }
}

}  // namespace

Result<QTableColumns> QTableColumns::measure(const frame::DataFrame& df, bool views, const ParallelRunner* runner) {
  QTableColumns out;
  const size_t width = static_cast<size_t>(df.width());
  out.parallel_ = runner != nullptr && *runner && df.height() >= kParallelTableRows;
  out.columns_.resize(width);
  // Columns not cut are sized and encoded whole here, on the threads.
  std::vector<Result<uint64_t>> sizes(width, Result<uint64_t>(uint64_t{0}));
  std::vector<Result<Bytes>> wholes(width, Result<Bytes>(Bytes{}));
  std::vector<size_t> whole_columns;
  // Slices whose size depends on their items (symbols, texts with nulls);
  // the others are sized from their length or offsets here, with no task.
  std::vector<size_t> sized_slices;
  uint64_t sized_rows = 0;
  for (size_t i = 0; i < width; ++i) {
    const frame::Series column = df.column(static_cast<int>(i));
    Column& c = out.columns_[i];
    c.rows = static_cast<uint64_t>(column.length());
    c.type = sliced_type(*column.type());
    if (c.type == 0xFF) {
      whole_columns.push_back(i);
      continue;
    }
    if (c.rows > static_cast<uint64_t>(INT32_MAX)) {
      // Sized fine, refused when encoded: after every column's sizing.
      wholes[i] = BrumoErr::OverLengthErr();
      c.type = 0xFF;
      continue;
    }
    c.size = kVectorHead;
    if (views) {
      if (auto stored = items_in_memory(column)) {
        c.stored = *stored;
        continue;
      }
    }
    const auto& chunks = column.data()->chunks();
    for (size_t k = 0; k < chunks.size(); ++k) {
      const std::shared_ptr<arrow::Array> chunk = q_symbols_compacted(chunks[k]);
      c.texts.push_back(q_symbol_texts(*chunk));
      const int64_t n = chunk->length();
      for (int64_t at = 0; at < n; at += kSliceRows) {
        const int64_t rows = std::min(kSliceRows, n - at);
        Slice slice{i, chunk->Slice(at, rows), k, 0, 0};
        if (!q_items_size_at_once(*slice.items)) {
          sized_slices.push_back(out.slices_.size());
          sized_rows += static_cast<uint64_t>(rows);
        } else {
          slice.size = q_items_size(*slice.items, c.texts[k]);
        }
        out.slices_.push_back(std::move(slice));
        ++c.tasks;
      }
    }
  }
  // Sizing items is a light pass: the pool is woken for it only when
  // there are many.
  const bool parallel_sizing = out.parallel_ && (!whole_columns.empty() || sized_rows >= kParallelSizingRows);
  run(runner, parallel_sizing, whole_columns.size() + sized_slices.size(), [&](size_t t) {
    if (t < whole_columns.size()) {
      const size_t i = whole_columns[t];
      const frame::Series column = df.column(static_cast<int>(i));
      sizes[i] = series_q_size(column);
      if (sizes[i].ok()) wholes[i] = encode_q_series(column, *sizes[i]);
      return;
    }
    Slice& slice = out.slices_[sized_slices[t - whole_columns.size()]];
    slice.size = q_items_size(*slice.items, out.columns_[slice.column].texts[slice.chunk]);
  });
  for (auto& size : sizes)
    if (!size.ok()) return size.error();
  for (size_t i = 0; i < width; ++i) {
    if (!wholes[i].ok()) return wholes[i].error();
    if (out.columns_[i].type == 0xFF) {
      out.columns_[i].size = wholes[i]->size();
      out.columns_[i].whole = std::move(*wholes[i]);
    }
  }
  for (Slice& slice : out.slices_) {
    Column& c = out.columns_[slice.column];
    slice.offset = c.size - kVectorHead;
    c.size += slice.size;
  }
  return out;
}

void QTableColumns::write_task(size_t t, const std::vector<uint8_t*>& destinations) const {
  const size_t width = columns_.size();
  if (t < width) {
    const Column& c = columns_[t];
    uint8_t* dst = destinations[t];
    if (c.whole) {
      if (!c.whole->empty()) std::memcpy(dst, c.whole->data(), c.whole->size());
    } else {
      dst[0] = c.type;
      dst[1] = 0;
      store_le(dst + 2, static_cast<uint32_t>(c.rows));
    }
    return;
  }
  const Slice& slice = slices_[t - width];
  write_q_items(destinations[slice.column] + kVectorHead + slice.offset, slice.size, *slice.items,
                columns_[slice.column].texts[slice.chunk]);
}

std::pair<uint64_t, uint64_t> QTableColumns::task_bytes(size_t t) const {
  const size_t width = columns_.size();
  if (t < width) return {0, columns_[t].whole ? columns_[t].size : std::min(columns_[t].size, kVectorHead)};
  const Slice& slice = slices_[t - width];
  return {kVectorHead + slice.offset, slice.size};
}

std::vector<size_t> QTableColumns::byte_order() const {
  const size_t width = columns_.size();
  std::vector<size_t> starts(width + 1, 0);  // where each column's slices go
  for (const Slice& slice : slices_) ++starts[slice.column + 1];
  for (size_t i = 0; i < width; ++i) starts[i + 1] += starts[i] + 1;
  std::vector<size_t> order(tasks());
  for (size_t i = 0; i < width; ++i) order[starts[i]] = i;
  std::vector<size_t> next(width);
  for (size_t i = 0; i < width; ++i) next[i] = starts[i] + 1;
  for (size_t k = 0; k < slices_.size(); ++k) order[next[slices_[k].column]++] = width + k;
  return order;
}

void QTableColumns::write(const std::vector<uint8_t*>& destinations, const ParallelRunner* runner) {
  run(runner, parallel_, tasks(), [&](size_t t) { write_task(t, destinations); });
}

}  // namespace brumo::wire
