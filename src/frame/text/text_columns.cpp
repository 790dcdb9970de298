/*
 * Brings text columns of several Arrow layouts to plain utf8 or to symbols, and runs a kernel over
 * a column in parallel. The type test is the gate for as_utf8, which refuses what it rejects,
 * decodes symbols, removes views and casts only what is still not utf8. run_in_slices cuts the
 * chunks into slices, lets parallel_for fill one result slot per slice, and joins the slots in
 * slice order.
 */
#include "frame/text/text_columns.h"

#include <arrow/api.h>
#include <arrow/compute/api.h>

#include <algorithm>
#include <optional>
#include <vector>

#include "frame/column/arrow_status.h"
#include "frame/column/compute.h"
#include "frame/column/parallel.h"
#include "frame/column/view_columns.h"
#include "frame/expr/expr_eval_internal.h"
#include "frame/symbols/symbols.h"

namespace brumo::frame {

bool is_text_column(const Series& series) { return is_text_type(*series.type()); }

bool is_text_type(const arrow::DataType& type) {
  switch (type.id()) {
    case arrow::Type::STRING:
    case arrow::Type::LARGE_STRING:
    case arrow::Type::STRING_VIEW: return true;
    default: return is_symbol_type(type);
  }
}

Result<Series> as_utf8(const Series& series) {
  if (series.type()->id() == arrow::Type::STRING) return series;
  if (!is_text_column(series))
    return BrumoErr::Err("expected a column of texts, got " + series.type()->ToString());
  BRUMO_ASSIGN_OR_RETURN(auto decoded, decode_symbols(series));
  BRUMO_ASSIGN_OR_RETURN(decoded, without_views(decoded));
  if (decoded.type()->id() == arrow::Type::STRING) return decoded;
  BRUMO_TRY(ensure_compute());
  // utf8 has 32-bit offsets, so a chunk with more text than they can address makes the cast fail.
  FRAME_ASSIGN_OR_RETURN(auto cast, arrow::compute::Cast(arrow::Datum(decoded.data()), arrow::utf8()));
  return Series(series.name(), cast.chunked_array());
}

Result<std::shared_ptr<arrow::ChunkedArray>> run_in_slices(const arrow::ChunkedArray& column,
                                                           const std::shared_ptr<arrow::DataType>& out_type,
                                                           const SliceKernel& kernel) {
  // Slices small enough to share out among the threads a few times over,
  // large enough that the kernel's own setup (a pattern's compilation)
  // stays a small part of each.
  constexpr int64_t kFewest = 1 << 15;
  const auto wanted = static_cast<int64_t>(parallel_width() * 4);
  // The division rounds up. With a width of 8, 32 slices are wanted: 3,200,000 rows give a step of
  // 100,000, while 100,000 rows would give 3,125 and are raised to 32,768.
  const int64_t step = std::max(kFewest, (column.length() + wanted - 1) / std::max<int64_t>(wanted, 1));
  std::vector<std::shared_ptr<arrow::Array>> slices;
  // A slice never crosses a chunk boundary; Slice shortens the last one of a chunk, and an empty
  // chunk gives none.
  for (const auto& chunk : column.chunks())
    for (int64_t at = 0; at < chunk->length(); at += step) slices.push_back(chunk->Slice(at, step));
  // Each task writes only to its own index in these two vectors, so they need no lock.
  std::vector<std::shared_ptr<arrow::Array>> outs(slices.size());
  std::vector<std::optional<BrumoErr>> errors(slices.size());
  parallel_for(slices.size(), [&](size_t k) {
    auto out = kernel(slices[k]);
    if (!out.ok()) {
      errors[k].emplace(out.error());
      return false;
    }
    outs[k] = std::move(*out);
    return true;
  });
  // A failure stops the slices not yet started, so every slice has its
  // result unless one failed.
  for (const auto& error : errors)
    if (error) return *error;
  // The type is passed explicitly because a column without rows yields no slices to take it from.
  FRAME_ASSIGN_OR_RETURN(auto out, arrow::ChunkedArray::Make(std::move(outs), out_type));
  return out;
}

}  // namespace brumo::frame

namespace brumo::frame {

Result<Series> as_symbols(const Series& texts) {
  BRUMO_TRY(ensure_compute());
  return encode_symbols(texts);
}

}  // namespace brumo::frame
