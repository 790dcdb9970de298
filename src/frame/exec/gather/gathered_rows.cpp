/*
 * Hangs a record on a column by wrapping the same chunks in a new ChunkedArray whose shared_ptr
 * deleter holds the record, and finds it again through std::get_deleter.
 */
#include "frame/exec/gather/gathered_rows.h"

namespace brumo::frame {
namespace {

struct OwnerWithRows {
  GatheredRows rows;
  void operator()(arrow::ChunkedArray* column) const { delete column; }
};

}  // namespace

std::shared_ptr<arrow::ChunkedArray> with_gathered_rows(const std::shared_ptr<arrow::ChunkedArray>& column,
                                                        GatheredRows rows) {
  rows.rows = column->length();
  return std::shared_ptr<arrow::ChunkedArray>(new arrow::ChunkedArray(column->chunks(), column->type()),
                                              OwnerWithRows{std::move(rows)});
}

const GatheredRows* gathered_rows_of(const std::shared_ptr<arrow::ChunkedArray>& column) {
  // The lookup matches the exact deleter type, so a column owned in any other way gives nullptr
  // here.
  const auto* owner = std::get_deleter<OwnerWithRows>(column);
  if (owner == nullptr || owner->rows.selection == nullptr) return nullptr;
  if (column->length() != owner->rows.rows) return nullptr;
  return &owner->rows;
}

}  // namespace brumo::frame
