/*
 * Renders a chunked column as a bracketed list and a table as a box-drawn grid, each with its
 * shape above or below. The settings are read once per call, and the positions to show are picked
 * from them before any cell is read. Each shown cell is looked up on its own by walking the
 * column's chunks. For a table the texts are gathered by column first, since the widths must be
 * known before the first border is drawn.
 */
#include "frame/display_table.h"

#include <arrow/chunked_array.h>
#include <arrow/table.h>

#include <algorithm>
#include <optional>
#include <vector>

#include "frame/display_cells.h"
#include "frame/display_settings.h"
#include "frame/dtype_display.h"
#include "frame/text_width.h"

namespace brumo {
namespace {

constexpr const char* kEllipsis = "…";

// Which of `count` positions to show under `limit`: all of them, or the
// first half and the last half with an ellipsis between (nullopt marks it).
std::vector<std::optional<int64_t>> shown_positions(int64_t count, int64_t limit) {
  std::vector<std::optional<int64_t>> shown;
  if (limit < 0 || count <= limit) {
    for (int64_t i = 0; i < count; ++i) shown.emplace_back(i);
    return shown;
  }
  // Rounds the head up, so count 10 under limit 5 gives 0, 1, 2, nullopt, 8, 9. That is one entry
  // more than the limit, and limit 0 over a non-empty count gives just the ellipsis.
  const int64_t head = (limit + 1) / 2;
  const int64_t tail = limit / 2;
  for (int64_t i = 0; i < head; ++i) shown.emplace_back(i);
  shown.emplace_back(std::nullopt);
  for (int64_t i = count - tail; i < count; ++i) shown.emplace_back(i);
  return shown;
}

// The element at a row of a chunked column.
std::string chunked_cell(const arrow::ChunkedArray& column, int64_t row, const CellStyle& style) {
  // The row is reduced by the length of each chunk passed, until it is an index within one: with
  // chunks of 3 and 4, row 5 becomes index 2 of the second. Empty chunks are passed over, and a
  // row beyond the end gives "null". The cost grows with the number of chunks before the row.
  for (const auto& chunk : column.chunks()) {
    if (row < chunk->length()) return cell_text(*chunk, row, style);
    row -= chunk->length();
  }
  return "null";
}

std::string repeat(std::string_view piece, size_t times) {
  std::string out;
  for (size_t i = 0; i < times; ++i) out += piece;
  return out;
}

std::string shape_line(int64_t rows, int64_t columns) {
  return "shape: (" + std::to_string(rows) + ", " + std::to_string(columns) + ")";
}

// One grid line: left border, cells padded to their widths, right border.
std::string grid_row(const std::vector<std::string>& cells, const std::vector<size_t>& widths) {
  std::string line = "│";
  for (size_t c = 0; c < cells.size(); ++c) {
    if (c > 0) line += "┆";
    line += " " + pad_right(cells[c], widths[c]) + " ";
  }
  return line + "│";
}

std::string rule(const std::vector<size_t>& widths, std::string_view left, std::string_view fill,
                 std::string_view join, std::string_view right) {
  std::string line(left);
  for (size_t c = 0; c < widths.size(); ++c) {
    if (c > 0) line += join;
    // Adds 2 for the spaces grid_row puts around a cell, so the borders line up with the text
    // rows.
    line += repeat(fill, widths[c] + 2);
  }
  return line + std::string(right);
}

}  // namespace

std::string display_series(std::string_view name, const arrow::ChunkedArray& data) {
  const DisplaySettings settings = display_settings();
  CellStyle style;
  style.quote_strings = true;
  std::string body = "Series: '" + std::string(name) + "' [" + dtype_display(*data.type()) + "]\n[\n";
  for (const auto& row : shown_positions(data.length(), settings.max_rows)) {
    // The ellipsis is made a std::string so that both branches have one type before the newline is
    // added.
    body += "\t" + (row ? chunked_cell(data, *row, style) : std::string(kEllipsis)) + "\n";
  }
  body += "]";
  const std::string shape = "shape: (" + std::to_string(data.length()) + ",)";
  return settings.shape_below ? body + "\n" + shape : shape + "\n" + body;
}

std::string display_table(const arrow::Table& table) {
  const DisplaySettings settings = display_settings();
  const std::string shape = shape_line(table.num_rows(), table.num_columns());
  std::string grid;
  if (table.num_columns() == 0) {
    // With no columns there is nothing to measure, so a fixed empty frame is used; the shape line
    // still gives the row count.
    grid = "┌┐\n╞╡\n└┘";
  } else {
    const auto columns = shown_positions(table.num_columns(), settings.max_columns);
    const auto rows = shown_positions(table.num_rows(), settings.max_rows);
    const CellStyle style;
    // Cells column by column: name, "---", type, then the rows.
    std::vector<std::vector<std::string>> cells(columns.size());
    std::vector<size_t> widths(columns.size(), 0);
    for (size_t c = 0; c < columns.size(); ++c) {
      auto& column_cells = cells[c];
      if (columns[c]) {
        const auto& column = *table.column(static_cast<int>(*columns[c]));
        column_cells.push_back(table.field(static_cast<int>(*columns[c]))->name());
        column_cells.push_back("---");
        column_cells.push_back(dtype_display(*column.type()));
        for (const auto& row : rows) column_cells.push_back(row ? chunked_cell(column, *row, style) : kEllipsis);
      } else {
        // Filled to the same length as a shown column, three head entries plus the rows, since
        // line_at indexes all columns alike.
        column_cells.assign(3 + rows.size(), kEllipsis);
      }
      // Measured by char_count rather than by bytes, as a text such as "…" takes several bytes in
      // UTF-8. A shown column is at least 3 wide because of its "---".
      for (const auto& cell : column_cells) widths[c] = std::max(widths[c], char_count(cell));
    }
    auto line_at = [&](size_t r) {
      std::vector<std::string> row_cells;
      for (const auto& column_cells : cells) row_cells.push_back(column_cells[r]);
      return grid_row(row_cells, widths);
    };
    grid = rule(widths, "┌", "─", "┬", "┐") + "\n";
    for (size_t r = 0; r < 3; ++r) grid += line_at(r) + "\n";
    grid += rule(widths, "╞", "═", "╪", "╡") + "\n";
    for (size_t r = 3; r < 3 + rows.size(); ++r) grid += line_at(r) + "\n";
    grid += rule(widths, "└", "─", "┴", "┘");
  }
  return settings.shape_below ? grid + "\n" + shape : shape + "\n" + grid;
}

}  // namespace brumo
