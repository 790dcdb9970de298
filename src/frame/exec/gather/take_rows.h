// A column's values at given rows, as one contiguous array: the step that
// joins (and anything else that picks rows by number) end with. Fixed-width
// columns, the views of view columns and the codes of dictionary columns
// are gathered straight into a buffer sized up front, in pieces on the
// engine's pool; other types go through Arrow's Take.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "base/result.h"
#include "frame/column/series.h"
#include "frame/exec/scratch.h"

namespace brumo::frame {

// A row number that selects nothing: the result holds a null there.
inline constexpr int64_t kNoRow = -1;
// The same among 32-bit row numbers.
inline constexpr uint32_t kNoRow32 = UINT32_MAX;

using RowVector = std::vector<int64_t, UnsetAllocator<int64_t>>;

// rows[i] is a row of `column` or kNoRow.
Result<Series> take_rows(const Series& column, std::span<const int64_t> rows);
// 32-bit row numbers (kNoRow32 selects nothing) read half the memory.
Result<Series> take_rows(const Series& column, std::span<const uint32_t> rows);
Result<Series> take_rows(const Series& column, const std::vector<int64_t>& rows);

// Every column at the same rows (kNoRow or kNoRow32: null), a column per
// task on the pool (each in pieces too), so that a table of many columns
// of modest length is not gathered one column after another.
Result<std::vector<Series>> take_columns(std::vector<Series> columns, std::span<const int64_t> rows);
Result<std::vector<Series>> take_columns(std::vector<Series> columns, std::span<const uint32_t> rows);

}  // namespace brumo::frame
