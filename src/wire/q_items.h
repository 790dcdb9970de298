// The items of one chunk of a q vector written straight into memory: the
// fixed-width types in q's units and epoch with q's nulls, and symbols as
// NUL-ended texts. Sizing and writing are apart, so that a column can be
// cut into row slices that are written in parallel into one buffer.
#pragma once

#include <arrow/type_fwd.h>

#include <cstdint>
#include <string_view>
#include <vector>

namespace brumo::wire {

// The q vector type of an element type, or 0xFF when it has none.
uint8_t q_vector_type(const arrow::DataType& type);

// The texts a symbol chunk's codes stand for, looked up once per chunk and
// shared by its slices; empty for any other chunk.
std::vector<std::string_view> q_symbol_texts(const arrow::Array& chunk);

// Bytes the items of the chunk take (a slice of a symbol chunk with the
// texts of its whole chunk).
uint64_t q_items_size(const arrow::Array& chunk, const std::vector<std::string_view>& texts);

// Writes the items, exactly q_items_size bytes from dst; returns the end.
uint8_t* write_q_items(uint8_t* dst, const arrow::Array& chunk, const std::vector<std::string_view>& texts);

}  // namespace brumo::wire
