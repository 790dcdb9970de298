// Type dispatch written once: a kernel generic over Arrow's element types
// is instantiated here for the types a family holds, and called with the
// one a column has. `f` is a template lambda, `[&]<typename T>() {...}`,
// called as f.template operator()<T>() with T an Arrow type (Int8Type,
// ...); `otherwise()` answers any other type. Both return the same type.
#pragma once

#include <arrow/type.h>
#include <arrow/type_traits.h>

namespace brumo::frame {

// The signed and unsigned integers of 8 to 64 bits.
template <typename F, typename Otherwise>
decltype(auto) visit_integer(arrow::Type::type id, F&& f, Otherwise&& otherwise) {
  switch (id) {
    case arrow::Type::INT8: return f.template operator()<arrow::Int8Type>();
    case arrow::Type::INT16: return f.template operator()<arrow::Int16Type>();
    case arrow::Type::INT32: return f.template operator()<arrow::Int32Type>();
    case arrow::Type::INT64: return f.template operator()<arrow::Int64Type>();
    case arrow::Type::UINT8: return f.template operator()<arrow::UInt8Type>();
    case arrow::Type::UINT16: return f.template operator()<arrow::UInt16Type>();
    case arrow::Type::UINT32: return f.template operator()<arrow::UInt32Type>();
    case arrow::Type::UINT64: return f.template operator()<arrow::UInt64Type>();
    default: return otherwise();
  }
}

// The integers and the two float widths.
template <typename F, typename Otherwise>
decltype(auto) visit_numeric(arrow::Type::type id, F&& f, Otherwise&& otherwise) {
  switch (id) {
    case arrow::Type::FLOAT: return f.template operator()<arrow::FloatType>();
    case arrow::Type::DOUBLE: return f.template operator()<arrow::DoubleType>();
    default: return visit_integer(id, f, otherwise);
  }
}

// The three layouts of text: 32- and 64-bit offsets, and views.
template <typename F, typename Otherwise>
decltype(auto) visit_text(arrow::Type::type id, F&& f, Otherwise&& otherwise) {
  switch (id) {
    case arrow::Type::STRING: return f.template operator()<arrow::StringType>();
    case arrow::Type::LARGE_STRING: return f.template operator()<arrow::LargeStringType>();
    case arrow::Type::STRING_VIEW: return f.template operator()<arrow::StringViewType>();
    default: return otherwise();
  }
}

// visit_text with the layout's array class (StringArray, LargeStringArray,
// StringViewArray) in place of its type.
template <typename F, typename Otherwise>
decltype(auto) visit_text_array(arrow::Type::type id, F&& f, Otherwise&& otherwise) {
  return visit_text(
      id, [&]<typename T>() -> decltype(auto) { return f.template operator()<typename arrow::TypeTraits<T>::ArrayType>(); },
      otherwise);
}

}  // namespace brumo::frame
