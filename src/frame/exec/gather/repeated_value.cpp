#include "frame/exec/gather/repeated_value.h"

#include <arrow/api.h>

#include <cstring>
#include <string_view>

#include "frame/column/arrow_status.h"
#include "frame/column/parallel.h"
#include "frame/exec/gather/gather_selection.h"

namespace brumo::frame {
namespace {

// Values per task: a few pages of the widest values.
constexpr size_t kFillGrain = size_t{1} << 16;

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
  const auto& primitive = static_cast<const arrow::internal::PrimitiveScalarBase&>(value);
  const std::string_view bytes = primitive.view();
  return bytes.size() == static_cast<size_t>(width) ? bytes : std::string_view();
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
    if (type->id() == arrow::Type::DICTIONARY) {
      const auto& entry = static_cast<const arrow::DictionaryScalar&>(value).value;
      const auto& index_type = *static_cast<const arrow::DictionaryType&>(*type).index_type();
      const int width = plain_value_width(index_type);
      if (entry.index && entry.index->is_valid && entry.dictionary && width > 0) {
        if (const auto bytes = value_bytes(*entry.index, width); !bytes.empty()) {
          BRUMO_ASSIGN_OR_RETURN(auto codes, filled_buffer(bytes, width, length));
          auto data = arrow::ArrayData::Make(type, length, {nullptr, std::move(codes)}, 0);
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
