// The columns of a table encoded as q vectors on the pool: fixed-width,
// symbol and text columns are cut into row slices, every slice is sized
// (symbols by a pass over their codes, texts from their offsets, the others
// from their length) and then written
// in place on the runner's threads, so that a table of a few long
// columns keeps every thread busy and no column is copied twice. Other
// columns are encoded whole, one per task.
#pragma once

#include <arrow/type_fwd.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include "base/result.h"
#include "frame/column/dataframe.h"
#include "wire/le_bytes.h"
#include "wire/q_decoder.h"
#include "wire/q_items.h"

namespace brumo::wire {

class QTableColumns {
 public:
  // Sizes every column (encoding whole the columns that are not cut).
  // With `views`, a column whose memory already holds its items as q
  // writes them is sized by its head alone: its items are sent from the
  // column (stored_items). Refusals come in the order a sizing of every
  // column and then an encoding of every column would give them.
  static Result<QTableColumns> measure(const frame::DataFrame& df, bool views, const ParallelRunner* runner);

  size_t width() const { return columns_.size(); }
  // Bytes column i's encoding takes at its destination.
  uint64_t size(size_t i) const { return columns_[i].size; }
  // The items of column i kept in column memory (empty unless measured
  // with views).
  std::span<const uint8_t> stored_items(size_t i) const { return columns_[i].stored; }

  // Writes every column at its destination, which holds size(i) bytes.
  void write(const std::vector<uint8_t*>& destinations, const ParallelRunner* runner);
  // Whether write() spreads the columns over the runner's threads.
  bool parallel() const { return parallel_; }

  // The writing cut into tasks that may run in any order on any thread:
  // tasks are numbered column by column, so taking them in order completes
  // the first columns first. Column i is written once each of its
  // column_tasks(i) tasks has run.
  size_t tasks() const { return columns_.size() + slices_.size(); }
  // Where the bytes task t writes lie in its column's destination: the
  // head (or the whole column when it was encoded whole), or a slice.
  std::pair<uint64_t, uint64_t> task_bytes(size_t t) const;
  // Every task, in the order of the bytes they write: each column's head
  // and then its slices, column after column.
  std::vector<size_t> byte_order() const;
  size_t task_column(size_t t) const { return t < columns_.size() ? t : slices_[t - columns_.size()].column; }
  size_t column_tasks(size_t i) const { return columns_[i].tasks; }
  void write_task(size_t t, const std::vector<uint8_t*>& destinations) const;

 private:
  struct Slice {
    size_t column = 0;
    std::shared_ptr<arrow::Array> items;
    size_t chunk = 0;  // whose symbol texts the slice's codes index
    uint64_t size = 0;
    uint64_t offset = 0;  // from the column's first item
  };
  struct Column {
    uint8_t type = 0;
    uint64_t rows = 0;
    uint64_t size = 0;
    std::span<const uint8_t> stored;
    std::optional<Bytes> whole;  // columns not cut into slices
    std::vector<QSymbolTexts> texts;  // per chunk, symbols only
    size_t tasks = 1;                 // its head and its slices
  };

  std::vector<Column> columns_;
  std::vector<Slice> slices_;
  bool parallel_ = false;
};

}  // namespace brumo::wire
