/*
 * Holds an Arrow table and hands out its columns as Series, each made on request from a field's
 * name and the table's own chunks. from_columns checks names and lengths before it builds a table,
 * while the constructor that takes a table only replaces null with an empty one. Both constructors
 * thus leave table_ non-null, which the accessors rely on, as they dereference it untested.
 */
#include "frame/column/dataframe.h"

#include <arrow/api.h>

#include <string_view>
#include <unordered_set>

#include "frame/column/arrow_status.h"

namespace brumo::frame {

DataFrame::DataFrame()
    : table_(arrow::Table::Make(arrow::schema(arrow::FieldVector{}), arrow::ChunkedArrayVector{}, 0)) {}

DataFrame::DataFrame(std::shared_ptr<arrow::Table> table) : table_(std::move(table)) {
  if (!table_) table_ = arrow::Table::Make(arrow::schema(arrow::FieldVector{}), arrow::ChunkedArrayVector{}, 0);
}

Status DataFrame::check_distinct_names(const std::vector<std::string>& names) {
  // A few names are checked against those before them, without a set.
  if (names.size() <= 16) {
    // The outer loop takes names in order, so both paths report the same one: for {a, b, b, a} the
    // error names b, whose repeat comes first.
    for (size_t i = 1; i < names.size(); ++i)
      for (size_t j = 0; j < i; ++j)
        if (names[i] == names[j])
          return BrumoErr::Err("column with name '" + names[i] + "' has more than one occurrence");
    return Status();
  }
  // The views point into the strings of `names`, which outlive the set, so no name is copied.
  std::unordered_set<std::string_view> seen;
  seen.reserve(names.size());
  for (const auto& name : names)
    if (!seen.insert(name).second) return BrumoErr::Err("column with name '" + name + "' has more than one occurrence");
  return Status();
}

Result<DataFrame> DataFrame::from_columns(const std::vector<Series>& columns) {
  std::vector<std::string> names;
  names.reserve(columns.size());
  for (const auto& column : columns) names.push_back(column.name());
  BRUMO_TRY(check_distinct_names(names));
  arrow::FieldVector fields;
  arrow::ChunkedArrayVector data;
  // The first column sets the height the others must match: lengths 3, 3, 2 fail with 3 and 2 in
  // the error. No columns give a table of 0 rows.
  int64_t height = columns.empty() ? 0 : columns.front().length();
  for (const auto& column : columns) {
    if (column.length() != height)
      return BrumoErr::MismatchedLengthErr(static_cast<uint64_t>(height), static_cast<uint64_t>(column.length()));
    fields.push_back(arrow::field(column.name(), column.type()));
    data.push_back(column.data());
  }
  return DataFrame(arrow::Table::Make(arrow::schema(std::move(fields)), std::move(data), height));
}

int64_t DataFrame::height() const { return table_->num_rows(); }
int DataFrame::width() const { return table_->num_columns(); }
std::vector<std::string> DataFrame::column_names() const { return table_->ColumnNames(); }

Series DataFrame::column(int i) const { return Series(table_->field(i)->name(), table_->column(i)); }

std::optional<Series> DataFrame::column(std::string_view name) const {
  int i = table_->schema()->GetFieldIndex(std::string(name));
  // Arrow returns -1 for a name that is absent and also for one that occurs more than once, which
  // a table passed to the constructor may have; both come back as nullopt.
  if (i < 0) return std::nullopt;
  return column(i);
}

std::vector<Series> DataFrame::columns() const {
  std::vector<Series> out;
  out.reserve(static_cast<size_t>(width()));
  for (int i = 0; i < width(); ++i) out.push_back(column(i));
  return out;
}

bool DataFrame::equals(const DataFrame& other) const {
  // The shape has to be compared first: column(i) takes its index as given, so a narrower `other`
  // would be read past its last column.
  if (width() != other.width() || height() != other.height()) return false;
  for (int i = 0; i < width(); ++i)
    if (!column(i).equals(other.column(i))) return false;
  return true;
}

}  // namespace brumo::frame
