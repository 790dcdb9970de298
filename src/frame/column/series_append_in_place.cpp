#include "frame/column/series_append_in_place.h"

#include <arrow/api.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <typeinfo>

#include "base/sole_owner.h"
#include "frame/column/sorted_marks.h"

namespace brumo::frame {
namespace {

// The byte width of a fixed-width type stored whole bytes per value (no
// bit-packed booleans), 0 for any other type.
int byte_width(const arrow::DataType& type) {
  if (!arrow::is_fixed_width(type.id()) || type.id() == arrow::Type::BOOL ||
      type.id() == arrow::Type::DICTIONARY || type.id() == arrow::Type::FIXED_SIZE_BINARY ||
      type.id() == arrow::Type::EXTENSION || type.num_fields() != 0)
    return 0;
  const int bits = type.bit_width();
  return bits > 0 && bits % 8 == 0 ? bits / 8 : 0;
}

// The type of the buffers a memory pool hands out, which own their memory
// and can grow: the only storage written to here.
const std::type_info& pool_buffer_type() {
  static const std::type_info& type = [] () -> const std::type_info& {
    auto buffer = arrow::AllocateResizableBuffer(0);
    if (!buffer.ok()) return typeid(void);
    return typeid(**buffer);
  }();
  return type;
}

}  // namespace

bool append_fixed_width_in_place(Series& series, const arrow::DataType& value_type, const void* value) {
  // Only what this series alone holds is changed: what other threads read
  // of it before letting go happens before the write here (sole_owner).
  const std::shared_ptr<arrow::ChunkedArray>& column = series.data();
  if (!column || !sole_owner(column) || column->num_chunks() == 0) return false;
  const std::shared_ptr<arrow::DataType>& type = column->type();
  const int width = byte_width(*type);
  if (width == 0 || !type->Equals(value_type)) return false;
  const std::shared_ptr<arrow::Array>& last = column->chunks().back();
  if (!sole_owner(last)) return false;
  const std::shared_ptr<arrow::ArrayData>& data = last->data();
  if (!sole_owner(data) || data->buffers.size() != 2 || data->buffers[0] != nullptr ||
      data->buffers[1] == nullptr || data->dictionary != nullptr || !data->child_data.empty() ||
      data->statistics != nullptr || data->null_count.load() > 0)
    return false;
  std::shared_ptr<arrow::Buffer>& values = data->buffers[1];
  // Only storage no one else sees is written to: not a slice of another
  // buffer, not memory from outside (a file, another library).
  if (!sole_owner(values) || values->parent() != nullptr || !values->is_mutable() || !values->is_cpu() ||
      typeid(*values) != pool_buffer_type())
    return false;
  auto* growable = static_cast<arrow::ResizableBuffer*>(values.get());

  const int64_t used = (data->offset + data->length) * width;
  const int64_t needed = used + width;
  const uint8_t* before = values->data();
  if (needed > growable->capacity() &&
      !growable->Reserve(std::max<int64_t>(needed, growable->capacity() * 2)).ok())
    return false;
  // Within the capacity reserved, the size only moves: this cannot fail,
  // but if it did the chunk would still be remade below, as the storage
  // may have moved already.
  const bool grown = growable->Resize(needed, /*shrink_to_fit=*/false).ok();
  if (grown) {
    std::memcpy(growable->mutable_data() + used, value, static_cast<size_t>(width));
    // The null count (none, or not yet counted) stays right: there is no
    // validity bitmap, so every value is valid.
    data->length += 1;
  }
  const bool moved = growable->data() != before;
  if (!grown && !moved) return false;

  // The column's length is fixed when it is made: the column, which no one
  // else holds, is made again in its own place over its own chunks. The
  // last chunk is made anew when its storage moved, as an array keeps a
  // pointer to it.
  arrow::ChunkedArray& owned = *column;
  std::shared_ptr<arrow::DataType> column_type = type;
  arrow::ArrayVector chunks = std::move(const_cast<arrow::ArrayVector&>(owned.chunks()));
  if (moved) chunks.back() = arrow::MakeArray(data);
  owned = arrow::ChunkedArray(std::move(chunks), std::move(column_type));
  // The order known of the old values says nothing of the new one.
  forget_sorted_mark(owned);
  return grown;
}

}  // namespace brumo::frame
