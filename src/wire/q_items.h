// The items of one chunk of a q vector written straight into memory: the
// fixed-width types in q's units and epoch with q's nulls, and symbols as
// NUL-ended texts. Sizing and writing are apart, so that a column can be
// cut into row slices that are written in parallel into one buffer.
#pragma once

#include <arrow/type_fwd.h>

#include <array>
#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

namespace brumo::wire {

// The q vector type of an element type, or 0xFF when it has none.
uint8_t q_vector_type(const arrow::DataType& type);

// The texts a symbol chunk's codes stand for, looked up once per chunk and
// shared by its slices; empty for any other chunk. A text shorter than 16
// bytes is also kept NUL-ended in a 16-byte block, which is copied whole:
// a copy of a fixed size is one instruction, not a call.
struct QSymbolTexts {
  std::vector<std::string_view> texts;
  std::vector<std::array<uint8_t, 16>> blocks;
  // Bytes each takes on the wire, its NUL included.
  std::vector<uint64_t> wire_sizes;
};
QSymbolTexts q_symbol_texts(const arrow::Array& chunk);

// A symbol chunk far shorter than its dictionary (engine-made chunks carry
// every symbol interned) re-coded over the symbols it uses, so that its
// texts cost what the chunk holds; any other chunk as it is.
std::shared_ptr<arrow::Array> q_symbols_compacted(const std::shared_ptr<arrow::Array>& chunk);

// Bytes the items of the chunk take (a slice of a symbol chunk with the
// texts of its whole chunk). The items of a text chunk are char vectors,
// the items of the general list a text column becomes.
uint64_t q_items_size(const arrow::Array& chunk, const QSymbolTexts& texts);

// Whether q_items_size of the chunk is found without a pass over its items:
// fixed-width items, and texts with offsets and no nulls.
bool q_items_size_at_once(const arrow::Array& chunk);

// Writes the items into the `size` bytes (their q_items_size) from dst.
void write_q_items(uint8_t* dst, uint64_t size, const arrow::Array& chunk, const QSymbolTexts& texts);

}  // namespace brumo::wire
