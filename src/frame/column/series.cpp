/*
 * Keeps a column's chunked array beside a state word that tells whether values appended in place
 * still wait for a read. Copies, lengths and the combined array go through data(), which calls
 * settle() first when needed, so they include those values. Moves carry pointer and state across
 * unsettled.
 */
#include "frame/column/series.h"

#include <arrow/api.h>

#include "frame/column/arrow_status.h"
#include "frame/column/series_append_in_place.h"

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

Series::Series(const Series& other)
    : name_(other.name_), data_(other.data()), state_(other.marks_seen() << kMarksShift) {}

// The source's state is zeroed along with its pointer, so reading it later never settles a column
// that is gone.
Series::Series(Series&& other) noexcept
    : name_(std::move(other.name_)),
      data_(std::move(other.data_)),
      state_(other.state_.exchange(0, std::memory_order_relaxed)) {}

Series& Series::operator=(const Series& other) {
  if (this == &other) return *this;
  data_ = other.data();
  name_ = other.name_;
  // Only the mark count is taken: other was settled above, and this series' own waiting appends
  // went with its old column.
  state_.store(other.marks_seen() << kMarksShift, std::memory_order_relaxed);
  return *this;
}

Series& Series::operator=(Series&& other) noexcept {
  if (this == &other) return *this;
  name_ = std::move(other.name_);
  data_ = std::move(other.data_);
  state_.store(other.state_.exchange(0, std::memory_order_relaxed), std::memory_order_relaxed);
  return *this;
}

void Series::settle() const {
  uint64_t state = state_.load(std::memory_order_acquire);
  for (;;) {
    if ((state & kSettling) != 0) {
      state_.wait(state, std::memory_order_acquire);
      state = state_.load(std::memory_order_acquire);
      continue;
    }
    if ((state & kAppended) == 0) return;
    // One reader wins the exchange, and its local state keeps the old bits for finish(). With
    // 8-byte values and no marks, 0x83 becomes 0x84 here and 0x80 once done, while finish() still
    // sees 0x83: width 8, remake.
    if (state_.compare_exchange_weak(state, (state & ~(kAppended | kRemake)) | kSettling, std::memory_order_acquire,
                                     std::memory_order_acquire))
      break;
  }
  InPlaceAppend::finish(*data_, state);
  // The release pairs with the acquire load in data(): whoever sees the bit cleared also sees the
  // finished column.
  state_.fetch_and(~kSettling, std::memory_order_release);
  state_.notify_all();
}

const std::shared_ptr<arrow::DataType>& Series::type() const { return data()->type(); }
int64_t Series::length() const { return data()->length(); }
int64_t Series::null_count() const { return data()->null_count(); }

Result<std::shared_ptr<arrow::Array>> Series::combined() const {
  const std::shared_ptr<arrow::ChunkedArray>& column = data();
  if (column->num_chunks() == 1) return column->chunk(0);
  // Concatenate refuses an empty list of arrays, so a column without chunks gets an empty array of
  // its type.
  if (column->num_chunks() == 0) {
    FRAME_ASSIGN_OR_RETURN(auto empty, arrow::MakeEmptyArray(column->type()));
    return empty;
  }
  FRAME_ASSIGN_OR_RETURN(auto whole, arrow::Concatenate(column->chunks()));
  return whole;
}

}  // namespace brumo::frame
