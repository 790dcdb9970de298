/*
 * Takes a dictionary's texts out of its data: dictionary_of wraps that data as an array, and
 * text_views settles on the concrete string class once, then collects views that point into the
 * array's memory, so it must outlive them.
 */
#include "frame/symbols/dictionary_codes.h"

#include "frame/column/type_dispatch.h"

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
  const bool texts = visit_text_array(
      strings.type_id(), [&]<typename A>() {
        append_views<A>(strings, out);
        return true;
      }, [] { return false; });
  // Keeps one view per entry, so a code still indexes the result directly.
  if (!texts) out.resize(static_cast<size_t>(strings.length()));
  return out;
}

}  // namespace brumo::frame
