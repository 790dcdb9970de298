// Reading the texts of a string column row by row. Views are read inline:
// Arrow's accessor for them is a call into the library per row, which
// costs more than hashing a short text.
#pragma once

#include <arrow/array.h>

#include <cstdint>
#include <string_view>
#include <vector>

namespace brumo::frame {

template <typename ArrayT>
class TextReader {
 public:
  explicit TextReader(const ArrayT& a) : a_(a) {}
  std::string_view operator()(int64_t i) const { return std::string_view(a_.GetView(i)); }

 private:
  const ArrayT& a_;
};

template <>
class TextReader<arrow::BinaryViewArray> {
 public:
  explicit TextReader(const arrow::BinaryViewArray& a) : views_(a.raw_values()) {
    const auto& buffers = a.data()->buffers;
    for (size_t b = 2; b < buffers.size(); ++b)
      data_.push_back(buffers[b] ? reinterpret_cast<const char*>(buffers[b]->data()) : nullptr);
  }
  std::string_view operator()(int64_t i) const {
    const auto& v = views_[i];
    const size_t size = static_cast<size_t>(v.size());
    if (v.is_inline()) return {reinterpret_cast<const char*>(v.inlined.data.data()), size};
    return {data_[static_cast<size_t>(v.ref.buffer_index)] + v.ref.offset, size};
  }

 private:
  const arrow::BinaryViewType::c_type* views_;
  std::vector<const char*> data_;
};

template <>
class TextReader<arrow::StringViewArray> : public TextReader<arrow::BinaryViewArray> {
 public:
  using TextReader<arrow::BinaryViewArray>::TextReader;
};

}  // namespace brumo::frame
