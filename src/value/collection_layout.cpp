#include "value/collection_layout.h"

#include <algorithm>

#include "frame/text/width.h"

namespace brumo {
namespace {

// Collections longer than this show their first and last items only.
constexpr size_t kFullLayoutLimit = 10;
constexpr size_t kEdgeItems = 5;
// Keys are padded to at most this many characters: a longer key is
// written as it is.
constexpr size_t kMaxKeyWidth = 65535;

}  // namespace

std::string list_layout(const std::vector<std::string>& summaries) {
  const size_t n = summaries.size();
  if (n == 0) return "()";
  std::string out = "(\n";
  auto item = [&](size_t i, bool last) {
    out += "  " + summaries[i] + (last ? "\n" : "; \n");
  };
  if (n <= kFullLayoutLimit) {
    for (size_t i = 0; i < n; ++i) item(i, i + 1 == n);
  } else {
    for (size_t i = 0; i < kEdgeItems; ++i) item(i, false);
    out += " ...; \n";
    for (size_t i = n - kEdgeItems; i < n; ++i) item(i, i + 1 == n);
  }
  return out + ")";
}

std::string dict_layout(const std::vector<std::string_view>& keys, const std::vector<std::string>& summaries) {
  const size_t n = std::min(keys.size(), summaries.size());
  if (n == 0) return "()!()";
  size_t longest = 0;
  for (size_t i = 0; i < n; ++i) longest = std::max(longest, keys[i].size());
  // The width counts bytes while the padding counts characters, so a key
  // with multi-byte characters gets more spaces than its byte length needs.
  const size_t width = std::min(longest + 1, kMaxKeyWidth);
  auto entry = [&](size_t i) { return frame::pad_right(keys[i], width) + " | " + summaries[i]; };
  std::string out;
  auto add_lines = [&](size_t from, size_t to) {
    for (size_t i = from; i < to; ++i) {
      out += entry(i);
      if (i + 1 != n) out += "\n";
    }
  };
  if (n <= kFullLayoutLimit) {
    add_lines(0, n);
  } else {
    add_lines(0, kEdgeItems);
    out += "...\n";
    add_lines(n - kEdgeItems, n);
  }
  return out;
}

}  // namespace brumo
