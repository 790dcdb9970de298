#include "frame/column/series_reshape.h"

#include <arrow/api.h>
#include <arrow/compute/api.h>

#include "frame/column/arrow_status.h"
#include "frame/column/compute.h"
#include "frame/kernels/series_ops.h"

namespace brumo::frame {

std::string reshape_error(uint64_t length, const std::vector<int64_t>& dims) {
  std::string shape = "[";
  for (size_t i = 0; i < dims.size(); ++i) shape += (i ? ", " : "") + std::to_string(dims[i]);
  return "cannot reshape len " + std::to_string(length) + " into shape " + shape + "]";
}

Result<Series> series_reshape(const Series& values, int64_t rows, int64_t cols) {
  int64_t product = 0;
  if (rows < 0 || cols < 0 || __builtin_mul_overflow(rows, cols, &product) || product != values.length() ||
      rows > std::numeric_limits<int32_t>::max())
    return BrumoErr::Err(reshape_error(static_cast<uint64_t>(values.length()), {rows, cols}));
  BRUMO_ASSIGN_OR_RETURN(auto flat, one_array(values));
  arrow::Int32Builder offsets;
  FRAME_RETURN_NOT_OK(offsets.Reserve(rows + 1));
  // product fits 32 bits: it is the length of one array.
  for (int64_t r = 0; r <= rows; ++r) offsets.UnsafeAppend(static_cast<int32_t>(r * cols));
  FRAME_ASSIGN_OR_RETURN(auto offset_array, offsets.Finish());
  FRAME_ASSIGN_OR_RETURN(auto lists, arrow::ListArray::FromArrays(*offset_array, *flat));
  return Series(values.name(), std::static_pointer_cast<arrow::Array>(lists));
}

Result<Series> true_positions(const Series& mask) {
  arrow::Int64Builder out;
  int64_t base = 0;
  for (const auto& chunk : mask.data()->chunks()) {
    const auto& bits = static_cast<const arrow::BooleanArray&>(*chunk);
    for (int64_t i = 0; i < bits.length(); ++i)
      if (bits.IsValid(i) && bits.Value(i)) FRAME_RETURN_NOT_OK(out.Append(base + i));
    base += bits.length();
  }
  std::shared_ptr<arrow::Array> positions;
  FRAME_RETURN_NOT_OK(out.Finish(&positions));
  return Series("", positions);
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
  if (dims.size() == 2 && dims[1] < 0 && dims[0] >= 0) dims[1] = dims[0] == 0 ? 0 : length / dims[0];
  if (dims.size() == 1) {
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
  return Evaluated{out.rename(in[0].series.name()), false};
}

}  // namespace brumo::frame
