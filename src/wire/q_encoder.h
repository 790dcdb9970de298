// The q IPC object encoder: one engine value as the body of a q message,
// in q's types, units and 2000-01-01 epoch, missing values as q's nulls.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "base/result.h"
#include "frame/column/dataframe.h"
#include "frame/column/series.h"
#include "value/ombra_obj.h"
#include "wire/q_decoder.h"

namespace brumo::wire {

// The whole encoding of one value; the output is reserved at the value's
// q_size first, whose refusals are returned before anything is written. The
// columns of a table are encoded on the runner's threads when one is given.
Result<std::vector<uint8_t>> encode_q_object(const OmbraObj& value, const ParallelRunner* runner = nullptr);

// Appends the encoding of a value whose q_size is `size` to `out`.
Status append_q_object(std::vector<uint8_t>& out, const OmbraObj& value, uint64_t size,
                       const ParallelRunner* runner = nullptr);

// One series as one q object: a vector, or a general list for strings,
// arrays and lists.
Result<std::vector<uint8_t>> encode_q_series(const frame::Series& series, uint64_t capacity);

// Appends the encodings of a dictionary's values, in order.
Status encode_q_list_items(const std::vector<const OmbraObj*>& values, std::vector<uint8_t>& out);

// An encoding as a run of byte views, in order: runs it owns and views of
// column memory that is sent as it is stored. The views borrow from the
// encoded value, which must outlive the pieces.
struct QPieces {
  std::vector<std::vector<uint8_t>> owned;
  std::vector<std::unique_ptr<uint8_t[]>> blocks;
  std::vector<std::span<const uint8_t>> views;

  // Moving a vector keeps its bytes where they are: the view stays good.
  void add(std::vector<uint8_t> bytes) {
    owned.push_back(std::move(bytes));
    if (!owned.back().empty()) views.emplace_back(owned.back().data(), owned.back().size());
  }
  void add(std::unique_ptr<uint8_t[]> block, size_t size) {
    blocks.push_back(std::move(block));
    if (size > 0) views.emplace_back(blocks.back().get(), size);
  }
  uint64_t size() const;
};

// Appends the head of a table's encoding: everything before its columns.
void put_table_head(std::vector<uint8_t>& out, const frame::DataFrame& df);

// Appends a table's encoding without copying the columns that need no
// conversion. Every column is encoded before anything is appended.
Status append_q_table_pieces(QPieces& pieces, const frame::DataFrame& df, const ParallelRunner* runner);


}  // namespace brumo::wire
