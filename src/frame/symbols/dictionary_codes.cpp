#include "frame/symbols/dictionary_codes.h"

namespace brumo::frame {
namespace {

template <typename Strings>
void append_views(const arrow::Array& array, std::vector<std::string_view>& out) {
  const auto& strings = static_cast<const Strings&>(array);
  for (int64_t i = 0; i < strings.length(); ++i)
    out.push_back(strings.IsNull(i) ? std::string_view() : strings.GetView(i));
}

}  // namespace

std::shared_ptr<arrow::Array> dictionary_of(const arrow::Array& dict_array) {
  return arrow::MakeArray(dict_array.data()->dictionary);
}

std::vector<std::string_view> text_views(const arrow::Array& strings) {
  std::vector<std::string_view> out;
  out.reserve(static_cast<size_t>(strings.length()));
  switch (strings.type_id()) {
    case arrow::Type::STRING: append_views<arrow::StringArray>(strings, out); break;
    case arrow::Type::LARGE_STRING: append_views<arrow::LargeStringArray>(strings, out); break;
    case arrow::Type::STRING_VIEW: append_views<arrow::StringViewArray>(strings, out); break;
    default: out.resize(static_cast<size_t>(strings.length())); break;
  }
  return out;
}

}  // namespace brumo::frame
