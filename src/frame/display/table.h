// The text displays of series and tables: a grid drawn with box characters,
// the column names and element types in its head, the shape beside it, and
// the middle rows and columns elided beyond the display settings' limits.
#pragma once

#include <arrow/type_fwd.h>

#include <memory>
#include <string>
#include <string_view>

namespace brumo::frame {

// shape: (3,)
// Series: 'a' [i64]
// [
// 	1
// 	...
// ]
std::string display_series(std::string_view name, const std::shared_ptr<arrow::ChunkedArray>& data);

// ┌─────┬─────┐
// │ a   ┆ b   │
// │ --- ┆ --- │
// │ i64 ┆ str │
// ╞═════╪═════╡
// │ 1   ┆ x   │
// └─────┴─────┘
// shape: (1, 2)
std::string display_table(const arrow::Table& table);

}  // namespace brumo::frame
