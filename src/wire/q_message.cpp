/*
 * Turns values into framed q messages and back. Encoding reserves the 8 header bytes first,
 * appends the body behind them, and fills in the length once the body's real size is known. A
 * table for a local peer takes a separate path, as pieces or sent directly, while other values are
 * built in one buffer. Reading either streams a plain body with the runner or loads it whole,
 * decompresses it if flagged, and decodes the object.
 */
#include "wire/q_message.h"

#include "value/q_size.h"
#include "wire/brumo_message.h"
#include "wire/le_bytes.h"
#include "wire/q_compress.h"
#include "wire/q_encoder.h"
#include "wire/q_table_stream.h"

namespace brumo::wire {
namespace {

// One flag byte and eight two-byte references yield at most 8 × 257
// bytes: no honest stream expands more than that per 17 source bytes.
bool plausible_expansion(uint64_t source_bytes, uint64_t target_bytes) {
  // Dividing both sides keeps a huge 64-bit length from overflowing a product. With 17 source
  // bytes the right side is 2, so up to 6167 target bytes pass.
  return target_bytes / 2056 <= source_bytes / 17 + 1;
}

}  // namespace

Result<QHeader> parse_q_header(std::span<const uint8_t, kQHeaderSize> header) {
  const uint64_t total = load_le<uint32_t>(header.data() + 4);
  // The total counts the header, so 8 means an empty body; subtracting the header from anything
  // smaller would wrap around.
  if (total < kQHeaderSize)
    return BrumoErr::DeserializationErr("q message: total length " + std::to_string(total) + " is below 8");
  return QHeader{header[1], header[2], total};
}

Status write_q_header(WireWriter& stream, std::span<const uint8_t> body, MessageType type) {
  // The header is subtracted from the limit rather than added to the size, so the test cannot
  // overflow; the largest body accepted is 4294967287 bytes.
  if (body.size() > UINT32_MAX - kQHeaderSize) return BrumoErr::OverLengthErr();
  const uint8_t head[4] = {1, static_cast<uint8_t>(type), 0, 0};
  BRUMO_TRY(stream.write_all(head));
  uint8_t length[4];
  store_le(length, static_cast<uint32_t>(body.size() + kQHeaderSize));
  BRUMO_TRY(stream.write_all(length));
  return stream.write_all(body);
}

Result<std::vector<uint8_t>> encode_q_message(const OmbraObj& value, MessageType type, bool peer_is_local,
                                              const ParallelRunner* runner) {
  BRUMO_ASSIGN_OR_RETURN(uint64_t size, q_size(value));
  // The body goes straight after the header: one buffer, no copy.
  std::vector<uint8_t> message{1, static_cast<uint8_t>(type), 0, 0, 0, 0, 0, 0};
  BRUMO_TRY(append_q_object(message, value, size, runner));
  const uint64_t body_size = message.size() - kQHeaderSize;
  if (body_size > UINT32_MAX - kQHeaderSize) return BrumoErr::OverLengthErr();
  // The length must be in place before compression, which takes over the whole message, header
  // included.
  store_le(message.data() + 4, static_cast<uint32_t>(body_size + kQHeaderSize));
  if (peer_is_local) return message;
  return q_compress(std::move(message), kQCompressThreshold);
}

Result<QPieces> encode_q_message_pieces(const OmbraObj& value, MessageType type, bool peer_is_local,
                                        const ParallelRunner* runner) {
  QPieces pieces;
  if (!peer_is_local || !value.is(Kind::DataFrame)) {
    BRUMO_ASSIGN_OR_RETURN(auto message, encode_q_message(value, type, peer_is_local, runner));
    pieces.add(std::move(message));
    return pieces;
  }
  pieces.add(std::vector<uint8_t>{1, static_cast<uint8_t>(type), 0, 0, 0, 0, 0, 0});
  BRUMO_TRY(append_q_table_pieces(pieces, value.get<Kind::DataFrame>(), runner));
  const uint64_t body_size = pieces.size() - kQHeaderSize;
  if (body_size > UINT32_MAX - kQHeaderSize) return BrumoErr::OverLengthErr();
  // The header was the first piece added, so the front buffer is the one to patch; nothing may be
  // added ahead of it.
  store_le(pieces.owned.front().data() + 4, static_cast<uint32_t>(body_size + kQHeaderSize));
  return pieces;
}

Status write_q_pieces(WireWriter& stream, const QPieces& pieces) { return stream.write_all_pieces(pieces.views); }

QSent write_q_message(WireWriter& stream, const OmbraObj& value, MessageType type, bool peer_is_local,
                      const ParallelRunner* runner) {
  if (peer_is_local && value.is(Kind::DataFrame))
    return send_q_table(stream, value.get<Kind::DataFrame>(), type, runner);
  auto message = encode_q_message(value, type, peer_is_local, runner);
  if (!message.ok()) return {message.error(), {}};
  return {{}, stream.write_all(*message)};
}

Result<OmbraObj> decode_q_body(std::span<const uint8_t> body, uint8_t compression, const ParallelRunner* runner) {
  uint64_t pos = 0;
  if (compression != 1 && compression != 2) return decode_q_object(body, pos, false, runner);
  const uint64_t field = compression == 1 ? 4 : 8;
  if (body.size() < field)
    return BrumoErr::DeserializationErr("q compressed message: body too short for its length field");
  const uint64_t total = compression == 1 ? load_le<uint32_t>(body.data()) : load_le<uint64_t>(body.data());
  if (total < kQHeaderSize)
    return BrumoErr::DeserializationErr("q compressed message: uncompressed length " + std::to_string(total) +
                                        " is below 8");
  // The length on the wire includes the header, but the target holds the body alone: a total of
  // 108 gives 100 bytes.
  const uint64_t length = total - kQHeaderSize;
  // Checked before the target is allocated, so a few bytes claiming a huge length cannot force a
  // huge allocation.
  if (!plausible_expansion(body.size() - field, length))
    return BrumoErr::DeserializationErr("q compressed message: uncompressed length " + std::to_string(total) +
                                        " is more than the body can hold");
  std::vector<uint8_t> target(length);
  BRUMO_TRY(q_decompress(body, target, field));
  return decode_q_object(target, pos, false, runner);
}

Result<OmbraObj> read_q_message(WireReader& stream, uint64_t body_length, uint8_t compression,
                                const ParallelRunner* runner) {
  const bool plain = compression != 1 && compression != 2;
  // A runner can be null or an empty callable, and both fall back to reading the whole body first.
  if (plain && runner != nullptr && *runner && q_body_streams(body_length))
    return read_q_streamed(stream, body_length, *runner);
  BRUMO_ASSIGN_OR_RETURN(PayloadBuffer body, read_payload(stream, body_length));
  return decode_q_body(body, compression, runner);
}

}  // namespace brumo::wire
