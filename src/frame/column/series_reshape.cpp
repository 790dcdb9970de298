/*
 * Folds a flat column into a list column, finds the row numbers of a mask's true values, and joins
 * columns end to end. The expression builders only wrap their inputs in named function nodes; the
 * evaluators later receive the evaluated inputs and do the work. For a reshape, the dimensions
 * travel as a literal i64 column, which the evaluator reads back, completes where one is negative,
 * and hands to the fold, where the final shape check is made. The mask search stands apart from
 * the expressions and runs over pieces of the column in parallel.
 */
#include "frame/column/series_reshape.h"

#include <arrow/api.h>
#include <arrow/compute/api.h>

#include <arrow/util/bit_run_reader.h>
#include <arrow/util/bit_util.h>
#include <arrow/util/bitmap_ops.h>

#include <vector>

#include "frame/column/arrow_status.h"
#include "frame/column/compute.h"
#include "frame/column/parallel.h"
#include "frame/kernels/series_ops.h"
#include "frame/kernels/sort/column_pieces.h"

namespace brumo::frame {

// Shows the dimensions as passed in, so an inferred one appears as its computed value: 7 values
// into [-1, 3] report the shape [2, 3].
std::string reshape_error(uint64_t length, const std::vector<int64_t>& dims) {
  std::string shape = "[";
  for (size_t i = 0; i < dims.size(); ++i) shape += (i ? ", " : "") + std::to_string(dims[i]);
  return "cannot reshape len " + std::to_string(length) + " into shape " + shape + "]";
}

Result<Series> series_reshape(const Series& values, int64_t rows, int64_t cols) {
  int64_t product = 0;
  // The row limit matters when cols is 0: the product is then 0 for any row count, so an empty
  // column would otherwise pass with more rows than 32-bit offsets can number.
  if (rows < 0 || cols < 0 || __builtin_mul_overflow(rows, cols, &product) || product != values.length() ||
      rows > std::numeric_limits<int32_t>::max())
    return BrumoErr::Err(reshape_error(static_cast<uint64_t>(values.length()), {rows, cols}));
  BRUMO_ASSIGN_OR_RETURN(auto flat, one_array(values));
  arrow::Int32Builder offsets;
  // Row r spans offsets r to r + 1, hence one more offset than rows: 2 rows of 3 give 0, 3, 6. The
  // unchecked appends below rely on this reservation.
  FRAME_RETURN_NOT_OK(offsets.Reserve(rows + 1));
  // product fits 32 bits: it is the length of one array.
  for (int64_t r = 0; r <= rows; ++r) offsets.UnsafeAppend(static_cast<int32_t>(r * cols));
  FRAME_ASSIGN_OR_RETURN(auto offset_array, offsets.Finish());
  FRAME_ASSIGN_OR_RETURN(auto lists, arrow::ListArray::FromArrays(*offset_array, *flat));
  return Series(values.name(), std::static_pointer_cast<arrow::Array>(lists));
}

Result<Series> true_positions(const Series& mask) {
  // Each piece counts its true values, then writes their positions after
  // those of the pieces before it; both passes read whole words.
  const std::vector<sorting::ColumnPiece> pieces = sorting::column_pieces(*mask.data());
  std::vector<std::vector<uint8_t>> anded(pieces.size());
  // Slot p + 1 first takes piece p's count; summed, slot p is where piece p starts writing and the
  // last slot is the total. Counts 2, 0, 3 become 0, 2, 2, 5.
  std::vector<int64_t> firsts(pieces.size() + 1, 0);
  // For a piece whose chunk has nulls this points into the bitmap built by the first pass, so it
  // must not be called before that bitmap is filled.
  const auto bits_of = [&](size_t p, int64_t& bit_offset) -> const uint8_t* {
    const auto& piece = pieces[p];
    const arrow::ArrayData& data = *piece.chunk->data();
    bit_offset = data.offset + piece.begin;
    if (piece.chunk->null_count() == 0) return data.buffers[1]->data();
    bit_offset = 0;
    return anded[p].data();
  };
  parallel_for(pieces.size(), [&](size_t p) {
    const auto& piece = pieces[p];
    const arrow::ArrayData& data = *piece.chunk->data();
    const int64_t length = piece.end - piece.begin;
    if (piece.chunk->null_count() != 0) {
      // A null's value bit may be set: only valid true values count.
      anded[p].assign(static_cast<size_t>(arrow::bit_util::BytesForBits(length)), 0);
      // The result is written from bit 0, whatever the chunk's offset, which is why bits_of resets
      // the offset to 0 for such pieces.
      arrow::internal::BitmapAnd(data.buffers[1]->data(), data.offset + piece.begin, data.buffers[0]->data(),
                                 data.offset + piece.begin, length, 0, anded[p].data());
    }
    int64_t offset = 0;
    const uint8_t* bits = bits_of(p, offset);
    firsts[p + 1] = arrow::internal::CountSetBits(bits, offset, length);
    return true;
  });
  for (size_t p = 0; p < pieces.size(); ++p) firsts[p + 1] += firsts[p];
  const int64_t total = firsts.back();
  FRAME_ASSIGN_OR_RETURN(std::shared_ptr<arrow::Buffer> positions,
                         arrow::AllocateBuffer(total * static_cast<int64_t>(sizeof(int64_t))));
  auto* out = reinterpret_cast<int64_t*>(positions->mutable_data());
  // Each piece writes only its own range of the output, from firsts[p] up to firsts[p + 1], so no
  // locking is needed and the positions come out ascending.
  parallel_for(pieces.size(), [&](size_t p) {
    const auto& piece = pieces[p];
    int64_t offset = 0;
    const uint8_t* bits = bits_of(p, offset);
    int64_t* at = out + firsts[p];
    const int64_t base = piece.first_row + piece.begin;
    arrow::internal::SetBitRunReader runs(bits, offset, piece.end - piece.begin);
    // A run of length 0 marks the end of the bitmap. Run positions count from the piece's start,
    // so base turns them into column rows: base 164 and a run at 3 give 167.
    for (auto run = runs.NextRun(); run.length != 0; run = runs.NextRun())
      for (int64_t k = 0; k < run.length; ++k) *at++ = base + run.position + k;
    return true;
  });
  return Series("", arrow::MakeArray(arrow::ArrayData::Make(arrow::int64(), total, {nullptr, positions}, 0)));
}

Result<Expr> reshape(Expr input, std::vector<int64_t> dims) {
  arrow::Int64Builder b;
  FRAME_RETURN_NOT_OK(b.AppendValues(dims));
  std::shared_ptr<arrow::Array> dim_array;
  FRAME_RETURN_NOT_OK(b.Finish(&dim_array));
  return function(kReshape, {std::move(input), lit(Series("dims", dim_array))});
}

Expr concat_rows(std::vector<Expr> inputs) { return function(kConcatRows, std::move(inputs)); }

Result<Evaluated> fn_reshape(const ExprNode& n, std::vector<Evaluated>& in, const DataFrame&) {
  if (in.size() != 2) return BrumoErr::Err("'" + n.name + "' takes 2 inputs, got " + std::to_string(in.size()));
  const Series& values = in[0].series;
  std::vector<int64_t> dims;
  for (const auto& chunk : in[1].series.data()->chunks()) {
    if (chunk->type_id() != arrow::Type::INT64) return BrumoErr::Err("the dimensions of 'reshape' must be i64");
    const auto& a = static_cast<const arrow::Int64Array&>(*chunk);
    for (int64_t i = 0; i < a.length(); ++i) dims.push_back(a.Value(i));
  }
  const auto length = values.length();
  if (dims.empty() || dims.size() > 2) return BrumoErr::Err("reshape takes one or two dimensions");
  // A negative dimension is inferred from the length and the other one.
  if (dims.size() == 2 && dims[0] < 0 && dims[1] >= 0) dims[0] = dims[1] == 0 ? 0 : length / dims[1];
  // The division rounds down, and series_reshape rejects a remainder: 7 values into [3, -1] give 3
  // x 2 = 6, not 7. Two negative dimensions are left as they are and fail there too.
  if (dims.size() == 2 && dims[1] < 0 && dims[0] >= 0) dims[1] = dims[0] == 0 ? 0 : length / dims[0];
  if (dims.size() == 1) {
    // A single negative dimension fits any length.
    if (dims[0] >= 0 && dims[0] != length) return BrumoErr::Err(reshape_error(static_cast<uint64_t>(length), dims));
    return in[0];
  }
  BRUMO_ASSIGN_OR_RETURN(auto out, series_reshape(values, dims[0], dims[1]));
  return Evaluated{std::move(out), false};
}

Result<Evaluated> fn_concat_rows(const ExprNode& n, std::vector<Evaluated>& in, const DataFrame&) {
  if (in.empty()) return BrumoErr::Err("'" + n.name + "' needs at least one input");
  Series out = in[0].series;
  for (size_t i = 1; i < in.size(); ++i) {
    BRUMO_ASSIGN_OR_RETURN(out, series_append(out, in[i].series));
  }
  // Appending goes left to right, and the result takes the first input's name.
  return Evaluated{out.rename(in[0].series.name()), false};
}

}  // namespace brumo::frame
