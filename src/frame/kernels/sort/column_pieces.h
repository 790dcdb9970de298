// A column's rows in pieces of one chunk each, run in parallel: the
// sort kernels read keys and values this way, whatever the chunking.
#pragma once

#include <arrow/api.h>

#include <cstdint>
#include <vector>

#include "frame/column/parallel.h"

namespace brumo::frame::sorting {

struct ColumnPiece {
  const arrow::Array* chunk;
  int64_t first_row;  // the row of the column at the chunk's start
  int64_t begin, end;  // rows of the chunk
};

// Pieces of at most 64k rows covering the column, in row order.
inline std::vector<ColumnPiece> column_pieces(const arrow::ChunkedArray& column) {
  constexpr int64_t kPiece = int64_t{1} << 16;
  std::vector<ColumnPiece> pieces;
  int64_t row = 0;
  for (const auto& chunk : column.chunks()) {
    for (int64_t begin = 0; begin < chunk->length(); begin += kPiece)
      pieces.push_back(ColumnPiece{chunk.get(), row, begin, std::min(chunk->length(), begin + kPiece)});
    row += chunk->length();
  }
  return pieces;
}

// Calls body(piece) for each of the column's pieces, on the engine's pool.
template <class Body>
void for_each_piece(const arrow::ChunkedArray& column, const Body& body) {
  const std::vector<ColumnPiece> pieces = column_pieces(column);
  parallel_for(pieces.size(), [&](size_t p) {
    body(pieces[p]);
    return true;
  });
}

}  // namespace brumo::frame::sorting
