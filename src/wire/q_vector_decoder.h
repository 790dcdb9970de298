// The q vector decoder: measures q vectors from their heads and turns their
// bytes into series named after their q type.
#pragma once

#include <arrow/type_fwd.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <span>

#include "base/result.h"
#include "frame/column/series.h"
#include "value/ombra_obj.h"
#include "wire/q_decoder.h"
#include "wire/q_types.h"

namespace brumo::wire {

// One past the last byte of the vector of `type` whose attribute byte is at
// `pos`. Reads heads only (and NULs of symbol vectors). The caller checks
// the end against the body.
Result<uint64_t> q_vector_extent(std::span<const uint8_t> body, uint64_t pos, uint8_t type);

// The vector's bytes from its attribute byte to its end as a series (or a
// String value for a char vector read as text, `as_column` false). Long
// fixed-width vectors are converted on the runner's threads when one is
// given.
Result<OmbraObj> decode_q_vector(std::span<const uint8_t> bytes, uint8_t type, bool as_column,
                                 const ParallelRunner* runner = nullptr);

// One table column: always a series on success. A large symbol column is
// read on the runner's threads when one is given.
Result<frame::Series> decode_q_nested(std::span<const uint8_t> bytes, uint8_t type,
                                      const ParallelRunner* runner = nullptr);

// The heads of a general list of char vectors (attribute byte at `pos`)
// walked once, with the extent's checks and refusals: where the list ends
// and where each item's text goes in the text column.
struct CharListHeads {
  uint64_t start = 0;  // the attribute byte
  uint64_t end = 0;
  uint64_t n = 0;
  std::shared_ptr<arrow::Buffer> offsets;  // n + 1 of them, 64 bits when `large`
  bool large = false;
};
Result<CharListHeads> walk_char_list(std::span<const uint8_t> body, uint64_t pos);

// The text column of a walked list; its texts are copied and checked on
// the runner's threads when there are many.
Result<frame::Series> char_list_column(std::span<const uint8_t> body, const CharListHeads& heads,
                                       const ParallelRunner* runner = nullptr);

// A fixed-width table column whose items are received straight into the
// buffer that becomes the column's values and converted there, a range of
// rows at a time as they arrive: no copy, and the last rows' conversion is
// all that is left once the last byte is in. Only types whose q items and
// values have one width qualify. The result is the one decode_q_nested
// gives for the same bytes.
class InPlaceColumn {
 public:
  static bool fits(uint8_t type);
  // Memory for n items of `type` (fits(type)); nullopt when refused.
  static std::optional<InPlaceColumn> make(uint8_t type, uint64_t n);

  uint8_t* items() { return values_->mutable_data(); }
  uint64_t bytes() const { return n_ * q::kItemWidth[type_]; }
  uint64_t rows() const { return n_; }
  // Converts rows [converted(), end), whose bytes are in.
  void convert_to(uint64_t end);
  uint64_t converted() const { return done_; }
  // The column once every row is converted.
  Result<frame::Series> finish();

 private:
  InPlaceColumn(uint8_t type, uint64_t n, std::shared_ptr<arrow::ResizableBuffer> values)
      : type_(type), n_(n), values_(std::move(values)) {}
  uint8_t type_;
  uint64_t n_;
  uint64_t done_ = 0;
  std::shared_ptr<arrow::ResizableBuffer> values_;
  std::shared_ptr<arrow::ResizableBuffer> validity_;  // made at the first null
  int64_t nulls_ = 0;
};

// "truncated q object" refusal for bytes [start, end) of a body of `size`.
BrumoErr q_truncated(uint64_t start, uint64_t end, uint64_t size);

}  // namespace brumo::wire
