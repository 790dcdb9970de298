/*
 * Builds an array of one scalar repeated, choosing the path by the scalar's type and filling the
 * buffers in parallel. Fixed-width values and dictionary codes share one path, which copies the
 * scalar's raw bytes into every slot; texts and bytes get an offsets buffer and a data buffer. A
 * path that cannot represent the result gives an empty view or a null array instead of an error,
 * and control then falls through to Arrow's MakeArrayFromScalar.
 */
#include "frame/exec/gather/repeated_value.h"

#include <arrow/api.h>

#include <cstring>
#include <limits>
#include <string_view>

#include "frame/column/arrow_status.h"
#include "frame/column/parallel.h"
#include "frame/exec/gather/gather_selection.h"

namespace brumo::frame {
namespace {

// Values per task: a few pages of the widest values.
constexpr size_t kFillGrain = size_t{1} << 16;

// T stands only for a width, not for the column's real type: a double travels as a uint64_t, so
// its bits arrive unchanged. The bytes must be at least sizeof(T) long, and memcpy reads them
// whatever their alignment.
template <typename T>
void fill_values(uint8_t* out, std::string_view bytes, size_t length) {
  T value;
  std::memcpy(&value, bytes.data(), sizeof(T));
  T* values = reinterpret_cast<T*>(out);
  parallel_ranges(length, kFillGrain, [&](size_t begin, size_t end) {
    for (size_t i = begin; i < end; ++i) values[i] = value;
  });
}

// A buffer of `length` values of `width` bytes, each the bytes of `value`.
Result<std::shared_ptr<arrow::Buffer>> filled_buffer(std::string_view value, int width, int64_t length) {
  FRAME_ASSIGN_OR_RETURN(std::shared_ptr<arrow::Buffer> out, arrow::AllocateBuffer(length * width));
  const auto n = static_cast<size_t>(length);
  switch (width) {
    case 1: fill_values<uint8_t>(out->mutable_data(), value, n); break;
    case 2: fill_values<uint16_t>(out->mutable_data(), value, n); break;
    case 4: fill_values<uint32_t>(out->mutable_data(), value, n); break;
    default: fill_values<uint64_t>(out->mutable_data(), value, n); break;
  }
  return out;
}

// The bytes of a valid scalar of a plain type of `width` bytes; empty when
// it holds none of that size.
std::string_view value_bytes(const arrow::Scalar& value, int width) {
  // The cast holds only for scalars of a primitive type, so callers ask plain_value_width first.
  // The view points into the scalar and must not outlive it.
  const auto& primitive = static_cast<const arrow::internal::PrimitiveScalarBase&>(value);
  const std::string_view bytes = primitive.view();
  return bytes.size() == static_cast<size_t>(width) ? bytes : std::string_view();
}

// `length` copies of a text or bytes, each offsets' entry and each copy
// written on the pool; nothing when the bytes would not fit the offsets.
template <typename Offset>
Result<std::shared_ptr<arrow::Array>> repeated_bytes(const arrow::BaseBinaryScalar& value, int64_t length) {
  const std::string_view bytes = value.view();
  const auto size = static_cast<int64_t>(bytes.size());
  // Dividing keeps the test itself from overflowing. With 32-bit offsets and 3-byte texts the
  // limit is 2147483647 / 3 = 715827882 copies; one more gives a null array. An empty text fits at
  // any length and would otherwise divide by zero.
  if (size > 0 && length > std::numeric_limits<Offset>::max() / size) return nullptr;
  FRAME_ASSIGN_OR_RETURN(std::shared_ptr<arrow::Buffer> offsets,
                         arrow::AllocateBuffer((length + 1) * static_cast<int64_t>(sizeof(Offset))));
  FRAME_ASSIGN_OR_RETURN(std::shared_ptr<arrow::Buffer> data, arrow::AllocateBuffer(size * length));
  auto* at = reinterpret_cast<Offset*>(offsets->mutable_data());
  uint8_t* out = data->mutable_data();
  parallel_ranges(static_cast<size_t>(length), kFillGrain, [&](size_t begin, size_t end) {
    for (size_t i = begin; i < end; ++i) at[i] = static_cast<Offset>(static_cast<int64_t>(i) * size);
    if (size > 0)
      for (size_t i = begin; i < end; ++i) std::memcpy(out + static_cast<int64_t>(i) * size, bytes.data(), bytes.size());
  });
  // Offsets have one entry more than there are rows, and the pieces write only the starts. Four
  // copies of a 3-byte text give 0, 3, 6, 9 from the pieces and 12 from here.
  at[length] = static_cast<Offset>(length * size);
  return arrow::MakeArray(arrow::ArrayData::Make(value.type, length, {nullptr, std::move(offsets), std::move(data)}, 0));
}

}  // namespace

Result<std::shared_ptr<arrow::Array>> repeated_value(const arrow::Scalar& value, int64_t length) {
  const auto& type = value.type;
  if (value.is_valid && length > 0) {
    if (const int width = plain_value_width(*type); width > 0) {
      if (const auto bytes = value_bytes(value, width); !bytes.empty()) {
        BRUMO_ASSIGN_OR_RETURN(auto values, filled_buffer(bytes, width, length));
        return arrow::MakeArray(arrow::ArrayData::Make(type, length, {nullptr, std::move(values)}, 0));
      }
    }
    if (type->id() == arrow::Type::STRING || type->id() == arrow::Type::BINARY) {
      BRUMO_ASSIGN_OR_RETURN(auto texts,
                             repeated_bytes<int32_t>(static_cast<const arrow::BaseBinaryScalar&>(value), length));
      // A null array means the offsets were too narrow, so the scalar goes on to the general path
      // below.
      if (texts) return texts;
    }
    if (type->id() == arrow::Type::LARGE_STRING || type->id() == arrow::Type::LARGE_BINARY) {
      BRUMO_ASSIGN_OR_RETURN(auto texts,
                             repeated_bytes<int64_t>(static_cast<const arrow::BaseBinaryScalar&>(value), length));
      if (texts) return texts;
    }
    if (type->id() == arrow::Type::DICTIONARY) {
      const auto& entry = static_cast<const arrow::DictionaryScalar&>(value).value;
      const auto& index_type = *static_cast<const arrow::DictionaryType&>(*type).index_type();
      const int width = plain_value_width(index_type);
      // The scalar may carry a null index even when it is itself marked valid; such a value has no
      // code to repeat and is left to Arrow.
      if (entry.index && entry.index->is_valid && entry.dictionary && width > 0) {
        if (const auto bytes = value_bytes(*entry.index, width); !bytes.empty()) {
          BRUMO_ASSIGN_OR_RETURN(auto codes, filled_buffer(bytes, width, length));
          auto data = arrow::ArrayData::Make(type, length, {nullptr, std::move(codes)}, 0);
          // Only the codes are written out; the dictionary is shared with the scalar, so each row
          // keeps the scalar's own code.
          data->dictionary = entry.dictionary->data();
          return arrow::MakeArray(std::move(data));
        }
      }
    }
  }
  FRAME_ASSIGN_OR_RETURN(auto array, arrow::MakeArrayFromScalar(value, length));
  return array;
}

}  // namespace brumo::frame
