#include "wire/q_items.h"

#include <arrow/api.h>

#include <cstring>
#include <limits>

#include "frame/symbols/compact_symbols.h"
#include "frame/symbols/dictionary_codes.h"
#include "wire/le_bytes.h"
#include "wire/q_types.h"

namespace brumo::wire {
using q::q_date;
using q::q_datetime;
using q::q_time;
using q::q_timestamp;

namespace {

using arrow::Type;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr float kNaNf = std::numeric_limits<float>::quiet_NaN();
// Type byte, attribute byte and 32-bit count of a char vector.
constexpr uint64_t kCharHead = 6;

int64_t nanos_per_unit(arrow::TimeUnit::type unit) {
  switch (unit) {
    case arrow::TimeUnit::SECOND: return 1000000000;
    case arrow::TimeUnit::MILLI: return 1000000;
    case arrow::TimeUnit::MICRO: return 1000;
    default: return 1;
  }
}

// Every item of a chunk, nulls replaced by `null_value`, each converted by
// `conv`: one pass, straight into the output.
template <typename In, typename Out, typename Conv>
uint8_t* put_converted(uint8_t* dst, const arrow::Array& chunk, Out null_value, Conv conv) {
  const int64_t n = chunk.length();
  if (n == 0) return dst;
  const In* values = chunk.data()->GetValues<In>(1);
  if (chunk.null_count() == 0) {
    for (int64_t i = 0; i < n; ++i) store_le(dst + i * sizeof(Out), conv(values[i]));
  } else {
    for (int64_t i = 0; i < n; ++i) store_le(dst + i * sizeof(Out), chunk.IsNull(i) ? null_value : conv(values[i]));
  }
  return dst + static_cast<size_t>(n) * sizeof(Out);
}

template <typename T>
uint8_t* put_same(uint8_t* dst, const arrow::Array& chunk, T null_value) {
  if (chunk.null_count() == 0 && chunk.length() > 0) {
    const size_t bytes = static_cast<size_t>(chunk.length()) * sizeof(T);
    std::memcpy(dst, chunk.data()->GetValues<T>(1), bytes);
    return dst + bytes;
  }
  return put_converted<T, T>(dst, chunk, null_value, [](T v) { return v; });
}

// Never writes past `end`, where another slice's bytes may begin: the
// last symbols, whose block would reach past it, are copied exactly. The
// loop works on locals only: writes through a byte pointer may alias
// anything, so state reached through references would be reloaded per item.
template <typename Index>
uint8_t* put_symbol_codes(uint8_t* dst, uint8_t* end, const arrow::Array& indices, const QSymbolTexts& symbols) {
  static const std::array<uint8_t, 16> kEmpty{};
  const Index* codes = indices.data()->GetValues<Index>(1);
  const int64_t n = indices.length();
  const bool has_nulls = indices.null_count() != 0;
  const std::string_view* texts = symbols.texts.data();
  const std::array<uint8_t, 16>* blocks = symbols.blocks.data();
  const uint64_t* sizes = symbols.wire_sizes.data();
  const uint64_t known = symbols.texts.size();
  for (int64_t i = 0; i < n; ++i) {
    const uint64_t code = static_cast<uint64_t>(static_cast<int64_t>(codes[i]));
    const bool in_range = code < known && !(has_nulls && indices.IsNull(i));
    const uint64_t size = in_range ? sizes[code] : 1;
    if (size <= 16 && end - dst >= 16) {
      std::memcpy(dst, in_range ? blocks[code].data() : kEmpty.data(), 16);
      dst += size;
      continue;
    }
    if (in_range) {
      std::memcpy(dst, texts[code].data(), size - 1);
      dst += size - 1;
    }
    *dst++ = 0;
  }
  return dst;
}

template <typename Index>
uint64_t symbol_codes_size(const arrow::Array& indices, const QSymbolTexts& symbols) {
  const Index* codes = indices.data()->GetValues<Index>(1);
  const int64_t n = indices.length();
  const uint64_t* sizes = symbols.wire_sizes.data();
  const uint64_t known = symbols.wire_sizes.size();
  // A code outside the texts, or under a null, is an empty symbol.
  auto size_at = [&](int64_t i) -> uint64_t {
    const uint64_t code = static_cast<uint64_t>(static_cast<int64_t>(codes[i]));
    return code < known ? sizes[code] : 1;
  };
  uint64_t total = 0;
  if (indices.null_count() == 0) {
    // Four sums, so that the loads of one row do not wait on the last add.
    uint64_t a = 0, b = 0, c = 0, d = 0;
    int64_t i = 0;
    for (; i + 4 <= n; i += 4) {
      a += size_at(i);
      b += size_at(i + 1);
      c += size_at(i + 2);
      d += size_at(i + 3);
    }
    for (; i < n; ++i) a += size_at(i);
    total = a + b + c + d;
  } else {
    for (int64_t i = 0; i < n; ++i) total += indices.IsNull(i) ? 1 : size_at(i);
  }
  return total;
}

// Calls `run` with a value of the index type of a dictionary chunk.
template <typename Run>
auto by_index_type(const arrow::Array& chunk, Run&& run) {
  const auto& indices = *static_cast<const arrow::DictionaryArray&>(chunk).indices();
  switch (indices.type_id()) {
    case Type::INT8: return run(indices, int8_t{});
    case Type::UINT8: return run(indices, uint8_t{});
    case Type::INT16: return run(indices, int16_t{});
    case Type::UINT16: return run(indices, uint16_t{});
    case Type::INT32: return run(indices, int32_t{});
    case Type::UINT32: return run(indices, uint32_t{});
    case Type::UINT64: return run(indices, uint64_t{});
    default: return run(indices, int64_t{});
  }
}

uint8_t* put_symbols(uint8_t* dst, uint8_t* end, const arrow::Array& chunk, const QSymbolTexts& symbols) {
  return by_index_type(chunk, [&](const arrow::Array& indices, auto tag) {
    return put_symbol_codes<decltype(tag)>(dst, end, indices, symbols);
  });
}

uint8_t* put_guids(uint8_t* dst, const arrow::Array& chunk) {
  static const uint8_t kZero[16] = {};
  for (int64_t i = 0; i < chunk.length(); ++i, dst += 16) {
    std::string_view v;
    if (chunk.IsValid(i)) {
      if (chunk.type_id() == Type::BINARY) v = static_cast<const arrow::BinaryArray&>(chunk).GetView(i);
      else if (chunk.type_id() == Type::LARGE_BINARY) v = static_cast<const arrow::LargeBinaryArray&>(chunk).GetView(i);
      else v = static_cast<const arrow::BinaryViewArray&>(chunk).GetView(i);
    }
    std::memcpy(dst, v.size() == 16 ? static_cast<const void*>(v.data()) : kZero, 16);
  }
  return dst;
}

uint8_t* put_booleans(uint8_t* dst, const arrow::Array& chunk) {
  const auto& b = static_cast<const arrow::BooleanArray&>(chunk);
  // The stored bit, also under a null: q booleans have no null.
  for (int64_t i = 0; i < b.length(); ++i) dst[i] = b.Value(i) ? 1 : 0;
  return dst + b.length();
}

bool is_text_chunk(const arrow::Array& chunk) {
  const auto id = chunk.type_id();
  return id == Type::STRING || id == Type::LARGE_STRING || id == Type::STRING_VIEW;
}

// Bytes a text chunk takes as char vectors: a head per item and its text,
// a null as an empty text. Offsets give the text bytes at once.
template <typename Offset>
uint64_t offset_texts_size(const arrow::Array& chunk) {
  const int64_t n = chunk.length();
  if (n == 0) return 0;
  const Offset* offsets = chunk.data()->GetValues<Offset>(1);
  uint64_t bytes = static_cast<uint64_t>(offsets[n] - offsets[0]);
  if (chunk.null_count() != 0)
    for (int64_t i = 0; i < n; ++i)
      if (chunk.IsNull(i)) bytes -= static_cast<uint64_t>(offsets[i + 1] - offsets[i]);
  return bytes + kCharHead * static_cast<uint64_t>(n);
}

using TextView = arrow::BinaryViewType::c_type;

// Bytes a view chunk's texts take, summed from the lengths its views hold.
uint64_t view_texts_size(const arrow::Array& chunk) {
  const int64_t n = chunk.length();
  const TextView* views = chunk.data()->GetValues<TextView>(1);
  uint64_t bytes = 0;
  if (chunk.null_count() == 0) {
    for (int64_t i = 0; i < n; ++i) bytes += static_cast<uint32_t>(views[i].size());
  } else {
    for (int64_t i = 0; i < n; ++i) bytes += chunk.IsNull(i) ? 0 : static_cast<uint32_t>(views[i].size());
  }
  return bytes + kCharHead * static_cast<uint64_t>(n);
}

uint64_t texts_size(const arrow::Array& chunk) {
  switch (chunk.type_id()) {
    case Type::STRING: return offset_texts_size<int32_t>(chunk);
    case Type::LARGE_STRING: return offset_texts_size<int64_t>(chunk);
    default: return view_texts_size(chunk);
  }
}

// One char vector. A short text is copied as a whole block of 16 bytes
// when both its source and the room left hold that many: a copy of a fixed
// size is one instruction, not a call. Never writes past `end`.
inline uint8_t* put_char_vector(uint8_t* dst, const uint8_t* end, const uint8_t* text, uint64_t size,
                                bool block_readable) {
  dst[0] = q::kChar;
  dst[1] = 0;
  store_le(dst + 2, static_cast<uint32_t>(size));
  dst += kCharHead;
  if (size <= 16 && block_readable && end - dst >= 16) std::memcpy(dst, text, 16);
  else if (size > 0) std::memcpy(dst, text, size);
  return dst + size;
}

// The items' texts straight from the chunk's offsets and data. The loop
// works on locals only, as put_symbol_codes does.
template <typename Offset>
void put_offset_texts(uint8_t* dst, const uint8_t* end, const arrow::Array& chunk) {
  const int64_t n = chunk.length();
  if (n == 0) return;
  const auto& data = *chunk.data();
  const Offset* offsets = data.GetValues<Offset>(1);
  const uint8_t* bytes = data.buffers[2] ? data.buffers[2]->data() : nullptr;
  const int64_t readable = data.buffers[2] ? data.buffers[2]->size() : 0;
  const bool has_nulls = chunk.null_count() != 0;
  for (int64_t i = 0; i < n; ++i) {
    const int64_t from = static_cast<int64_t>(offsets[i]);
    const uint64_t size = has_nulls && chunk.IsNull(i) ? 0 : static_cast<uint64_t>(offsets[i + 1] - offsets[i]);
    dst = put_char_vector(dst, end, bytes + from, size, from + 16 <= readable);
  }
}

// The items' texts straight from the chunk's views: a short text lies in
// its view, whose 16 bytes from the text on run into the next view (so
// can be read as a block, except for the last view); a longer one in the
// data buffer the view names.
void put_view_texts(uint8_t* dst, const uint8_t* end, const arrow::Array& chunk) {
  const int64_t n = chunk.length();
  const auto& data = *chunk.data();
  const TextView* views = data.GetValues<TextView>(1);
  const bool has_nulls = chunk.null_count() != 0;
  for (int64_t i = 0; i < n; ++i) {
    const TextView& view = views[i];
    const uint64_t size = has_nulls && chunk.IsNull(i) ? 0 : static_cast<uint32_t>(view.size());
    if (size <= static_cast<uint64_t>(arrow::BinaryViewType::kInlineSize)) {
      dst = put_char_vector(dst, end, view.inlined.data.data(), size, i + 1 < n);
      continue;
    }
    const arrow::Buffer& buffer = *data.buffers[2 + static_cast<size_t>(view.ref.buffer_index)];
    const int64_t from = view.ref.offset;
    dst = put_char_vector(dst, end, buffer.data() + from, size, from + 16 <= buffer.size());
  }
}

void put_texts(uint8_t* dst, const uint8_t* end, const arrow::Array& chunk) {
  switch (chunk.type_id()) {
    case Type::STRING: return put_offset_texts<int32_t>(dst, end, chunk);
    case Type::LARGE_STRING: return put_offset_texts<int64_t>(dst, end, chunk);
    default: return put_view_texts(dst, end, chunk);
  }
}

// Bytes per item of the fixed-width q vector an element type becomes; 0
// for symbols and types q has no vector of.
uint64_t item_width(const arrow::DataType& type) {
  switch (q_vector_type(type)) {
    case q::kBoolean:
    case q::kByte: return 1;
    case q::kShort: return 2;
    case q::kInt:
    case q::kReal:
    case q::kDate:
    case q::kTime: return 4;
    case q::kLong:
    case q::kFloat:
    case q::kDatetime:
    case q::kTimestamp:
    case q::kTimespan: return 8;
    case q::kGuid: return 16;
    default: return 0;
  }
}

uint8_t* write_fixed(uint8_t* dst, const arrow::Array& chunk) {
  const auto& type = *chunk.type();
  switch (type.id()) {
    case Type::BOOL: return put_booleans(dst, chunk);
    case Type::UINT8: return put_same<uint8_t>(dst, chunk, 0);
    case Type::INT16: return put_same<int16_t>(dst, chunk, INT16_MIN);
    case Type::INT32: return put_same<int32_t>(dst, chunk, INT32_MIN);
    case Type::UINT32:
      return put_converted<uint32_t, int64_t>(dst, chunk, INT64_MIN, [](uint32_t v) { return int64_t{v}; });
    case Type::INT64: return put_same<int64_t>(dst, chunk, INT64_MIN);
    case Type::DURATION: {
      // A timespan counts nanoseconds: coarser units are scaled, so that a
      // q peer reads the same span of time.
      const int64_t factor = nanos_per_unit(static_cast<const arrow::DurationType&>(type).unit());
      if (factor == 1) return put_same<int64_t>(dst, chunk, INT64_MIN);
      return put_converted<int64_t, int64_t>(dst, chunk, INT64_MIN,
                                             [factor](int64_t v) { return q::mul_sat(v, factor); });
    }
    case Type::FLOAT: return put_same<float>(dst, chunk, kNaNf);
    case Type::DOUBLE: return put_same<double>(dst, chunk, kNaN);
    case Type::DATE32: return put_converted<int32_t, int32_t>(dst, chunk, INT32_MIN, q_date);
    case Type::TIME64: return put_converted<int64_t, int32_t>(dst, chunk, INT32_MIN, q_time);
    case Type::TIMESTAMP:
      switch (static_cast<const arrow::TimestampType&>(type).unit()) {
        case arrow::TimeUnit::MILLI: return put_converted<int64_t, double>(dst, chunk, kNaN, q_datetime);
        case arrow::TimeUnit::MICRO:
          return put_converted<int64_t, int64_t>(dst, chunk, INT64_MIN,
                                                 [](int64_t us) { return q_timestamp(q::mul_sat(us, 1000)); });
        case arrow::TimeUnit::NANO: return put_converted<int64_t, int64_t>(dst, chunk, INT64_MIN, q_timestamp);
        default: return dst;
      }
    case Type::BINARY:
    case Type::LARGE_BINARY:
    case Type::BINARY_VIEW: return put_guids(dst, chunk);
    default: return dst;
  }
}

}  // namespace

uint8_t q_vector_type(const arrow::DataType& type) {
  switch (type.id()) {
    case Type::BOOL: return q::kBoolean;
    case Type::UINT8: return q::kByte;
    case Type::INT16: return q::kShort;
    case Type::INT32: return q::kInt;
    case Type::UINT32:
    case Type::INT64: return q::kLong;
    case Type::FLOAT: return q::kReal;
    case Type::DOUBLE: return q::kFloat;
    case Type::DATE32: return q::kDate;
    case Type::TIMESTAMP:
      switch (static_cast<const arrow::TimestampType&>(type).unit()) {
        case arrow::TimeUnit::MILLI: return q::kDatetime;
        case arrow::TimeUnit::MICRO:
        case arrow::TimeUnit::NANO: return q::kTimestamp;
        default: return 0xFF;
      }
    case Type::DURATION: return q::kTimespan;
    case Type::TIME64:
      return static_cast<const arrow::Time64Type&>(type).unit() == arrow::TimeUnit::NANO ? q::kTime : 0xFF;
    case Type::DICTIONARY: return q::kSymbol;
    case Type::BINARY:
    case Type::LARGE_BINARY:
    case Type::BINARY_VIEW: return q::kGuid;
    default: return 0xFF;
  }
}

QSymbolTexts q_symbol_texts(const arrow::Array& chunk) {
  if (chunk.type_id() != Type::DICTIONARY) return {};
  QSymbolTexts out{frame::text_views(*frame::dictionary_of(chunk)), {}, {}};
  out.blocks.resize(out.texts.size());
  out.wire_sizes.resize(out.texts.size());
  for (size_t i = 0; i < out.texts.size(); ++i) {
    const std::string_view text = out.texts[i];
    out.wire_sizes[i] = text.size() + 1;
    auto& block = out.blocks[i];
    block.fill(0);
    if (text.size() < 16) std::memcpy(block.data(), text.data(), text.size());
  }
  return out;
}

std::shared_ptr<arrow::Array> q_symbols_compacted(const std::shared_ptr<arrow::Array>& chunk) {
  if (chunk->type_id() != Type::DICTIONARY) return chunk;
  // A chunk that cannot be re-coded (memory refused) is written as it is.
  auto compacted = frame::compact_dictionaries(chunk);
  return compacted.ok() ? *compacted : chunk;
}

uint64_t q_items_size(const arrow::Array& chunk, const QSymbolTexts& symbols) {
  if (is_text_chunk(chunk)) return texts_size(chunk);
  if (chunk.type_id() != Type::DICTIONARY) return item_width(*chunk.type()) * static_cast<uint64_t>(chunk.length());
  return by_index_type(chunk, [&](const arrow::Array& indices, auto tag) {
    return symbol_codes_size<decltype(tag)>(indices, symbols);
  });
}

bool q_items_size_at_once(const arrow::Array& chunk) {
  if (chunk.type_id() == Type::DICTIONARY || chunk.type_id() == Type::STRING_VIEW) return false;
  return !is_text_chunk(chunk) || chunk.null_count() == 0;
}

void write_q_items(uint8_t* dst, uint64_t size, const arrow::Array& chunk, const QSymbolTexts& texts) {
  if (chunk.type_id() == Type::DICTIONARY) {
    put_symbols(dst, dst + size, chunk, texts);
    return;
  }
  if (is_text_chunk(chunk)) {
    put_texts(dst, dst + size, chunk);
    return;
  }
  write_fixed(dst, chunk);
}

}  // namespace brumo::wire
