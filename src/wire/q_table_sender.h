// A table answer for a local peer sent while it is encoded: the header goes
// out first, then each slice of a column as soon as it and every byte before
// it are written, so the transfer of the first rows overlaps the encoding
// of the rest.
#pragma once

#include "base/result.h"
#include "frame/column/dataframe.h"
#include "wire/byte_stream.h"
#include "wire/q_decoder.h"

namespace brumo::wire {

// A refusal of the value, met before any byte is written, or the outcome
// of writing it.
struct QSent {
  Status refused;
  Status written;
};

// The whole uncompressed message of type `type` for the table.
QSent send_q_table(WireWriter& stream, const frame::DataFrame& df, MessageType type, const ParallelRunner* runner);

}  // namespace brumo::wire
