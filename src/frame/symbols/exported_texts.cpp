#include "frame/symbols/exported_texts.h"

#include <arrow/api.h>
#include <arrow/array/validate.h>
#include <arrow/util/bitmap_ops.h>
#include <arrow/util/utf8.h>

#include <atomic>
#include <cstring>
#include <limits>

#include "base/utf8_text.h"
#include "frame/column/arrow_status.h"
#include "frame/column/parallel.h"

namespace brumo::frame {
namespace {

using View = arrow::BinaryViewType::c_type;

// Rows per piece of work: enough that a piece outweighs handing it out.
constexpr size_t kExportMorsel = size_t{1} << 15;

bool is_null(const uint8_t* validity, int64_t offset, size_t i) {
  return validity != nullptr && !arrow::bit_util::GetBit(validity, offset + static_cast<int64_t>(i));
}

bool is_continuation(uint8_t byte) { return (byte & 0xC0) == 0x80; }

// Texts [begin, end) of a plain column, valid UTF-8 each. Quick way first:
// the bytes they span are valid as a whole and no text starts inside a
// character (texts lie end to end, so none then ends inside one either).
// Otherwise text by text, passing over nulls, whose bytes mean nothing.
template <typename Offset>
bool plain_texts_valid(const Offset* offsets, const uint8_t* bytes, const uint8_t* validity, int64_t offset,
                       size_t begin, size_t end) {
  const int64_t from = static_cast<int64_t>(offsets[begin]), to = static_cast<int64_t>(offsets[end]);
  if (from == to) return true;
  bool quick = arrow::util::ValidateUTF8(bytes + from, to - from);
  for (size_t i = begin; quick && i < end; ++i)
    quick = offsets[i] == offsets[i + 1] || !is_continuation(bytes[offsets[i]]);
  if (quick) return true;
  for (size_t i = begin; i < end; ++i) {
    if (is_null(validity, offset, i)) continue;
    if (!arrow::util::ValidateUTF8(bytes + offsets[i], static_cast<int64_t>(offsets[i + 1] - offsets[i]))) return false;
  }
  return true;
}

// A view of a text: inline up to 12 bytes, else its first four bytes and
// where it lies in buffer 0 (which is the plain column's data buffer).
template <typename Offset>
View view_of(const Offset* offsets, const uint8_t* bytes, size_t i) {
  View v;
  std::memset(&v, 0, sizeof v);
  const auto start = static_cast<int64_t>(offsets[i]);
  const auto size = static_cast<int32_t>(offsets[i + 1] - offsets[i]);
  v.inlined.size = size;
  if (size <= arrow::BinaryViewType::kInlineSize) {
    if (size > 0) std::memcpy(v.inlined.data.data(), bytes + start, static_cast<size_t>(size));
  } else {
    std::memcpy(v.ref.prefix.data(), bytes + start, arrow::BinaryViewType::kPrefixSize);
    v.ref.buffer_index = 0;
    v.ref.offset = static_cast<int32_t>(start);
  }
  return v;
}

Result<std::shared_ptr<arrow::Buffer>> validity_of(const arrow::ArrayData& data) {
  if (data.GetNullCount() == 0 || data.buffers[0] == nullptr) return std::shared_ptr<arrow::Buffer>();
  if (data.offset == 0) return data.buffers[0];
  FRAME_ASSIGN_OR_RETURN(auto copied, arrow::internal::CopyBitmap(arrow::default_memory_pool(), data.buffers[0]->data(),
                                                                   data.offset, data.length));
  return copied;
}

// A plain chunk as views over its own data buffer; nullptr (nothing done)
// when its texts reach past what a view's 32-bit offset can point at.
// `valid` turns false when a text is not valid UTF-8.
template <typename Offset>
Result<std::shared_ptr<arrow::Array>> plain_as_views(const arrow::ArrayData& data, std::atomic<bool>& valid) {
  const size_t n = static_cast<size_t>(data.length);
  const Offset* offsets = data.GetValues<Offset>(1);
  if (n > 0 && static_cast<int64_t>(offsets[n]) > std::numeric_limits<int32_t>::max()) return nullptr;
  const auto& bytes_buffer = data.buffers[2];
  const uint8_t* bytes = bytes_buffer ? bytes_buffer->data() : nullptr;
  const uint8_t* validity = data.GetNullCount() > 0 ? data.GetValues<uint8_t>(0, 0) : nullptr;
  FRAME_ASSIGN_OR_RETURN(std::shared_ptr<arrow::Buffer> views, arrow::AllocateBuffer(static_cast<int64_t>(n * sizeof(View))));
  auto* out = reinterpret_cast<View*>(views->mutable_data());
  parallel_ranges(n, kExportMorsel, [&](size_t begin, size_t end) {
    for (size_t i = begin; i < end; ++i) {
      if (is_null(validity, data.offset, i)) {
        std::memset(&out[i], 0, sizeof(View));
      } else {
        out[i] = view_of(offsets, bytes, i);
      }
    }
    if (!plain_texts_valid(offsets, bytes, validity, data.offset, begin, end)) valid.store(false, std::memory_order_relaxed);
  });
  BRUMO_ASSIGN_OR_RETURN(auto nulls, validity_of(data));
  std::vector<std::shared_ptr<arrow::Buffer>> buffers{std::move(nulls), std::move(views)};
  if (bytes_buffer != nullptr) buffers.push_back(bytes_buffer);
  const int64_t null_count = buffers[0] == nullptr ? 0 : data.GetNullCount();
  return arrow::MakeArray(arrow::ArrayData::Make(arrow::utf8_view(), data.length, std::move(buffers), null_count));
}

// A text of a view is ASCII (so valid) when no byte has its top bit set;
// one of up to 12 bytes lies inside the view, zero padded, and is read as
// two words.
bool inline_ascii(const View& v) {
  uint64_t a;
  uint32_t b;
  std::memcpy(&a, v.inlined.data.data(), 8);
  std::memcpy(&b, v.inlined.data.data() + 8, 4);
  return ((a | b) & 0x8080808080808080ULL) == 0;
}

// A buffer of views whose texts are known valid: a view of the buffer it
// wraps, which it keeps alive.
class CheckedViews final : public arrow::Buffer {
 public:
  explicit CheckedViews(const std::shared_ptr<arrow::Buffer>& views) : arrow::Buffer(views, 0, views->size()) {}
};

void check_views(const arrow::ArrayData& data, std::atomic<bool>& valid) {
  if (views_checked(data)) return;
  const View* views = data.GetValues<View>(1);
  std::vector<const uint8_t*> bytes;
  for (size_t b = 2; b < data.buffers.size(); ++b) bytes.push_back(data.buffers[b] ? data.buffers[b]->data() : nullptr);
  const uint8_t* validity = data.GetNullCount() > 0 ? data.GetValues<uint8_t>(0, 0) : nullptr;
  parallel_ranges(static_cast<size_t>(data.length), kExportMorsel, [&](size_t begin, size_t end) {
    for (size_t i = begin; i < end; ++i) {
      if (is_null(validity, data.offset, i)) continue;
      const View& v = views[i];
      bool ok;
      if (v.is_inline()) {
        ok = inline_ascii(v) || arrow::util::ValidateUTF8(v.inlined.data.data(), v.size());
      } else {
        ok = arrow::util::ValidateUTF8(bytes[static_cast<size_t>(v.ref.buffer_index)] + v.ref.offset, v.size());
      }
      if (!ok) {
        valid.store(false, std::memory_order_relaxed);
        return;
      }
    }
  });
}

}  // namespace

std::shared_ptr<arrow::Buffer> checked_views(std::shared_ptr<arrow::Buffer> views) {
  if (views == nullptr || dynamic_cast<const CheckedViews*>(views.get()) != nullptr) return views;
  return std::make_shared<CheckedViews>(views);
}

bool views_checked(const arrow::ArrayData& data) {
  return data.type->id() == arrow::Type::STRING_VIEW && data.buffers.size() > 1 &&
         dynamic_cast<const CheckedViews*>(data.buffers[1].get()) != nullptr;
}

std::shared_ptr<arrow::ChunkedArray> with_checked_views(const std::shared_ptr<arrow::ChunkedArray>& column) {
  if (column->type()->id() != arrow::Type::STRING_VIEW) return column;
  arrow::ArrayVector chunks;
  for (const auto& chunk : column->chunks()) {
    auto data = chunk->data()->Copy();
    if (data->buffers.size() > 1) data->buffers[1] = checked_views(data->buffers[1]);
    chunks.push_back(arrow::MakeArray(std::move(data)));
  }
  return std::make_shared<arrow::ChunkedArray>(std::move(chunks), column->type());
}

Result<std::shared_ptr<arrow::ChunkedArray>> texts_for_export(const std::shared_ptr<arrow::ChunkedArray>& column,
                                                             const std::string& name) {
  const auto id = column->type()->id();
  if (id != arrow::Type::STRING && id != arrow::Type::LARGE_STRING && id != arrow::Type::STRING_VIEW) return nullptr;
  arrow::util::InitializeUTF8();
  std::atomic<bool> valid{true};
  arrow::ArrayVector chunks;
  bool kept_plain = false;
  for (const auto& chunk : column->chunks()) {
    const auto& data = *chunk->data();
    std::shared_ptr<arrow::Array> viewed;
    if (id == arrow::Type::STRING_VIEW) {
      check_views(data, valid);
    } else {
      if (id == arrow::Type::STRING) {
        BRUMO_ASSIGN_OR_RETURN(viewed, plain_as_views<int32_t>(data, valid));
      } else {
        BRUMO_ASSIGN_OR_RETURN(viewed, plain_as_views<int64_t>(data, valid));
      }
      if (viewed == nullptr) {
        // Too large to view: the column goes as it is, checked on one thread.
        kept_plain = true;
        if (!arrow::internal::ValidateUTF8(data).ok()) valid.store(false);
      }
    }
    if (!valid.load()) return BrumoErr::Err("column '" + utf8_lossy(name) + "' holds text that is not valid UTF-8");
    chunks.push_back(std::move(viewed));
  }
  if (id == arrow::Type::STRING_VIEW || kept_plain) return column;
  FRAME_ASSIGN_OR_RETURN(auto out, arrow::ChunkedArray::Make(std::move(chunks), arrow::utf8_view()));
  return out;
}

}  // namespace brumo::frame
