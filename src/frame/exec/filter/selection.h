// The rows a filter keeps, morsel by morsel: for each morsel of the table,
// every row, or the ascending list of the kept rows' offsets within it.
// Conditions narrow a selection one after another, each reading only the
// rows still kept; the columns a step needs are gathered from it once.
#pragma once

#include <cstdint>
#include <vector>

#include "frame/exec/morsel/morsels.h"
#include "frame/exec/scratch.h"

namespace brumo::frame {

struct MorselRows {
  bool all = true;
  ScratchVector<uint32_t> rows;  // read only when !all

  size_t size(int64_t length) const { return all ? static_cast<size_t>(length) : rows.size(); }
  bool none() const { return !all && rows.empty(); }
  void keep_none() {
    all = false;
    rows.clear();
  }
};

struct Selection {
  explicit Selection(int64_t rows) : height(rows), morsels(morsel_count(rows)) {}

  int64_t height;
  std::vector<MorselRows> morsels;

  int64_t length(size_t m) const { return morsel_length(height, m); }
  // Where the kept rows of each morsel start among all the kept rows; one
  // entry more than there are morsels, the last the count of kept rows.
  std::vector<int64_t> starts() const;
  bool every_row() const;
};

}  // namespace brumo::frame
