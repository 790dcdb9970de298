#include "frame/text/pad.h"

#include <arrow/api.h>
#include <arrow/compute/api.h>

#include <algorithm>
#include <limits>
#include <string>

#include "frame/column/arrow_status.h"
#include "frame/column/compute.h"
#include "frame/text/text_columns.h"
#include "frame/text/width.h"

namespace brumo::frame {

std::string pad_text(std::string_view text, uint64_t width, PadSide side) {
  const uint64_t have = char_count(text);  // invalid bytes count one each
  if (have >= width) return std::string(text);
  std::string spaces(static_cast<size_t>(width - have), ' ');
  return side == PadSide::Start ? spaces + std::string(text) : std::string(text) + spaces;
}

Result<Series> series_pad(const Series& texts, uint64_t width, PadSide side) {
  BRUMO_ASSIGN_OR_RETURN(auto utf8, as_utf8(texts));
  // Every padded row takes at least `width` bytes; the engine's arrays hold
  // at most 2^31 - 1 bytes per chunk, so wider padding cannot be built.
  constexpr uint64_t kMaxBytes = std::numeric_limits<int32_t>::max();
  for (const auto& chunk : utf8.data()->chunks()) {
    const auto rows = static_cast<uint64_t>(chunk->length() - chunk->null_count());
    if (rows > 0 && width > kMaxBytes / rows)
      return BrumoErr::Err("padded texts too large: " + std::to_string(rows) + " rows of width " +
                           std::to_string(width));
  }
  BRUMO_TRY(ensure_compute());
  // Without rows any width is as good as the largest one that fits.
  arrow::compute::PadOptions options(static_cast<int64_t>(std::min(width, kMaxBytes)), " ");
  FRAME_ASSIGN_OR_RETURN(auto out, arrow::compute::CallFunction(side == PadSide::Start ? "utf8_lpad" : "utf8_rpad",
                                                                {arrow::Datum(utf8.data())}, &options));
  return Series(texts.name(), out.chunked_array());
}

}  // namespace brumo::frame
