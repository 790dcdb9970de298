// Growing a series by one value where it lies: the way a loop that appends
// to a series it alone holds stays linear without remaking the column on
// every pass. The values go into storage of the series' own that grows by
// doubling, as a vector's does; the column over them is made again by the
// first read after the appends (Series::data), once.
#pragma once

#include <arrow/type_fwd.h>

#include <cstdint>
#include <memory>
#include <string_view>

#include "frame/column/series.h"

namespace brumo::frame {

// Each appends to `series` in place when no one else shares its column,
// the value is one the series holds as it is, and the column's last chunk
// is storage of its own (else a chunk of its own is started after it);
// false, with nothing changed, otherwise: the caller then appends the
// ordinary way.

// The value whose bytes are `value`: a fixed-width value of `value_type`,
// as wide as the type, to a series of that very type.
bool append_fixed_width_in_place(Series& series, const arrow::DataType& value_type, const void* value);

// A missing value, to a series of fixed-width values or of symbols whose
// type `takes_missing` accepts.
bool append_missing_in_place(Series& series, bool (*takes_missing)(const arrow::DataType& type));

// A symbol, to a series of symbols on the shared set.
bool append_symbol_in_place(Series& series, std::string_view text);

// Every value of `more`, missing ones included, to a series of fixed-width
// values of the very same type (not symbols): what joining the two series
// gives, the series keeping its own name.
bool append_series_in_place(Series& series, const Series& more);

// The writer of values after the last chunk's rows of a series its caller
// holds alone (no reader runs meanwhile, so none is making the column):
// where it writes, and what the series' first read must then do.
class InPlaceAppend {
 public:
  explicit InPlaceAppend(Series& series);

  // The column's type, null for a moved-from series.
  const arrow::DataType* type() const;

  // Whether the series can take values where it lies; drops the sort mark
  // of its data the first time.
  bool open();

  arrow::ArrayData& data() { return *data_; }

  // Appends the value at `value` when `valid`, else a missing one: zeros
  // under a cleared validity bit.
  bool write(const void* value, bool valid);

  // Appends the rows of a column of the column's own type.
  bool write_rows(const arrow::ChunkedArray& rows);

  // Takes a newer snapshot of the shared symbols as the chunk's dictionary.
  void take_dictionary(std::shared_ptr<arrow::ArrayData> dictionary);

  // Leaves the series with what its first read must do; `done` as given.
  bool close(bool done);

  // Makes the column over the values appended, in its own place: what
  // Series' first read after appends does (`state` as they left it).
  static void finish(arrow::ChunkedArray& column, uint64_t state);

 private:
  void remake();
  bool start_own_chunk();
  // Room for `rows` more rows, a validity bitmap first when `missing`.
  bool make_room_for(int64_t rows, bool missing);

  Series& series_;
  uint64_t state_;
  arrow::ArrayData* data_ = nullptr;
  int width_ = 0;
};

}  // namespace brumo::frame
