// Bytes that a column takes in the q IPC object encoding, over the Arrow
// column itself. The value-level entry (q_size.h) turns refusals into
// engine errors.
#pragma once

#include <arrow/type_fwd.h>

#include <cstdint>
#include <memory>
#include <variant>

namespace brumo {

struct QColumnRefusal {
  enum class Kind {
    UnsupportedType,  // the element type (or a list's inner type) has no q form
    NotGuid,          // a binary column whose elements are not all 16 bytes
  };
  Kind kind;
  std::shared_ptr<arrow::DataType> type;  // the type that has no q form
};

using QColumnSize = std::variant<uint64_t, QColumnRefusal>;

QColumnSize column_q_size(const arrow::ChunkedArray& column);

}  // namespace brumo
