// q IPC messages: an 8-byte header (1, the message type, the compression
// flag, 0, the u32 total length) and one q object as the body, compressed
// as a whole for peers that are not local from 1 MiB on.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "base/result.h"
#include "value/ombra_obj.h"
#include "wire/byte_stream.h"
#include "wire/q_decoder.h"
#include "wire/q_encoder.h"
#include "wire/q_table_sender.h"

namespace brumo::wire {

inline constexpr uint64_t kQHeaderSize = 8;

struct QHeader {
  uint8_t type;          // byte 1; the reading loops refuse values above 2
  uint8_t compression;   // byte 2: 1 or 2 compressed, anything else plain
  uint64_t total_length; // bytes 4 to 7, header included
};

// The header's fields; a total length below 8 is refused.
Result<QHeader> parse_q_header(std::span<const uint8_t, kQHeaderSize> header);

// Writes an uncompressed message: the header, then the body.
Status write_q_header(WireWriter& stream, std::span<const uint8_t> body, MessageType type);

// The complete message for a value, compressed when the peer is not local
// and the message is large enough. Bodies too long for the 32-bit length
// are refused.
Result<std::vector<uint8_t>> encode_q_message(const OmbraObj& value, MessageType type, bool peer_is_local,
                                              const ParallelRunner* runner = nullptr);

// The same message as pieces to write in order: a table for a local peer
// is not joined into one buffer (its plain columns are not even copied);
// anything else is the one buffer encode_q_message makes. The pieces
// borrow from the value.
Result<QPieces> encode_q_message_pieces(const OmbraObj& value, MessageType type, bool peer_is_local,
                                        const ParallelRunner* runner = nullptr);

// Writes the pieces in order, stopping at the first failed write.
Status write_q_pieces(WireWriter& stream, const QPieces& pieces);

// Encodes and writes the message: `refused` when the value cannot be
// encoded (nothing is written then), else the outcome of the writing. A
// table for a local peer is sent column by column as it is encoded.
QSent write_q_message(WireWriter& stream, const OmbraObj& value, MessageType type, bool peer_is_local,
                      const ParallelRunner* runner = nullptr);

// Reads a body whose header was just read and decodes it, decompressing it
// first when the header says so.
Result<OmbraObj> read_q_message(WireReader& stream, uint64_t body_length, uint8_t compression,
                                const ParallelRunner* runner = nullptr);

// The same over a body already in memory.
Result<OmbraObj> decode_q_body(std::span<const uint8_t> body, uint8_t compression,
                               const ParallelRunner* runner = nullptr);

}  // namespace brumo::wire
