// Reading dictionary-encoded text columns row by row without Arrow's
// per-row dispatch: the dictionary's texts as views, looked up once, and the
// codes visited in a loop specialised for their integer type.
#pragma once

#include <arrow/array.h>
#include <arrow/type.h>

#include <cstdint>
#include <string_view>
#include <vector>

namespace brumo::frame {

// The dictionary of a dictionary array, made from its data. Arrow's own
// accessor makes it once per array object behind a once-flag whose first
// use costs a system call, and most symbol chunks are read once, fresh
// from a decoder, a slice or an append: they would pay it every time.
std::shared_ptr<arrow::Array> dictionary_of(const arrow::Array& dict_array);

// The texts of a string array of any layout (utf8, large utf8, views), a
// null as an empty view; any other array gives empty views.
std::vector<std::string_view> text_views(const arrow::Array& strings);

// Calls run(Index{}) with the C type of a dictionary's index type: the
// dispatch over code widths written once.
template <typename Run>
decltype(auto) with_code_type(arrow::Type::type index_type, Run&& run) {
  switch (index_type) {
    case arrow::Type::INT8: return run(int8_t{});
    case arrow::Type::UINT8: return run(uint8_t{});
    case arrow::Type::INT16: return run(int16_t{});
    case arrow::Type::UINT16: return run(uint16_t{});
    case arrow::Type::INT32: return run(int32_t{});
    case arrow::Type::UINT32: return run(uint32_t{});
    case arrow::Type::UINT64: return run(uint64_t{});
    default: return run(int64_t{});
  }
}

// Calls visit(code) for every row of an integer index array, in order; a
// null row gets -1.
template <typename Visit>
void for_each_code(const arrow::Array& indices, Visit&& visit) {
  auto run = [&](auto tag) {
    using Index = decltype(tag);
    const Index* codes = indices.data()->GetValues<Index>(1);
    const int64_t n = indices.length();
    if (indices.null_count() == 0) {
      for (int64_t i = 0; i < n; ++i) visit(static_cast<int64_t>(codes[i]));
    } else {
      for (int64_t i = 0; i < n; ++i) visit(indices.IsNull(i) ? int64_t{-1} : static_cast<int64_t>(codes[i]));
    }
  };
  with_code_type(indices.type_id(), run);
}

// The text of a code among a dictionary's views: empty for a null row or a
// code outside the dictionary.
inline std::string_view text_of_code(const std::vector<std::string_view>& texts, int64_t code) {
  return code >= 0 && code < static_cast<int64_t>(texts.size()) ? texts[static_cast<size_t>(code)]
                                                                : std::string_view();
}

}  // namespace brumo::frame
