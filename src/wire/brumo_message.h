// Brumo messages: a 16-byte header (1, the message type, six zero bytes,
// the u64 payload length) and one value record as the payload.
#pragma once

#include <cstdint>
#include <span>

#include "base/result.h"
#include "value/ombra_obj.h"
#include "wire/byte_stream.h"
#include "wire/payload_buffer.h"
#include "wire/serde9.h"

namespace brumo::wire {

inline constexpr uint64_t kBrumoHeaderSize = 16;

struct BrumoHeader {
  MessageType type;
  uint64_t length;
};

// The header's type and payload length; a type byte above 2 is refused
// (the payload length can then not be trusted either).
Result<BrumoHeader> parse_brumo_header(std::span<const uint8_t, kBrumoHeaderSize> header);

// Writes the header and the segments, stopping at the first failed write.
Status write_brumo_header(WireWriter& stream, const serde9::Segments& segments, MessageType type);

// Reads the L payload bytes that a header announced and decodes the record
// they hold. A failed read gives Err with the I/O text.
Result<OmbraObj> read_brumo_message(WireReader& stream, uint64_t length);

// Reads exactly n bytes of a peer's payload without trusting n: the buffer
// grows with the bytes that actually arrive, so a false length costs at
// most one step of memory before the stream runs dry.
Result<PayloadBuffer> read_payload(WireReader& stream, uint64_t length);

}  // namespace brumo::wire
