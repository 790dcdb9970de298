/*
 * Moves value records over a byte stream as framed messages. Going out, the segment sizes are
 * summed into a 16-byte header, and header and segments leave in one gathered write. Coming in,
 * the caller parses the header first and hands its length on; the payload is then read in bounded
 * steps, wrapped as an Arrow buffer that owns it, and decoded in place, so that decoded columns
 * can go on using the received memory.
 */
#include "wire/brumo_message.h"

#include <arrow/buffer.h>

#include <string>
#include <vector>

#include "wire/le_bytes.h"

namespace brumo::wire {
namespace {

// Each round adds at most 16 MiB: a 40 MiB payload is read as 16, 16 and 8.
constexpr uint64_t kReadStep = uint64_t{16} << 20;

// A received payload as an Arrow buffer that owns it.
class PayloadArrowBuffer : public arrow::Buffer {
 public:
  // The base class takes the data pointer before the payload moves into the member, which relies
  // on the move leaving the bytes where they are.
  explicit PayloadArrowBuffer(PayloadBuffer payload)
      : arrow::Buffer(payload.data(), static_cast<int64_t>(payload.size())), payload_(std::move(payload)) {}

 private:
  PayloadBuffer payload_;
};

}  // namespace

Result<BrumoHeader> parse_brumo_header(std::span<const uint8_t, kBrumoHeaderSize> header) {
  if (header[1] > 2)
    return BrumoErr::DeserializationErr("brumo message: unknown message type " + std::to_string(header[1]));
  return BrumoHeader{static_cast<MessageType>(header[1]), load_le<uint64_t>(header.data() + 8)};
}

Status write_brumo_header(WireWriter& stream, const serde9::Segments& segments, MessageType type) {
  uint8_t head[16] = {1, static_cast<uint8_t>(type), 0, 0, 0, 0, 0, 0};
  store_le(head + 8, serde9::segments_size(segments));
  // One gathered write: the header and the record's segments leave together.
  std::vector<std::span<const uint8_t>> pieces{std::span<const uint8_t>(head)};
  pieces.reserve(segments.size() + 1);
  for (const auto& s : segments) pieces.emplace_back(s->data(), static_cast<size_t>(s->size()));
  return stream.write_all_pieces(pieces);
}

Result<PayloadBuffer> read_payload(WireReader& stream, uint64_t length) {
  PayloadBuffer buffer;
  while (buffer.size() < length) {
    const uint64_t done = buffer.size();
    const uint64_t step = std::min(kReadStep, length - done);
    if (!buffer.grow_to(done + step))
      return BrumoErr::Err("no memory for a message of " + std::to_string(length) + " bytes");
    auto read = stream.read_exact({buffer.data() + done, static_cast<size_t>(step)});
    if (!read.ok()) return BrumoErr::Err(read.error().message());
  }
  return buffer;
}

Result<OmbraObj> read_brumo_message(WireReader& stream, uint64_t length) {
  BRUMO_ASSIGN_OR_RETURN(auto payload, read_payload(stream, length));
  uint64_t pos = 0;
  // The columns of a table answer share the received bytes.
  return serde9::deserialize_owned(std::make_shared<PayloadArrowBuffer>(std::move(payload)), pos);
}

}  // namespace brumo::wire
