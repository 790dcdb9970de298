/*
 * Decodes both columns to utf8, checks that their lengths can be paired, and has Arrow's
 * element-wise join build the rows, a one-row side going in as a scalar.
 */
#include "frame/text/concat.h"

#include <arrow/api.h>
#include <arrow/compute/api.h>

#include <string>

#include "frame/column/arrow_status.h"
#include "frame/column/compute.h"
#include "frame/kernels/series_ops.h"
#include "frame/text/text_columns.h"

namespace brumo::frame {
namespace {

// A one-row column as a scalar the kernel spreads over every row.
Result<arrow::Datum> operand(const Series& texts, bool spread) {
  if (!spread) return arrow::Datum(texts.data());
  FRAME_ASSIGN_OR_RETURN(auto cell, texts.data()->GetScalar(0));
  return arrow::Datum(cell);
}

}  // namespace

Result<Series> series_concat_texts(const Series& left_in, const Series& right_in, std::string_view separator) {
  BRUMO_ASSIGN_OR_RETURN(auto left, as_utf8(left_in));
  BRUMO_ASSIGN_OR_RETURN(auto right, as_utf8(right_in));
  const int64_t ln = left.length(), rn = right.length();
  if (ln != rn && ln != 1 && rn != 1) return BrumoErr::Err(lengths_error(ln, rn));
  // Only one side is ever spread, so the kernel always gets at least one array: 1 and 5 rows
  // spread the left, 1 and 1 spread neither.
  const bool spread_left = ln == 1 && rn != 1;
  const bool spread_right = rn == 1 && ln != 1;
  BRUMO_ASSIGN_OR_RETURN(auto l, operand(left, spread_left));
  BRUMO_ASSIGN_OR_RETURN(auto r, operand(right, spread_right));
  BRUMO_TRY(ensure_compute());
  arrow::compute::JoinOptions options(arrow::compute::JoinOptions::EMIT_NULL);
  // The kernel takes its last argument as the separator; a scalar serves every row.
  arrow::Datum sep(std::make_shared<arrow::StringScalar>(std::string(separator)));
  FRAME_ASSIGN_OR_RETURN(auto out, arrow::compute::CallFunction("binary_join_element_wise", {l, r, sep}, &options));
  // A single-array result is wrapped as it is, since chunked_array() applies only to a chunked
  // one.
  if (out.is_array()) return Series(left_in.name(), out.make_array());
  return Series(left_in.name(), out.chunked_array());
}

}  // namespace brumo::frame
