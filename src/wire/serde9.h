// The brumo value record: the engine's own binary encoding of one value,
// little-endian and 8-byte aligned. Atoms, texts and functions have small
// fixed records; lists and dictionaries nest whole records; series without
// nulls of a coded element type are plain arrays; everything else columnar
// travels as an Arrow IPC stream, compressed when asked and large.
#pragma once

#include <arrow/type_fwd.h>

#include <cstdint>
#include <memory>
#include <span>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "value/ombra_obj.h"

namespace brumo::wire::serde9 {

// A record as byte segments whose concatenation is the record; large
// parts (Arrow streams, array data) are their own segments so that they
// are never copied twice.
using Segments = std::vector<std::shared_ptr<arrow::Buffer>>;

// Total byte length of the segments.
uint64_t segments_size(const Segments& segments);
// The segments joined into one buffer (tests, files).
std::vector<uint8_t> join_segments(const Segments& segments);

// The value as a record. `compress` allows compressing the Arrow streams
// of large columnar payloads; it applies to nested values too.
Result<Segments> serialize(const OmbraObj& value, bool compress);

enum class IpcCompression { Zstd, Lz4Frame, None };

// The tier and the size factor (per mille of the in-memory size, to
// reserve the output) chosen by BRUMO_NETWORK_BANDWIDTH; read once.
IpcCompression ipc_compression();
uint64_t size_factor();

struct BandwidthTier {
  IpcCompression compression;
  uint64_t factor;
};
// The choice for one value of the variable (nullptr: not set).
BandwidthTier bandwidth_tier(const char* value);

// The Boolean array's fields from L on: L, the bit offset, the length,
// the bitmap bytes with their fill. Three segments.
Segments write_bitmap(const uint8_t* bitmap, int64_t bit_offset, int64_t length);

// The bytes [start, start + count) of the buffer, or DeserializationErr
// "serde9: truncated frame: ..." when they are not all inside it.
Result<std::span<const uint8_t>> ensure_len(std::span<const uint8_t> buffer, uint64_t start, uint64_t count);

// One record read from the buffer at `pos`; `pos` moves past it. An error
// record gives its error text as Err.
Result<OmbraObj> deserialize(std::span<const uint8_t> buffer, uint64_t& pos);

// The same over a buffer the values may share: columnar records point into
// it (and keep it alive) instead of being copied.
Result<OmbraObj> deserialize_owned(const std::shared_ptr<arrow::Buffer>& buffer, uint64_t& pos);

// A complete Response message carrying an error text record.
std::vector<uint8_t> error_response(std::string_view text);

}  // namespace brumo::wire::serde9
