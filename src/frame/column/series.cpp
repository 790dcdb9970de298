#include "frame/column/series.h"

#include <arrow/api.h>

#include "frame/column/arrow_status.h"

namespace brumo::frame {

Series::Series() : data_(std::make_shared<arrow::ChunkedArray>(arrow::ArrayVector{}, arrow::null())) {}

Series::Series(std::string name, std::shared_ptr<arrow::ChunkedArray> data)
    : name_(std::move(name)), data_(std::move(data)) {
  if (!data_) data_ = std::make_shared<arrow::ChunkedArray>(arrow::ArrayVector{}, arrow::null());
}

Series::Series(std::string name, std::shared_ptr<arrow::Array> data)
    : name_(std::move(name)),
      data_(data ? std::make_shared<arrow::ChunkedArray>(std::move(data))
                 : std::make_shared<arrow::ChunkedArray>(arrow::ArrayVector{}, arrow::null())) {}

const std::shared_ptr<arrow::DataType>& Series::type() const { return data_->type(); }
int64_t Series::length() const { return data_->length(); }
int64_t Series::null_count() const { return data_->null_count(); }

Result<std::shared_ptr<arrow::Array>> Series::combined() const {
  if (data_->num_chunks() == 1) return data_->chunk(0);
  if (data_->num_chunks() == 0) {
    FRAME_ASSIGN_OR_RETURN(auto empty, arrow::MakeEmptyArray(data_->type()));
    return empty;
  }
  FRAME_ASSIGN_OR_RETURN(auto whole, arrow::Concatenate(data_->chunks()));
  return whole;
}

}  // namespace brumo::frame
