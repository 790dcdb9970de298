// Series: a named column, a name plus an Arrow chunked array shared by
// reference count. Copies are cheap and never copy the data.
#pragma once

#include <arrow/type_fwd.h>

#include <atomic>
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

  // A copy shares the data as it reads now (values appended in place
  // included); a move takes it whole, appends not yet read too.
  Series(const Series& other);
  Series(Series&& other) noexcept;
  Series& operator=(const Series& other);
  Series& operator=(Series&& other) noexcept;
  ~Series() = default;

  const std::string& name() const { return name_; }
  const std::shared_ptr<arrow::ChunkedArray>& data() const {
    if ((state_.load(std::memory_order_acquire) & kUnsettled) != 0) [[unlikely]]
      settle();
    return data_;
  }
  const std::shared_ptr<arrow::DataType>& type() const;
  int64_t length() const;
  int64_t null_count() const;

  // The same data under another name.
  Series rename(std::string name) const { return Series(std::move(name), data()); }

  // The data as one contiguous array (concatenates chunks when needed).
  Result<std::shared_ptr<arrow::Array>> combined() const;

  // Missing-aware equality of the data: equal lengths, equal null counts,
  // nulls equal to nulls, numbers compared by value across widths,
  // symbols by their texts; datetimes in different zones are unequal.
  // Names are not compared.
  bool equals(const Series& other) const;

 private:
  // Values appended in place (series_append_in_place.cpp) lie in the last
  // chunk's storage, counted in its array data, before the column over
  // them is made again: the first read after them makes it, once.
  friend class InPlaceAppend;

  // state_: the low bits say what the first read must do, the rest the
  // count of sort marks (sorted_marks.h) set anywhere when this series'
  // data last had its mark dropped: while no mark was set since, an
  // append has none to drop.
  static constexpr uint64_t kAppended = 1;  // the column's length lags its last chunk's
  static constexpr uint64_t kRemake = 2;    // the last chunk's array is made anew: its storage moved,
                                            // or it took a validity bitmap or dictionary
  static constexpr uint64_t kSettling = 4;  // a reader is making the column; others wait
  static constexpr uint64_t kUnsettled = kAppended | kSettling;
  static constexpr int kMarksShift = 8;

  // Makes the column over the values appended (or waits while another
  // reader does).
  void settle() const;
  uint64_t marks_seen() const { return state_.load(std::memory_order_relaxed) >> kMarksShift; }

  std::string name_;
  // Made again in its own place by the first read after appends: no one
  // else holds it then (an append needs the data unshared, and a copy
  // reads it first).
  mutable std::shared_ptr<arrow::ChunkedArray> data_;
  mutable std::atomic<uint64_t> state_{0};
};

}  // namespace brumo::frame
