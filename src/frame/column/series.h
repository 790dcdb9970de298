// Series: a named column, a name plus an Arrow chunked array shared by
// reference count. Copies are cheap and never copy the data.
#pragma once

#include <arrow/type_fwd.h>

#include <cstdint>
#include <memory>
#include <string>

#include "base/result.h"

namespace brumo::frame {

class Series {
 public:
  // An empty series of the null type with the empty name.
  Series();
  Series(std::string name, std::shared_ptr<arrow::ChunkedArray> data);
  Series(std::string name, std::shared_ptr<arrow::Array> data);

  const std::string& name() const { return name_; }
  const std::shared_ptr<arrow::ChunkedArray>& data() const { return data_; }
  const std::shared_ptr<arrow::DataType>& type() const;
  int64_t length() const;
  int64_t null_count() const;

  // The same data under another name.
  Series rename(std::string name) const { return Series(std::move(name), data_); }

  // The data as one contiguous array (concatenates chunks when needed).
  Result<std::shared_ptr<arrow::Array>> combined() const;

  // Missing-aware equality of the data: equal lengths, equal null counts,
  // nulls equal to nulls, numbers compared by value across widths,
  // symbols by their texts; datetimes in different zones are unequal.
  // Names are not compared.
  bool equals(const Series& other) const;

 private:
  std::string name_;
  std::shared_ptr<arrow::ChunkedArray> data_;
};

}  // namespace brumo::frame
