// Tables that make one record batch (a publisher's small updates) written
// as an Arrow IPC stream without a stream writer: the schema message is
// made once per schema and thread and its bytes reused, and the
// dictionaries, the batch and the end marker are written after it. The
// bytes are those Arrow's stream writer gives for the same table.
#pragma once

#include <arrow/ipc/options.h>
#include <arrow/type_fwd.h>

#include <memory>

#include "base/result.h"

namespace brumo::wire {

// The stream of the table written to `sink`; false, with nothing
// written, when the table does not make exactly one batch (no rows,
// columns of several chunks) or the options compress bodies: the caller
// then writes it with a stream writer.
Result<bool> write_one_batch_stream(const std::shared_ptr<arrow::Table>& table,
                                    const arrow::ipc::IpcWriteOptions& options, arrow::io::OutputStream& sink);

}  // namespace brumo::wire
