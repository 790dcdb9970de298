/*
 * Sums up a selection from its morsels' flags and list sizes alone, never reading the table.
 */
#include "frame/exec/filter/selection.h"

namespace brumo::frame {

std::vector<int64_t> Selection::starts() const {
  std::vector<int64_t> out(morsels.size() + 1, 0);
  // Kept counts 3, 0 and 2 give 0, 3, 3, 5.
  for (size_t m = 0; m < morsels.size(); ++m) out[m + 1] = out[m] + static_cast<int64_t>(morsels[m].size(length(m)));
  return out;
}

bool Selection::every_row() const {
  for (const auto& m : morsels)
    if (!m.all) return false;
  // Also reached when there are no morsels.
  return true;
}

}  // namespace brumo::frame
