/*
 * Renders a chunked column as a bracketed list and a table as a box-drawn grid. Both take one
 * snapshot of the display settings, choose the positions to show, and have the cells of those rows
 * made into text column by column. The table display collects a full column of texts before
 * drawing anything, because the borders and the padding depend on the widest cell. Zoned
 * timestamps are converted after the slicing, so that work is limited to rows that appear.
 */
#include "frame/display/table.h"

#include <arrow/chunked_array.h>
#include <arrow/compute/api.h>
#include <arrow/table.h>

#include <algorithm>
#include <optional>
#include <vector>

#include "frame/column/compute.h"
#include "frame/display/cells.h"
#include "frame/display/dtype_display.h"
#include "frame/display/settings.h"
#include "frame/kernels/zone_convert.h"
#include "frame/text/width.h"

namespace brumo::frame {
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
  // The odd position goes to the head: count 10 under limit 5 has head 3 and tail 2, giving 0, 1,
  // 2, nullopt, 8, 9. The ellipsis comes on top of the limit, and a limit of 0 over a non-empty
  // count leaves the ellipsis alone.
  const int64_t head = (limit + 1) / 2;
  const int64_t tail = limit / 2;
  for (int64_t i = 0; i < head; ++i) shown.emplace_back(i);
  shown.emplace_back(std::nullopt);
  for (int64_t i = count - tail; i < count; ++i) shown.emplace_back(i);
  return shown;
}

// Zoned instants are shown as wall-clock times of their zone. Falls back
// to the stored (UTC) instants when the zone database cannot place them.
std::shared_ptr<arrow::ChunkedArray> local_times(const std::shared_ptr<arrow::ChunkedArray>& column) {
  if (column->type()->id() != arrow::Type::TIMESTAMP) return column;
  if (static_cast<const arrow::TimestampType&>(*column->type()).timezone().empty()) return column;
  // Three steps in order of preference: the readings made here, then Arrow's own local_timestamp,
  // then the column as stored. A failure in either conversion is dropped, so a display never fails
  // over a zone.
  if (auto readings = zoned_readings(column)) return *readings;
  if (!ensure_compute().ok()) return column;
  auto local = arrow::compute::CallFunction("local_timestamp", {arrow::Datum(column)});
  if (!local.ok() || !local->is_chunked_array()) return column;
  return local->chunked_array();
}

// The texts of the shown rows of a column (the ellipsis where rows are
// elided). Only the shown rows are sliced out and prepared, so showing a
// long column costs no more than showing a short one.
std::vector<std::string> shown_cells(const std::shared_ptr<arrow::ChunkedArray>& column,
                                     const std::vector<std::optional<int64_t>>& rows, const CellStyle& style) {
  arrow::ArrayVector pieces;
  size_t i = 0;
  while (i < rows.size()) {
    if (!rows[i]) {
      ++i;
      continue;
    }
    // Takes a run of consecutive positions as one slice. An elided column therefore gives at most
    // two runs, the head and the tail, however many rows are shown.
    const int64_t start = *rows[i];
    size_t end = i + 1;
    while (end < rows.size() && rows[end] && *rows[end] == *rows[end - 1] + 1) ++end;
    const auto slice = column->Slice(start, static_cast<int64_t>(end - i));
    pieces.insert(pieces.end(), slice->chunks().begin(), slice->chunks().end());
    i = end;
  }
  // The type is passed along because pieces may be empty, as when the limit is 0, and a chunked
  // array cannot infer its type from no chunks. From here on, rows are found by their order in the
  // joined slices, no longer by their number in the column.
  const auto shown = local_times(std::make_shared<arrow::ChunkedArray>(std::move(pieces), column->type()));
  std::vector<std::string> cells;
  cells.reserve(rows.size());
  int chunk = 0;
  int64_t offset = 0;
  for (const auto& row : rows) {
    if (!row) {
      cells.emplace_back(kEllipsis);
      continue;
    }
    // Moves past used-up chunks, and past empty ones, before reading. The offset advances only for
    // real rows, so an ellipsis consumes no element.
    while (chunk < shown->num_chunks() && offset >= shown->chunk(chunk)->length()) {
      offset = 0;
      ++chunk;
    }
    cells.push_back(chunk < shown->num_chunks() ? cell_text(*shown->chunk(chunk), offset++, style) : "null");
  }
  return cells;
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
    // The extra 2 matches the space grid_row puts on either side of a cell: width 3 gives five
    // fill characters.
    line += repeat(fill, widths[c] + 2);
  }
  return line + std::string(right);
}

}  // namespace

std::string display_series(std::string_view name, const std::shared_ptr<arrow::ChunkedArray>& data) {
  const DisplaySettings settings = display_settings();
  CellStyle style;
  style.quote_strings = true;
  // The header names the type of the original data, so a zoned column still shows its zone
  // although its cells are wall-clock times.
  std::string body = "Series: '" + std::string(name) + "' [" + dtype_display(*data->type()) + "]\n[\n";
  const auto rows = shown_positions(data->length(), settings.max_rows);
  for (const auto& cell : shown_cells(data, rows, style)) body += "\t" + cell + "\n";
  body += "]";
  const std::string shape = "shape: (" + std::to_string(data->length()) + ",)";
  return settings.shape_below ? body + "\n" + shape : shape + "\n" + body;
}

std::string display_table(const arrow::Table& table) {
  const DisplaySettings settings = display_settings();
  const std::string shape = shape_line(table.num_rows(), table.num_columns());
  std::string grid;
  if (table.num_columns() == 0) {
    // Without columns there are no widths to draw from, so the empty frame is fixed. The shape
    // still reports the table's row count.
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
        const auto& column = table.column(static_cast<int>(*columns[c]));
        column_cells.push_back(table.field(static_cast<int>(*columns[c]))->name());
        column_cells.push_back("---");
        column_cells.push_back(dtype_display(*column->type()));
        for (auto& cell : shown_cells(column, rows, style)) column_cells.push_back(std::move(cell));
      } else {
        // The elided column needs as many entries as the others, three head lines plus the shown
        // rows, because line_at reads the same index from each column.
        column_cells.assign(3 + rows.size(), kEllipsis);
      }
      for (const auto& cell : column_cells) widths[c] = std::max(widths[c], char_count(cell));
    }
    // Turns the column-wise texts into one grid line. It must run after the loop above, when the
    // widths are final.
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

}  // namespace brumo::frame
