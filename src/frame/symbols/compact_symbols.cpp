#include "frame/symbols/compact_symbols.h"

#include <arrow/api.h>
#include <arrow/compute/api_vector.h>
#include <arrow/util/bit_util.h>
#include <arrow/util/bitmap_ops.h>

#include <algorithm>
#include <bit>
#include <cstdint>
#include <memory>
#include <vector>

#include "base/value_depth.h"
#include "frame/column/arrow_status.h"

namespace brumo::frame {
namespace {

// Below this many entries a dictionary costs its readers next to nothing.
constexpr int64_t kSmallDictionary = 256;

// A chunk is re-coded when its dictionary has more than this many entries
// per row: below that, re-coding costs about what readers save.
constexpr int64_t kEntriesPerRow = 4;

// Above this many entries per row, the used codes are found through a
// table sized by the rows; below it, through a mark per entry, which needs
// no sort.
constexpr int64_t kDenseRowsFactor = 32;

constexpr int32_t kEmptySlot = -1;
constexpr uint32_t kNullRow = UINT32_MAX;

// The codes a chunk uses, each given a slot of an open-addressing table
// sized for the rows (not the dictionary), so that the work and memory
// follow the chunk.
class UsedCodes {
 public:
  explicit UsedCodes(int64_t rows)
      : bits_(std::bit_width(std::bit_ceil(static_cast<uint64_t>(std::max<int64_t>(16, 2 * rows))) - 1)),
        keys_(size_t{1} << bits_, kEmptySlot),
        ranks_(keys_.size(), 0) {}

  uint32_t slot_of(int32_t code) {
    const uint64_t mask = keys_.size() - 1;
    uint64_t slot = (static_cast<uint64_t>(static_cast<uint32_t>(code)) * 0x9E3779B97F4A7C15ull) >> (64 - bits_);
    while (keys_[slot] != code) {
      if (keys_[slot] == kEmptySlot) {
        keys_[slot] = code;
        used_.push_back(code);
        break;
      }
      slot = (slot + 1) & mask;
    }
    return static_cast<uint32_t>(slot);
  }

  // Numbers the used codes in dictionary order; returns them in that order.
  const std::vector<int32_t>& rank() {
    std::sort(used_.begin(), used_.end());
    for (size_t r = 0; r < used_.size(); ++r) ranks_[slot_of(used_[r])] = static_cast<int32_t>(r);
    return used_;
  }

  int32_t rank_at(uint32_t slot) const { return ranks_[slot]; }

 private:
  int bits_;
  std::vector<int32_t> keys_;
  std::vector<int32_t> ranks_;
  std::vector<int32_t> used_;
};

// The rows of a chunk: codes, and which are null.
template <typename Index>
struct Rows {
  const Index* codes;
  const uint8_t* validity;  // nullptr when none is null
  int64_t offset;
  int64_t n;
  int64_t entries;

  bool is_null(int64_t i) const { return validity != nullptr && !arrow::bit_util::GetBit(validity, offset + i); }
};

// Renumbering through a table sized by the rows: for chunks far shorter
// than their dictionary. Writes each row's new code to `out` (0 under a
// null) and the kept old codes, in dictionary order, to `kept`; false when
// a code falls outside the dictionary.
template <typename Index>
bool renumber_sparse(const Rows<Index>& rows, Index* out, std::vector<int32_t>& kept) {
  UsedCodes used(rows.n);
  std::vector<uint32_t> slots(static_cast<size_t>(rows.n));
  for (int64_t i = 0; i < rows.n; ++i) {
    if (rows.is_null(i)) {
      slots[static_cast<size_t>(i)] = kNullRow;
      continue;
    }
    const auto code = static_cast<int64_t>(rows.codes[i]);
    if (code < 0 || code >= rows.entries) return false;
    slots[static_cast<size_t>(i)] = used.slot_of(static_cast<int32_t>(code));
  }
  kept = used.rank();
  for (int64_t i = 0; i < rows.n; ++i) {
    const uint32_t slot = slots[static_cast<size_t>(i)];
    out[i] = slot == kNullRow ? Index{0} : static_cast<Index>(used.rank_at(slot));
  }
  return true;
}

// Renumbering through a mark per dictionary entry: linear in the
// dictionary, but with no sort, for chunks that use a good part of it.
template <typename Index>
bool renumber_dense(const Rows<Index>& rows, Index* out, std::vector<int32_t>& kept) {
  const auto entries = static_cast<size_t>(rows.entries);
  std::vector<uint64_t> marks((entries + 63) / 64, 0);
  for (int64_t i = 0; i < rows.n; ++i) {
    if (rows.is_null(i)) continue;
    const auto code = static_cast<int64_t>(rows.codes[i]);
    if (code < 0 || code >= rows.entries) return false;
    marks[static_cast<size_t>(code) >> 6] |= uint64_t{1} << (code & 63);
  }
  // Only marked entries are ever read back.
  std::unique_ptr<int32_t[]> ranks(new int32_t[entries]);
  for (size_t word = 0; word < marks.size(); ++word) {
    for (uint64_t bits = marks[word]; bits != 0; bits &= bits - 1) {
      const size_t code = word * 64 + static_cast<size_t>(std::countr_zero(bits));
      ranks[code] = static_cast<int32_t>(kept.size());
      kept.push_back(static_cast<int32_t>(code));
    }
  }
  for (int64_t i = 0; i < rows.n; ++i)
    out[i] = rows.is_null(i) ? Index{0} : static_cast<Index>(ranks[static_cast<size_t>(rows.codes[i])]);
  return true;
}

// nullptr when some code falls outside the dictionary: such a chunk is
// handed on as it is, for its reader to judge.
template <typename Index>
Result<std::shared_ptr<arrow::ArrayData>> compact_one(const arrow::ArrayData& data) {
  const int64_t n = data.length;
  const Rows<Index> rows{data.GetValues<Index>(1),
                         data.GetNullCount() != 0 && data.buffers[0] ? data.buffers[0]->data() : nullptr, data.offset,
                         n, data.dictionary->length};
  FRAME_ASSIGN_OR_RETURN(std::shared_ptr<arrow::Buffer> values,
                         arrow::AllocateBuffer(n * static_cast<int64_t>(sizeof(Index))));
  auto* out = reinterpret_cast<Index*>(values->mutable_data());
  std::vector<int32_t> kept;
  const bool in_range = rows.entries > kDenseRowsFactor * n ? renumber_sparse(rows, out, kept)
                                                            : renumber_dense(rows, out, kept);
  if (!in_range) return std::shared_ptr<arrow::ArrayData>();
  std::shared_ptr<arrow::Buffer> nulls;
  if (rows.validity != nullptr) {
    FRAME_ASSIGN_OR_RETURN(nulls,
                           arrow::internal::CopyBitmap(arrow::default_memory_pool(), rows.validity, data.offset, n));
  }

  auto positions = std::make_shared<arrow::Int32Array>(
      static_cast<int64_t>(kept.size()), arrow::Buffer::Wrap(kept.data(), kept.size()));
  FRAME_ASSIGN_OR_RETURN(arrow::Datum taken,
                         arrow::compute::Take(arrow::MakeArray(data.dictionary), arrow::Datum(positions)));
  auto out_data = arrow::ArrayData::Make(data.type, n, {std::move(nulls), std::move(values)}, data.GetNullCount(), 0);
  out_data->dictionary = taken.make_array()->data();
  return out_data;
}

Result<std::shared_ptr<arrow::ArrayData>> compact_dictionary(const arrow::ArrayData& data) {
  const auto& type = static_cast<const arrow::DictionaryType&>(*data.type);
  switch (type.index_type()->id()) {
    case arrow::Type::INT8: return compact_one<int8_t>(data);
    case arrow::Type::UINT8: return compact_one<uint8_t>(data);
    case arrow::Type::INT16: return compact_one<int16_t>(data);
    case arrow::Type::UINT16: return compact_one<uint16_t>(data);
    case arrow::Type::INT32: return compact_one<int32_t>(data);
    case arrow::Type::UINT32: return compact_one<uint32_t>(data);
    case arrow::Type::INT64: return compact_one<int64_t>(data);
    case arrow::Type::UINT64: return compact_one<uint64_t>(data);
    default: return std::shared_ptr<arrow::ArrayData>();
  }
}

// The data with its dictionaries compacted, or nullptr when nothing in it
// changed.
Result<std::shared_ptr<arrow::ArrayData>> compacted(const arrow::ArrayData& data, size_t depth) {
  if (depth > kMaxValueDepth) return std::shared_ptr<arrow::ArrayData>();
  if (data.type->id() == arrow::Type::DICTIONARY) {
    if (data.dictionary == nullptr || data.buffers.size() < 2 || data.buffers[1] == nullptr ||
        data.dictionary->length > INT32_MAX || !dictionary_worth_compacting(data.dictionary->length, data.length))
      return std::shared_ptr<arrow::ArrayData>();
    return compact_dictionary(data);
  }
  std::shared_ptr<arrow::ArrayData> out;
  for (size_t i = 0; i < data.child_data.size(); ++i) {
    BRUMO_ASSIGN_OR_RETURN(auto child, compacted(*data.child_data[i], depth + 1));
    if (child == nullptr) continue;
    if (out == nullptr) out = std::make_shared<arrow::ArrayData>(data);
    out->child_data[i] = std::move(child);
  }
  return out;
}

}  // namespace

bool dictionary_worth_compacting(int64_t entries, int64_t rows) {
  return entries > kSmallDictionary && entries > kEntriesPerRow * rows;
}

Result<std::shared_ptr<arrow::Array>> compact_dictionaries(const std::shared_ptr<arrow::Array>& chunk) {
  BRUMO_ASSIGN_OR_RETURN(auto data, compacted(*chunk->data(), 0));
  if (data == nullptr) return chunk;
  return arrow::MakeArray(std::move(data));
}

Result<std::shared_ptr<arrow::ChunkedArray>> compact_dictionaries(const std::shared_ptr<arrow::ChunkedArray>& column) {
  arrow::ArrayVector chunks;
  bool changed = false;
  for (const auto& chunk : column->chunks()) {
    BRUMO_ASSIGN_OR_RETURN(auto out, compact_dictionaries(chunk));
    changed = changed || out != chunk;
    chunks.push_back(std::move(out));
  }
  if (!changed) return column;
  return std::make_shared<arrow::ChunkedArray>(std::move(chunks), column->type());
}

Result<std::shared_ptr<arrow::Table>> compact_dictionaries(const std::shared_ptr<arrow::Table>& table) {
  std::vector<std::shared_ptr<arrow::ChunkedArray>> columns;
  bool changed = false;
  for (const auto& column : table->columns()) {
    BRUMO_ASSIGN_OR_RETURN(auto out, compact_dictionaries(column));
    changed = changed || out != column;
    columns.push_back(std::move(out));
  }
  if (!changed) return table;
  return arrow::Table::Make(table->schema(), std::move(columns), table->num_rows());
}

}  // namespace brumo::frame
