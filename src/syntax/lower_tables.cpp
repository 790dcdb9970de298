/*
 * Makes table and matrix literals into values when all their items are literal series, and
 * otherwise wraps the converted items in a node for later evaluation. Both entry points build the
 * same checked table first, so matrices follow the table's rules on names and heights. A matrix
 * then reads each column as floats and appends it as a row. Errors from the helpers carry no
 * location until the entry points add the literal's span.
 */
#include "syntax/lower_tables.h"

#include <arrow/api.h>
#include <arrow/compute/api.h>

#include <cmath>
#include <cstdio>
#include <limits>
#include <set>
#include <string>

#include "frame/column/arrow_status.h"
#include "frame/column/compute.h"
#include "frame/column/dataframe.h"
#include "syntax/located_errors.h"
#include "value/matrix.h"
#include "value/ombra_obj.h"

namespace brumo {
namespace {

// Gives null both for a node that is not a literal and for a literal of another kind. The pointer
// refers into the node, so it is valid only while the node lives.
const frame::Series* literal_series(const EvalNode& node) {
  const auto* literal = node.get_if<node::Literal>();
  return literal ? literal->value.get_if<Kind::Series>() : nullptr;
}

// The index is padded to two digits but never cut: 3 gives col03, 12 gives col12 and 100 gives
// col100.
std::string unnamed_column(size_t index) {
  char buffer[32];
  std::snprintf(buffer, sizeof buffer, "col%02zu", index);
  return buffer;
}

// The table of literal vectors; the dataframe layer checks the heights, and
// names must not repeat.
Result<frame::DataFrame> literal_table(const NodeList& items) {
  // Names are filled in before the check, so a generated name can clash with a written one: an
  // unnamed item at index 1 collides with a series named col01.
  std::vector<frame::Series> columns = literal_series_columns(items);
  std::set<std::string_view> seen;
  for (const auto& column : columns)
    if (!seen.insert(column.name()).second)
      return BrumoErr::Err("column with name '" + column.name() + "' has more than one occurrence");
  return frame::DataFrame::from_columns(columns);
}

// The integer type a temporal column is counted in, or null for others.
std::shared_ptr<arrow::DataType> temporal_count_type(const arrow::DataType& type) {
  // The integer type has the same width as the stored count, so the cast keeps the count as it is.
  switch (type.id()) {
    case arrow::Type::DATE32:
    case arrow::Type::TIME32: return arrow::int32();
    case arrow::Type::DATE64:
    case arrow::Type::TIME64:
    case arrow::Type::TIMESTAMP:
    case arrow::Type::DURATION: return arrow::int64();
    default: return nullptr;
  }
}

// A column's values as 64-bit floats, a null as NaN. Numbers and booleans
// convert by value, temporal columns by their counts; texts and symbols
// are refused rather than read as numbers.
Result<std::vector<double>> column_as_f64(const frame::Series& column) {
  // The compute layer must be ready before the first Cast below, so a failure here ends the
  // conversion.
  BRUMO_TRY(frame::ensure_compute());
  const auto& type = *column.type();
  arrow::Datum data(column.data());
  // A temporal column is cast in two steps, first to its count and then to a float: a date stored
  // as day 19737 becomes 19737.0.
  if (auto count_type = temporal_count_type(type)) {
    auto counts = frame::to_result(arrow::compute::Cast(data, count_type));
    if (!counts.ok()) return std::move(counts).error();
    data = std::move(*counts);
  } else if (!arrow::is_numeric(type.id()) && !arrow::is_decimal(type.id()) && type.id() != arrow::Type::BOOL) {
    return BrumoErr::Err("cannot cast column '" + column.name() + "' of type " + series_type_name(type) + " to f64");
  }
  auto cast = frame::to_result(arrow::compute::Cast(data, arrow::float64()));
  if (!cast.ok()) return std::move(cast).error();
  const auto chunked = cast->chunked_array();
  std::vector<double> values;
  values.reserve(static_cast<size_t>(chunked->length()));
  // Chunks are read in order, so the values keep their row order. The array cast relies on the
  // column having just been cast to float64.
  for (const auto& chunk : chunked->chunks()) {
    const auto& doubles = static_cast<const arrow::DoubleArray&>(*chunk);
    for (int64_t i = 0; i < doubles.length(); ++i)
      values.push_back(doubles.IsNull(i) ? std::numeric_limits<double>::quiet_NaN() : doubles.Value(i));
  }
  return values;
}

}  // namespace

bool all_literal_series(const NodeList& items) {
  for (const auto& item : items)
    if (!literal_series(item)) return false;
  return true;
}

std::vector<frame::Series> literal_series_columns(const NodeList& items) {
  std::vector<frame::Series> columns;
  columns.reserve(items.size());
  for (size_t i = 0; i < items.size(); ++i) {
    const frame::Series* series = literal_series(items[i]);
    // The name below uses the item index, not the number of columns so far: if item 1 is skipped,
    // an unnamed item 2 is still col02.
    if (!series) continue;
    columns.push_back(series->name().empty() ? series->rename(unnamed_column(i)) : *series);
  }
  return columns;
}

Result<EvalNode> lower_table_literal(NodeList items, Span span, const ParseContext& context) {
  // An empty item list also passes this test and goes on to literal_table.
  if (!all_literal_series(items)) return EvalNode(node::DataFrame{std::move(items)});
  auto table = literal_table(items);
  if (!table.ok()) return parser_error_from_df_err(table.error(), span, context);
  return EvalNode::literal(OmbraObj::data_frame(std::move(*table)));
}

// Two items with the same name are refused here as well, although the names do not appear in the
// matrix.
Result<EvalNode> lower_matrix_literal(NodeList items, Span span, const ParseContext& context) {
  if (!all_literal_series(items)) return EvalNode(node::Matrix{std::move(items)});
  auto table = literal_table(items);
  if (!table.ok()) return parser_error_from_df_err(table.error(), span, context);
  // Item i is row i: the table's columns, read as floats, are the rows.
  Matrix matrix;
  // Width and height swap roles: two vectors of three values form a table of width 2 and height 3,
  // and so a matrix of 2 rows and 3 columns.
  matrix.rows = static_cast<size_t>(table->width());
  matrix.cols = static_cast<size_t>(table->height());
  matrix.data.reserve(matrix.rows * matrix.cols);
  for (const auto& column : table->columns()) {
    auto values = column_as_f64(column);
    if (!values.ok()) return parser_error_from_df_err(values.error(), span, context);
    // Appending whole columns lays the data out row by row: items 1 2 3 and 4 5 6 give 1 2 3 4 5
    // 6.
    matrix.data.insert(matrix.data.end(), values->begin(), values->end());
  }
  return EvalNode::literal(OmbraObj::matrix(std::move(matrix)));
}

}  // namespace brumo
