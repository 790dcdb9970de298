// Columnar payloads of brumo records: one Arrow IPC stream per frame, with
// Arrow's own buffer compression when the payload is large and the sender
// allows it.
#pragma once

#include <arrow/type_fwd.h>

#include <cstdint>
#include <memory>
#include <span>

#include "base/result.h"
#include "wire/serde9.h"

namespace brumo::wire {

// The table as one complete stream followed by zero fill up to a multiple
// of 8, as segments: the column buffers themselves, not copies, between
// the stream's own bytes. Strings and binaries go out as large types
// (64-bit offsets), views as their plain large form, which every Arrow
// reader accepts.
Result<serde9::Segments> write_brumo_arrow_stream(const std::shared_ptr<arrow::Table>& table, bool compress);

// The table of a stream read from the buffer, whose memory its columns
// share. Every batch is fully validated, and string dictionaries are
// re-coded onto the shared symbol set.
Result<std::shared_ptr<arrow::Table>> read_brumo_arrow_stream(std::shared_ptr<arrow::Buffer> bytes);

}  // namespace brumo::wire
