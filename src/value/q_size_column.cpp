#include "value/q_size_column.h"

#include <arrow/array.h>
#include <arrow/chunked_array.h>
#include <arrow/type.h>

#include "frame/column/type_dispatch.h"
#include "frame/symbols/compact_symbols.h"
#include "frame/symbols/dictionary_codes.h"

namespace brumo {
namespace {

// Type byte, attribute byte and 32-bit count in front of every vector.
constexpr uint64_t kVectorHead = 6;

// Width in bytes of the q vectors a list's inner elements become; 0 for an
// inner type q has no vector of.
uint64_t inner_width(arrow::Type::type id) {
  switch (id) {
    case arrow::Type::BOOL:
    case arrow::Type::UINT8: return 1;
    case arrow::Type::INT16: return 2;
    case arrow::Type::INT32:
    case arrow::Type::FLOAT: return 4;
    case arrow::Type::INT64:
    case arrow::Type::DOUBLE: return 8;
    default: return 0;
  }
}

// Width of one element of a flat column; 0 when the column is not flat.
uint64_t element_width(arrow::Type::type id) {
  using arrow::Type;
  switch (id) {
    case Type::BOOL:
    case Type::UINT8: return 1;
    case Type::INT16:
    case Type::NA: return 2;
    case Type::UINT16:
    case Type::INT32:
    case Type::FLOAT: return 4;
    case Type::UINT32:
    case Type::INT64:
    case Type::DOUBLE:
    case Type::DATE32:
    case Type::DATE64:
    case Type::TIMESTAMP:
    case Type::DURATION:
    case Type::TIME32:
    case Type::TIME64: return 8;
    default: return 0;
  }
}

template <typename BinaryArray>
bool all_guids(const arrow::ChunkedArray& column) {
  for (const auto& chunk : column.chunks()) {
    const auto& binary = static_cast<const BinaryArray&>(*chunk);
    for (int64_t i = 0; i < binary.length(); ++i) {
      if (!binary.IsNull(i) && binary.GetView(i).size() != 16) return false;
    }
  }
  return true;
}

// The length of one dictionary entry's text, read where it lies; 0 for a
// null entry or one that is not text.
uint64_t entry_size(const arrow::Array& dictionary, int64_t code) {
  if (code < 0 || code >= dictionary.length() || dictionary.IsNull(code)) return 0;
  return frame::visit_text_array(
      dictionary.type_id(),
      [&]<typename A>() -> uint64_t { return static_cast<const A&>(dictionary).GetView(code).size(); },
      [] { return uint64_t{0}; });
}

// Symbols: each category text and its terminating zero; a null counts one.
uint64_t symbols_size(const arrow::ChunkedArray& column) {
  uint64_t size = kVectorHead;
  for (const auto& chunk : column.chunks()) {
    const auto& dict = static_cast<const arrow::DictionaryArray&>(*chunk);
    if (frame::dictionary_worth_compacting(dict.dictionary()->length(), dict.length())) {
      // Far fewer rows than entries: each row's text is measured in place
      // rather than every entry's.
      const arrow::Array& entries = *dict.dictionary();
      frame::for_each_code(*dict.indices(), [&](int64_t code) { size += 1 + entry_size(entries, code); });
      continue;
    }
    std::vector<uint64_t> text_sizes;
    for (std::string_view text : frame::text_views(*dict.dictionary())) text_sizes.push_back(text.size());
    const auto entries = static_cast<int64_t>(text_sizes.size());
    frame::for_each_code(*dict.indices(), [&](int64_t code) {
      size += 1 + (code >= 0 && code < entries ? text_sizes[static_cast<size_t>(code)] : 0);
    });
  }
  return size;
}

// Strings become a general list of char vectors: an estimate is enough.
uint64_t strings_size(const arrow::ChunkedArray& column) {
  uint64_t size = kVectorHead;
  for (const auto& chunk : column.chunks()) {
    const auto& data = *chunk->data();
    // Offsets span the value bytes; views are counted per element.
    if (chunk->type_id() == arrow::Type::STRING_VIEW) {
      const auto& views = static_cast<const arrow::StringViewArray&>(*chunk);
      for (int64_t i = 0; i < views.length(); ++i) size += views.IsNull(i) ? 0 : views.GetView(i).size();
    } else if (data.buffers.size() > 2 && data.buffers[2]) {
      size += static_cast<uint64_t>(data.buffers[2]->size());
    }
    size += kVectorHead * static_cast<uint64_t>(chunk->length());
  }
  return size;
}

}  // namespace

QColumnSize column_q_size(const arrow::ChunkedArray& column) {
  const auto& type = column.type();
  const uint64_t rows = static_cast<uint64_t>(column.length());
  if (const uint64_t width = element_width(type->id())) return kVectorHead + width * rows;
  switch (type->id()) {
    case arrow::Type::DICTIONARY: return symbols_size(column);
    case arrow::Type::STRING:
    case arrow::Type::LARGE_STRING:
    case arrow::Type::STRING_VIEW: return strings_size(column);
    case arrow::Type::BINARY:
    case arrow::Type::BINARY_VIEW: {
      // Only 16-byte elements can be sent, as guids; a shorter or longer one
      // would make the encoder read past it or cut it.
      const bool guids = type->id() == arrow::Type::BINARY ? all_guids<arrow::BinaryArray>(column)
                                                            : all_guids<arrow::BinaryViewArray>(column);
      if (!guids) return QColumnRefusal{QColumnRefusal::Kind::NotGuid, type};
      return kVectorHead + 16 * rows;
    }
    case arrow::Type::LIST:
    case arrow::Type::LARGE_LIST:
    case arrow::Type::FIXED_SIZE_LIST: {
      const auto& inner = type->field(0)->type();
      const uint64_t width = inner_width(inner->id());
      if (width == 0) return QColumnRefusal{QColumnRefusal::Kind::UnsupportedType, inner};
      uint64_t elements = 0;
      // The whole child length: an estimate, sliced lists may count more.
      for (const auto& chunk : column.chunks()) {
        if (!chunk->data()->child_data.empty()) elements += static_cast<uint64_t>(chunk->data()->child_data[0]->length);
      }
      return kVectorHead + kVectorHead * rows + width * elements;
    }
    default: return QColumnRefusal{QColumnRefusal::Kind::UnsupportedType, type};
  }
}

}  // namespace brumo
