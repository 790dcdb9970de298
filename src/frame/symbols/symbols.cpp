/*
 * Interns texts into an append-only set and builds dictionary arrays whose codes index it.
 * SymbolCategories keeps a hash map from text to code and two Arrow buffers, offsets and bytes,
 * from code to text, all guarded by one mutex. make_symbol_array interns the texts it is given,
 * while unify_symbols translates other dictionaries entry by entry and then their rows. Both take
 * the snapshot only after interning, or a code could lie beyond its dictionary. owns_dictionary
 * knows a snapshot by its buffer addresses, which lets unify_symbols pass such chunks through.
 */
#include "frame/symbols/symbols.h"

#include <arrow/api.h>

#include <cstring>
#include <limits>

#include "frame/column/arrow_status.h"
#include "frame/column/type_dispatch.h"
#include "frame/symbols/dictionary_codes.h"
#include "frame/text/text_code_map.h"

namespace brumo::frame {
namespace {

constexpr int64_t kInitialCount = 1024;
constexpr int64_t kInitialBytes = 16 * 1024;

Result<std::shared_ptr<arrow::Buffer>> allocate(int64_t size) {
  FRAME_ASSIGN_OR_RETURN(std::unique_ptr<arrow::Buffer> buffer, arrow::AllocateBuffer(size));
  // intern writes offsets[count_ + 1] but never offsets[0], so the zero where the first text
  // starts comes from here; later generations copy it along.
  std::memset(buffer->mutable_data(), 0, static_cast<size_t>(size));
  return std::shared_ptr<arrow::Buffer>(std::move(buffer));
}

}  // namespace

// Makes room for one more text of this size in the newest buffers. The caller holds mu_. Neither
// count_ nor bytes_ changes here, so a failure leaves the set's contents as they were.
Status SymbolCategories::reserve(size_t extra_bytes) {
  constexpr int64_t kMaxBytes = std::numeric_limits<int32_t>::max();
  // extra_bytes is checked alone first, so that the cast and the sum after it cannot overflow.
  if (extra_bytes > static_cast<size_t>(kMaxBytes) || bytes_ + static_cast<int64_t>(extra_bytes) > kMaxBytes ||
      count_ + 1 >= std::numeric_limits<int32_t>::max())
    return BrumoErr::Err("symbol category set is full");
  // n texts need n + 1 offsets, and one text is about to be added. With 1023 texts that is 1025 *
  // 4 = 4100 bytes, just what the first buffer holds; with 1024 it is 4104, and the size doubles
  // to 8200.
  int64_t need_offsets = (count_ + 2) * static_cast<int64_t>(sizeof(int32_t));
  int64_t need_bytes = bytes_ + static_cast<int64_t>(extra_bytes);
  if (offset_generations_.empty() || offset_generations_.back()->size() < need_offsets) {
    int64_t size = offset_generations_.empty() ? (kInitialCount + 1) * 4 : offset_generations_.back()->size();
    while (size < need_offsets) size *= 2;
    BRUMO_ASSIGN_OR_RETURN(auto grown, allocate(size));
    if (!offset_generations_.empty())
      std::memcpy(grown->mutable_data(), offset_generations_.back()->data(), static_cast<size_t>((count_ + 1) * 4));
    offset_generations_.push_back(std::move(grown));
  }
  if (data_generations_.empty() || data_generations_.back()->size() < need_bytes) {
    // Doubling is capped at kMaxBytes, the highest end an int32 offset can express. need_bytes was
    // checked against the same limit, so the loop ends.
    int64_t size = data_generations_.empty() ? kInitialBytes : data_generations_.back()->size();
    while (size < need_bytes) size = size > kMaxBytes / 2 ? kMaxBytes : size * 2;
    BRUMO_ASSIGN_OR_RETURN(auto grown, allocate(size));
    if (!data_generations_.empty() && bytes_ > 0)
      std::memcpy(grown->mutable_data(), data_generations_.back()->data(), static_cast<size_t>(bytes_));
    data_generations_.push_back(std::move(grown));
  }
  return Status();
}

Result<int32_t> SymbolCategories::intern(std::string_view text) {
  std::lock_guard<std::mutex> lock(mu_);
  auto it = codes_.find(text);
  if (it != codes_.end()) return it->second;
  // Must come before the back() calls below: it may append a new generation, and on the first
  // intern there is none yet.
  BRUMO_TRY(reserve(text.size()));
  auto* offsets = reinterpret_cast<int32_t*>(offset_generations_.back()->mutable_data());
  // With only "ab" in the set the offsets are 0, 2. Interning "cde" copies it to byte 2, raises
  // bytes_ to 5, writes offsets[2] = 5 and returns code 1.
  std::memcpy(data_generations_.back()->mutable_data() + bytes_, text.data(), text.size());
  bytes_ += static_cast<int64_t>(text.size());
  offsets[count_ + 1] = static_cast<int32_t>(bytes_);
  auto code = static_cast<int32_t>(count_++);
  codes_.emplace(std::string(text), code);
  return code;
}

std::optional<int32_t> SymbolCategories::find(std::string_view text) const {
  std::lock_guard<std::mutex> lock(mu_);
  auto it = codes_.find(text);
  if (it == codes_.end()) return std::nullopt;
  return it->second;
}

std::shared_ptr<arrow::Array> SymbolCategories::snapshot() const {
  std::lock_guard<std::mutex> lock(mu_);
  // Before the first intern there are no buffers to slice, yet an empty string array still carries
  // one offset, a four-byte zero.
  if (count_ == 0) return std::make_shared<arrow::StringArray>(0, arrow::Buffer::FromString(std::string(4, '\0')), nullptr);
  // The slices share memory with the newest generation and keep it alive. Their lengths are fixed
  // at the present counts, so texts added later do not show in this array.
  auto offsets = arrow::SliceBuffer(offset_generations_.back(), 0, (count_ + 1) * 4);
  auto data = arrow::SliceBuffer(data_generations_.back(), 0, bytes_);
  return std::make_shared<arrow::StringArray>(count_, offsets, data);
}

size_t SymbolCategories::size() const {
  std::lock_guard<std::mutex> lock(mu_);
  return static_cast<size_t>(count_);
}

std::string SymbolCategories::category(int32_t code) const {
  std::lock_guard<std::mutex> lock(mu_);
  if (code < 0 || code >= count_) return std::string();
  const auto* offsets = reinterpret_cast<const int32_t*>(offset_generations_.back()->data());
  const auto* data = reinterpret_cast<const char*>(data_generations_.back()->data());
  // A copy, so the result stays usable after the lock is released and the set grows.
  return std::string(data + offsets[code], static_cast<size_t>(offsets[code + 1] - offsets[code]));
}

bool SymbolCategories::owns_dictionary(const arrow::Array& dictionary) const {
  return owns_dictionary(*dictionary.data());
}

bool SymbolCategories::owns_dictionary(const arrow::ArrayData& strings) const {
  if (strings.type->id() != arrow::Type::STRING) return false;
  // Snapshots start at offset 0. In a sliced dictionary code 0 would name a later entry, so it
  // does not count as ours.
  if (strings.offset != 0 || strings.buffers.size() < 3 || !strings.buffers[1]) return false;
  const uint8_t* offsets = strings.buffers[1]->data();
  std::lock_guard<std::mutex> lock(mu_);
  if (strings.length > count_) return false;
  for (size_t g = 0; g < offset_generations_.size(); ++g) {
    if (offset_generations_[g]->data() != offsets) continue;
    // Same offsets buffer: the data buffer must be one of ours as well.
    const uint8_t* data = strings.buffers[2] ? strings.buffers[2]->data() : nullptr;
    // Offsets and bytes grow independently, so one offsets buffer may have been paired with
    // several data buffers; each generation is tried.
    for (const auto& d : data_generations_)
      if (d->data() == data) return true;
    return strings.length == 0 || data == nullptr;
  }
  return strings.length == 0;
}

SymbolCategories& shared_symbol_categories() {
  static SymbolCategories* categories = new SymbolCategories();  // lives for the process
  return *categories;
}

const std::shared_ptr<arrow::DataType>& symbol_type() {
  // Never destroyed: detached engine threads may copy it after static teardown.
  static const auto& type = *new std::shared_ptr<arrow::DataType>(arrow::dictionary(arrow::int32(), arrow::utf8()));
  return type;
}

// The index type is not looked at: int8 or int64 codes qualify too, and recode_chunk brings them
// to int32.
bool is_symbol_type(const arrow::DataType& type) {
  if (type.id() != arrow::Type::DICTIONARY) return false;
  auto value = static_cast<const arrow::DictionaryType&>(type).value_type()->id();
  return value == arrow::Type::STRING || value == arrow::Type::LARGE_STRING || value == arrow::Type::STRING_VIEW;
}

Result<std::shared_ptr<arrow::Array>> make_symbol_array(const std::vector<std::optional<std::string_view>>& values) {
  auto& categories = shared_symbol_categories();
  arrow::Int32Builder indices;
  // One slot per value, nulls included, is what allows the unchecked appends below.
  FRAME_RETURN_NOT_OK(indices.Reserve(static_cast<int64_t>(values.size())));
  // Symbol columns repeat few texts many times: each distinct text goes to
  // the shared set (and its lock) once per call.
  TextCodeMap seen;
  for (const auto& value : values) {
    if (!value) {
      indices.UnsafeAppendNull();
      continue;
    }
    // For "a", "b", "a", null on an empty set, the second "a" is answered from this map and the
    // codes come out as 0, 1, 0, null.
    int64_t code = seen.find(*value);
    if (code < 0) {
      BRUMO_ASSIGN_OR_RETURN(int32_t interned, categories.intern(*value));
      code = interned;
      seen.insert(*value, code);
    }
    indices.UnsafeAppend(static_cast<int32_t>(code));
  }
  FRAME_ASSIGN_OR_RETURN(auto codes, indices.Finish());
  // The snapshot is taken after interning, so it covers every code used.
  return std::static_pointer_cast<arrow::Array>(
      std::make_shared<arrow::DictionaryArray>(symbol_type(), codes, categories.snapshot()));
}

Result<std::shared_ptr<arrow::Array>> make_symbol_array(const std::vector<std::string>& values) {
  // Every element becomes a present value, so an empty string turns into a symbol with empty text
  // and not into a null.
  std::vector<std::optional<std::string_view>> views(values.begin(), values.end());
  return make_symbol_array(views);
}

Result<Series> symbol_series(std::string name, const std::vector<std::string>& values) {
  BRUMO_ASSIGN_OR_RETURN(auto array, make_symbol_array(values));
  return Series(std::move(name), std::move(array));
}

namespace {

// The texts of a dictionary of any string layout.
Result<std::vector<std::string>> dictionary_texts(const arrow::Array& dictionary) {
  // Null entries keep the empty string they start with, so the caller has to ask the dictionary
  // itself which entries are null. An array of another type passes only when it has no non-null
  // entry.
  std::vector<std::string> texts(static_cast<size_t>(dictionary.length()));
  // Only an entry that is there needs to be text.
  const bool read = visit_text_array(
      dictionary.type_id(),
      [&]<typename A>() {
        const auto& strings = static_cast<const A&>(dictionary);
        for (int64_t i = 0; i < dictionary.length(); ++i)
          if (!dictionary.IsNull(i)) texts[i] = std::string(strings.GetView(i));
        return true;
      },
      [&] { return dictionary.null_count() == dictionary.length(); });
  if (!read) return BrumoErr::Err("not a dictionary of strings");
  return texts;
}

// Translates the dictionary once, then each row by lookup. If the set has a = 0 and b = 1, a
// dictionary of "b", null, "a" gives the mapping 1, -1, 0, and rows 0, 2, 1, 5 become 1, 0, null,
// null.
Result<std::shared_ptr<arrow::Array>> recode_chunk(const std::shared_ptr<arrow::Array>& chunk) {
  auto& categories = shared_symbol_categories();
  const auto& dict_array = static_cast<const arrow::DictionaryArray&>(*chunk);
  // Both conditions are needed: the codes must already mean the same texts and have the int32
  // width that symbol_type() promises.
  if (dict_array.indices()->type_id() == arrow::Type::INT32 && categories.owns_dictionary(*chunk->data()->dictionary))
    return chunk;
  const std::shared_ptr<arrow::Array> dictionary = dictionary_of(*chunk);
  BRUMO_ASSIGN_OR_RETURN(auto texts, dictionary_texts(*dictionary));
  std::vector<int32_t> mapping(texts.size());
  // Kept apart from the texts because a null and an empty text look alike there, and only the
  // empty text may be interned.
  std::vector<bool> null_entry(texts.size(), false);
  for (size_t i = 0; i < texts.size(); ++i) {
    null_entry[i] = dictionary->IsNull(static_cast<int64_t>(i));
    if (!null_entry[i]) {
      BRUMO_ASSIGN_OR_RETURN(mapping[i], categories.intern(texts[i]));
    }
  }
  // Rows whose entry is null or outside the dictionary become nulls.
  for (size_t i = 0; i < mapping.size(); ++i)
    if (null_entry[i]) mapping[i] = -1;
  const int64_t n = chunk->length();
  FRAME_ASSIGN_OR_RETURN(auto values, arrow::AllocateBuffer(n * static_cast<int64_t>(sizeof(int32_t))));
  auto* out = reinterpret_cast<int32_t*>(values->mutable_data());
  // The bitmap is dropped again when no row came out null.
  FRAME_ASSIGN_OR_RETURN(std::shared_ptr<arrow::Buffer> validity, arrow::AllocateBitmap(n));
  uint8_t* bits = validity->mutable_data();
  // All rows start as valid; the loop only clears bits.
  std::memset(bits, 0xFF, static_cast<size_t>(validity->size()));
  int64_t nulls = 0;
  // for_each_code passes codes in row order but no row number, so it is counted here.
  int64_t row = 0;
  const auto entries = static_cast<int64_t>(mapping.size());
  for_each_code(*dict_array.indices(), [&](int64_t old) {
    const int32_t code = old >= 0 && old < entries ? mapping[static_cast<size_t>(old)] : -1;
    if (code < 0) {
      arrow::bit_util::ClearBit(bits, row);
      ++nulls;
      // The buffer is allocated uninitialised, so null rows get a value as well.
      out[row++] = 0;
      return;
    }
    out[row++] = code;
  });
  if (nulls == 0) validity = nullptr;
  auto codes = arrow::MakeArray(
      arrow::ArrayData::Make(arrow::int32(), n, {std::move(validity), std::move(values)}, nulls));
  return std::static_pointer_cast<arrow::Array>(
      std::make_shared<arrow::DictionaryArray>(symbol_type(), codes, categories.snapshot()));
}

}  // namespace

Result<std::shared_ptr<arrow::ChunkedArray>> unify_symbols(const std::shared_ptr<arrow::ChunkedArray>& column) {
  if (!is_symbol_type(*column->type())) return column;
  arrow::ArrayVector chunks;
  chunks.reserve(static_cast<size_t>(column->num_chunks()));
  // Compares type objects by address, not by content: an equal type made elsewhere still leads to
  // a new column, though its chunks may be reused.
  bool changed = column->type() != symbol_type();
  for (const auto& chunk : column->chunks()) {
    BRUMO_ASSIGN_OR_RETURN(auto recoded, recode_chunk(chunk));
    // recode_chunk hands back the same pointer when a chunk needs no work.
    changed = changed || recoded != chunk;
    chunks.push_back(std::move(recoded));
  }
  // A column already on the shared set (a growing table's) stays as it is.
  if (!changed) return column;
  // Passing the type explicitly also covers a column without chunks, which has none to take it
  // from.
  return std::make_shared<arrow::ChunkedArray>(std::move(chunks), symbol_type());
}

Result<Series> unify_symbols(const Series& series) {
  BRUMO_ASSIGN_OR_RETURN(auto data, unify_symbols(series.data()));
  return Series(series.name(), std::move(data));
}

}  // namespace brumo::frame
