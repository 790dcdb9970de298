// DataFrame: named columns of one height, an Arrow table shared by
// reference count. Copies are cheap and never copy the data.
#pragma once

#include <arrow/type_fwd.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "frame/column/series.h"

namespace brumo::frame {

class DataFrame {
 public:
  // A table without columns or rows.
  DataFrame();
  explicit DataFrame(std::shared_ptr<arrow::Table> table);

  // Columns must have one length and distinct names.
  static Result<DataFrame> from_columns(const std::vector<Series>& columns);

  // An error naming the first name that occurs twice, if any: a frame's
  // columns are found by name, so a second column of one name could never
  // be reached.
  static Status check_distinct_names(const std::vector<std::string>& names);

  const std::shared_ptr<arrow::Table>& table() const { return table_; }
  int64_t height() const;
  int width() const;
  std::vector<std::string> column_names() const;
  Series column(int i) const;
  std::optional<Series> column(std::string_view name) const;
  std::vector<Series> columns() const;

  // Same shape and the columns pairwise equal by series equality; column
  // names are not compared.
  bool equals(const DataFrame& other) const;

 private:
  std::shared_ptr<arrow::Table> table_;
};

}  // namespace brumo::frame
